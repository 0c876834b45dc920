#include "kestrow/platform/procfs_process_lookup.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrow/platform/process_lookup.hpp"
#include "socket_diag.hpp"

namespace kestrow::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEstablished = "01";

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirClose>;

// One established connection of the kernel's table whose local port is the one looked for.
struct SocketRow {
    std::string local;
    std::string remote;
    std::string inode;
    std::uint32_t uid = 0;
    bool ipv6 = false;
};

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            ++at;
        if (at > start)
            words.push_back(line.substr(start, at - start));
    }
    return words;
}

template <class T>
std::optional<T> parse_number(std::string_view text, int base) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6), as the kernel prints them: each 32-bit
// word of the address in the machine's byte order, the port in hexadecimal. Gives "127.0.0.1:8080"
// or "[::1]:8080", the way the connection tables of other tools show an address.
std::optional<std::pair<std::string, std::uint16_t>> decode_address(std::string_view text, bool ipv6) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view hex = text.substr(0, colon);
    const auto port = parse_number<std::uint16_t>(text.substr(colon + 1), 16);
    if (!port || hex.size() != (ipv6 ? 32u : 8u))
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t word = 0; word < hex.size() / 8; ++word) {
        const auto value = parse_number<std::uint32_t>(hex.substr(word * 8, 8), 16);
        if (!value)
            return std::nullopt;
        std::memcpy(bytes.data() + word * 4, &*value, 4);
    }
    std::array<char, INET6_ADDRSTRLEN> out{};
    if (::inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes.data(), out.data(), out.size()) == nullptr)
        return std::nullopt;
    return std::pair{detail::endpoint_text(ipv6, out.data(), *port), *port};
}

std::optional<SocketRow> find_socket(const fs::path& table, std::uint16_t port, bool ipv6) {
    std::ifstream in(table);
    std::string line;
    if (!in || !std::getline(in, line))  // the header line
        return std::nullopt;
    while (std::getline(in, line)) {
        const auto words = words_of(line);
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (words.size() < 10 || words[3] != kEstablished)
            continue;
        const auto local = decode_address(words[1], ipv6);
        if (!local || local->second != port)
            continue;
        const auto remote = decode_address(words[2], ipv6);
        if (!remote)
            continue;
        SocketRow row;
        row.local = local->first;
        row.remote = remote->first;
        row.uid = parse_number<std::uint32_t>(words[7], 10).value_or(0);
        row.inode = std::string(words[9]);
        row.ipv6 = ipv6;
        if (row.inode == "0")  // a socket in its last states belongs to nobody
            continue;
        return row;
    }
    return std::nullopt;
}

std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool all_digits(const char* text) {
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}

// The open descriptors of one process, highest number first, and how far they were read. A program
// opens its fixed files (standard streams, pipes, event descriptors) at start and its connections
// later, so a socket it has just opened is usually among its highest numbers. The directory is
// listed only when the search reaches the point of reading its descriptors in order.
struct OpenDescriptors {
    DirHandle dir;
    std::vector<std::uint32_t> numbers;
    std::size_t next = 0;
    bool listed = false;
};

std::optional<OpenDescriptors> open_descriptors(const fs::path& proc_root, std::string_view pid) {
    const std::string fd_dir = (proc_root / pid / "fd").string();
    OpenDescriptors fds{DirHandle(::opendir(fd_dir.c_str())), {}, 0, false};
    if (!fds.dir)
        return std::nullopt;  // gone, or not ours to look at
    return fds;
}

void list_descriptors(OpenDescriptors& fds) {
    if (fds.listed)
        return;
    fds.listed = true;
    while (const dirent* fd = ::readdir(fds.dir.get())) {
        if (const auto number = parse_number<std::uint32_t>(fd->d_name, 10))
            fds.numbers.push_back(*number);
    }
    std::ranges::sort(fds.numbers, std::greater<>());
}

// Whether the link `name` (relative to `dir_fd`, or a full path) reads exactly `wanted`.
bool link_reads(int dir_fd, const char* name, const std::string& wanted) {
    std::array<char, 64> link{};
    const auto n = ::readlinkat(dir_fd, name, link.data(), link.size());
    return n > 0 && static_cast<std::size_t>(n) == wanted.size() &&
           std::string_view(link.data(), static_cast<std::size_t>(n)) == wanted;
}

// Whether descriptor `number` of `fds` links to `wanted`; its name then goes to `name`.
bool links_to(const OpenDescriptors& fds, std::uint32_t number, const std::string& wanted,
              std::string& name) {
    std::array<char, 16> text{};
    const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size() - 1, number);
    *end = '\0';
    if (!link_reads(::dirfd(fds.dir.get()), text.data(), wanted))
        return false;
    name.assign(text.data(), end);
    return true;
}

// Reads the links of up to `count` more descriptors of `fds` (listing them first when that is not
// done yet); the one holding the socket link text `wanted` ("socket:[inode]"), if any.
std::optional<std::string> read_links(OpenDescriptors& fds, const std::string& wanted, std::size_t count) {
    list_descriptors(fds);
    std::string name;
    for (; count > 0 && fds.next < fds.numbers.size(); --count) {
        if (links_to(fds, fds.numbers[fds.next++], wanted, name))
            return name;
    }
    return std::nullopt;
}

// The processes that held the last client sockets found, with the descriptor numbers they held them
// at. A client usually opens many connections (a browser, a test tool), so they are searched first
// and the walk over every process's open files is mostly skipped; and a program that closes its
// connections soon gives the next one a number it has just freed, so those numbers are read before
// its whole list of open files.
class RecentHolders {
  public:
    struct Holder {
        std::uint32_t pid = 0;
        std::vector<std::uint32_t> numbers;  // newest first
    };

    std::vector<Holder> snapshot() const {
        const std::lock_guard lock(lock_);
        return holders_;
    }
    void remember(std::uint32_t pid, std::uint32_t number) {
        const std::lock_guard lock(lock_);
        Holder holder{pid, {}};
        if (const auto held = std::ranges::find(holders_, pid, &Holder::pid); held != holders_.end()) {
            holder = std::move(*held);
            holders_.erase(held);
        }
        std::erase(holder.numbers, number);
        holder.numbers.insert(holder.numbers.begin(), number);
        if (holder.numbers.size() > kNumbersKept)
            holder.numbers.pop_back();
        holders_.insert(holders_.begin(), std::move(holder));
        if (holders_.size() > kKept)
            holders_.pop_back();
    }

    void forget(std::uint32_t pid) {
        const std::lock_guard lock(lock_);
        std::erase_if(holders_, [pid](const Holder& holder) { return holder.pid == pid; });
    }

  private:
    // Enough for the clients of a busy development machine, each opening connections of its own.
    static constexpr std::size_t kKept = 32;
    // About as many connections as one client keeps open at once.
    static constexpr std::size_t kNumbersKept = 16;
    mutable std::mutex lock_;
    std::vector<Holder> holders_;
};

RecentHolders& recent_holders() {
    static RecentHolders holders;
    return holders;
}

// How many of each recent holder's highest descriptors are read before the rest of any of them.
constexpr std::size_t kNewestFirst = 16;

// How many of the ids given out last are tried before every process is listed.
constexpr std::uint32_t kNewestIds = 32;

// The id the kernel gave out last (to a process or a thread): the last field of `loadavg`.
std::optional<std::uint32_t> last_id_given(const fs::path& proc_root) {
    const std::string line = first_line(proc_root / "loadavg");
    const auto space = line.find_last_of(' ');
    if (space == std::string::npos)
        return std::nullopt;
    return parse_number<std::uint32_t>(std::string_view(line).substr(space + 1), 10);
}

// The process an id belongs to: itself for a process, the thread group for a thread (whose id is
// not listed under /proc but can be opened there, sharing its process's open files).
std::uint32_t process_of(const fs::path& proc_root, std::uint32_t id) {
    std::ifstream status(proc_root / std::to_string(id) / "status");
    constexpr std::string_view kGroup = "Tgid:";
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with(kGroup))
            continue;
        const auto words = words_of(std::string_view(line).substr(kGroup.size()));
        if (!words.empty())
            return parse_number<std::uint32_t>(words[0], 10).value_or(id);
    }
    return id;
}

// Whether an id is one of this program's own threads, which never hold a client's end.
bool own_thread(const fs::path& proc_root, std::uint32_t id) {
    return ::access((proc_root / "self" / "task" / std::to_string(id)).c_str(), F_OK) == 0;
}

// The process and descriptor holding "socket:[inode]": the numbers the recent holders held their
// last sockets at, then the newest descriptors of the processes started last, then the recent
// holders' newest descriptors and their others, then the open files of every process this user may
// look at.
std::optional<std::pair<std::uint32_t, std::string>> find_holder(const fs::path& proc_root,
                                                                 const std::string& inode) {
    const std::string wanted = "socket:[" + inode + "]";
    const auto recent = recent_holders().snapshot();
    const auto found_in = [](std::uint32_t pid, std::string fd) {
        recent_holders().remember(pid, parse_number<std::uint32_t>(fd, 10).value_or(0));
        return std::pair{pid, std::move(fd)};
    };
    // The numbers each recent holder used before, read by path: no directory is opened when one
    // of them holds the socket.
    for (const auto& holder : recent) {
        const auto process_dir = proc_root / std::to_string(holder.pid);
        const std::string fd_dir = (process_dir / "fd").string() + "/";
        for (const auto number : holder.numbers) {
            const std::string path = fd_dir + std::to_string(number);
            if (link_reads(AT_FDCWD, path.c_str(), wanted))
                return found_in(holder.pid, std::to_string(number));
        }
        // One that has ended is let go at once: clients that start a process per request would
        // otherwise fill the list with ended ones, each read again at every search.
        if (::access(process_dir.c_str(), F_OK) != 0)
            recent_holders().forget(holder.pid);
    }
    // The ids given out last, by number (a thread's id is opened like a process's): a client that
    // connects for the first time has usually just started, and these few are found without
    // listing every process.
    if (const auto last = last_id_given(proc_root)) {
        for (std::uint32_t id = *last; id > 0 && *last - id < kNewestIds; --id) {
            if (std::ranges::find(recent, id, &RecentHolders::Holder::pid) != recent.end() ||
                own_thread(proc_root, id))
                continue;
            auto fds = open_descriptors(proc_root, std::to_string(id));
            if (!fds)
                continue;
            if (auto fd = read_links(*fds, wanted, kNewestFirst))
                return found_in(process_of(proc_root, id), std::move(*fd));
        }
    }
    // Each process's directory is listed only when the search reaches it.
    std::vector<std::pair<std::uint32_t, OpenDescriptors>> opened;
    opened.reserve(recent.size());
    for (const auto& holder : recent) {
        const auto pid_text = std::to_string(holder.pid);
        auto fds = open_descriptors(proc_root, pid_text);
        if (!fds) {
            std::error_code ignored;
            if (!fs::exists(proc_root / pid_text, ignored))
                recent_holders().forget(holder.pid);  // ended: no use trying it again
            continue;
        }
        opened.emplace_back(holder.pid, std::move(*fds));
    }
    for (auto& [pid, fds] : opened) {
        if (auto fd = read_links(fds, wanted, kNewestFirst))
            return found_in(pid, std::move(*fd));
    }
    for (auto& [pid, fds] : opened) {
        if (auto fd = read_links(fds, wanted, std::numeric_limits<std::size_t>::max()))
            return found_in(pid, std::move(*fd));
    }
    // Newest processes first: a client that connects for the first time has usually just started,
    // while the long-running ones at the low numbers hold most of the open files.
    std::vector<std::uint32_t> pids;
    {
        const DirHandle processes(::opendir(proc_root.c_str()));
        if (!processes)
            return std::nullopt;
        while (const dirent* process = ::readdir(processes.get())) {
            if (!all_digits(process->d_name))
                continue;
            const auto pid = parse_number<std::uint32_t>(process->d_name, 10);
            if (pid && std::ranges::find(recent, *pid, &RecentHolders::Holder::pid) == recent.end())
                pids.push_back(*pid);
        }
    }
    std::ranges::sort(pids, std::greater<>());
    for (const auto pid : pids) {
        auto fds = open_descriptors(proc_root, std::to_string(pid));
        if (!fds)
            continue;
        if (auto fd = read_links(*fds, wanted, std::numeric_limits<std::size_t>::max()))
            return found_in(pid, std::move(*fd));
    }
    return std::nullopt;
}

std::string user_name_now(std::uint32_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 1024> buffer{};
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

// The name of a user, read from the user database at most once a minute: a client's connections
// nearly all belong to one user, and reading the database costs several file operations.
std::string user_name(std::uint32_t uid) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kFresh = std::chrono::minutes(1);
    struct Known {
        std::string name;
        Clock::time_point read;
    };
    static std::mutex lock;
    static std::unordered_map<std::uint32_t, Known> known;
    const auto now = Clock::now();
    {
        const std::lock_guard held(lock);
        if (const auto found = known.find(uid); found != known.end() && now - found->second.read < kFresh)
            return found->second.name;
    }
    auto name = user_name_now(uid);
    const std::lock_guard held(lock);
    if (known.size() >= 64)
        known.clear();
    known.insert_or_assign(uid, Known{name, now});
    return name;
}

// The client's own socket: asked of the kernel by its two ends for the real /proc (one hash lookup,
// however many sockets are closing), else, or when that cannot be used, looked up by port in the
// text tables under `proc_root`.
std::optional<SocketRow> socket_of(const core::AcceptedEnds& ends, const fs::path& proc_root) {
    if (proc_root == "/proc" && ends.proxy.port() != 0) {
        if (auto asked = detail::find_socket_by_ends(ends.client, ends.proxy)) {
            if (!*asked)
                return std::nullopt;
            auto& found = **asked;
            return SocketRow{std::move(found.local), std::move(found.remote), std::to_string(found.inode),
                             found.uid, found.ipv6};
        }
    }
    const auto port = ends.client.port();
    auto row = find_socket(proc_root / "net" / "tcp", port, false);
    if (!row)
        row = find_socket(proc_root / "net" / "tcp6", port, true);
    return row;
}

}  // namespace

bool procfs_lookup_available(const fs::path& proc_root) {
    return ::access((proc_root / "net" / "tcp").c_str(), R_OK) == 0;
}

std::optional<core::ProcessInfo> find_process_by_port_procfs(std::uint16_t port, const fs::path& proc_root) {
    return find_client_process_procfs(core::AcceptedEnds{boost::asio::ip::tcp::endpoint({}, port), {}},
                                      proc_root);
}

std::optional<core::ProcessInfo> find_client_process_procfs(const core::AcceptedEnds& ends,
                                                            const fs::path& proc_root) {
    if (ends.client.port() == 0)
        return std::nullopt;
    auto row = socket_of(ends, proc_root);
    if (!row)
        return std::nullopt;
    const auto holder = find_holder(proc_root, row->inode);
    if (!holder)
        return std::nullopt;
    core::ProcessInfo info;
    info.pid = holder->first;
    info.command = first_line(proc_root / std::to_string(info.pid) / "comm");
    info.user = user_name(row->uid);
    info.fd = holder->second + "u";
    info.type = row->ipv6 ? "IPv6" : "IPv4";
    info.size_off = "0t0";
    info.node = "TCP";
    info.name = fmt::format("{}->{} (ESTABLISHED)", row->local, row->remote);
    return info;
}

std::optional<core::ProcessInfo> lookup_client_process(const core::AcceptedEnds& ends) {
    // The connection tables' readability does not change while the program runs.
    static const bool procfs = procfs_lookup_available();
    if (!procfs)
        return get_process_name_by_port(ends.client.port());
    auto info = find_client_process_procfs(ends);
    if (!info)
        return info;
    // Only a program inside an application bundle has an icon; the icon step is skipped (and no
    // tool started) for every other executable.
    const std::string exe_link = "/proc/" + std::to_string(info->pid) + "/exe";
    std::array<char, 4096> executable{};
    const auto length = ::readlink(exe_link.c_str(), executable.data(), executable.size());
    if (length > 0 && app_bundle_of(std::string(executable.data(), static_cast<std::size_t>(length)))) {
        if (auto icon = get_app_icon_macos(info->pid))
            info->icon_path = std::move(*icon);
    }
    return info;
}

}  // namespace kestrow::platform
