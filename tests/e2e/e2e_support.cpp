#include "e2e_support.hpp"

#include "kestrow/test_support/ports.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <stdexcept>

namespace kestrow::e2e {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

// Parses a request head (without the blank line) into `request`.
void parse_head(std::string_view head, ReceivedRequest& request) {
    const auto line_end = head.find("\r\n");
    const std::string_view first = head.substr(0, line_end);
    const auto space = first.find(' ');
    request.method = std::string(first.substr(0, space));
    const auto second_space = first.find(' ', space + 1);
    request.target = std::string(first.substr(space + 1, second_space - space - 1));
    std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        if (end == std::string_view::npos)
            end = head.size();
        const std::string_view line = head.substr(at, end - at);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos)
            request.headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
        at = end + 2;
    }
}

}  // namespace

void raise_own_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::uint16_t free_port() {
    return test_support::free_port_run(1);
}

std::string capture(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return out;
    char block[4096];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, pipe.get())) > 0)
        out.append(block, n);
    return out;
}

std::string query(const std::filesystem::path& database, const std::string& sql) {
    // Inside double quotes the shell still reads these four characters.
    std::string quoted;
    for (const char c : sql) {
        if (c == '"' || c == '\\' || c == '$' || c == '`')
            quoted += '\\';
        quoted += c;
    }
    return capture("sqlite3 -readonly '" + database.string() + "' \"" + quoted + "\" 2>/dev/null");
}

CurlResult curl(const Program& program, const std::string& url, const std::string& options) {
    const std::string out = capture("curl -s -i --max-time 20 -x " + program.proxy_url() + " " + options +
                                    " '" + url + "'; printf '\\n::exit=%d' $?");
    CurlResult result;
    const auto marker = out.rfind("\n::exit=");
    if (marker == std::string::npos)
        return result;
    result.exit_code = std::stoi(out.substr(marker + 8));
    const std::string reply = out.substr(0, marker);
    const auto head_end = reply.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return result;
    result.head = reply.substr(0, head_end);
    result.body = reply.substr(head_end + 4);
    const auto first_space = result.head.find(' ');
    if (first_space != std::string::npos)
        result.status = std::atoi(result.head.c_str() + first_space + 1);
    return result;
}

std::optional<std::string> CurlResult::header(std::string_view name) const {
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at < head.size()) {
        at += 2;
        auto end = head.find("\r\n", at);
        const std::string_view line =
            std::string_view(head).substr(at, end == std::string::npos ? std::string::npos : end - at);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && iequals(line.substr(0, colon), name))
            return trim(line.substr(colon + 1));
        at = end;
    }
    return std::nullopt;
}

std::string wait_for_rows(const std::filesystem::path& database, const std::string& sql,
                          std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(database)) {
            auto rows = query(database, sql);
            if (!rows.empty())
                return rows;
        }
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

nlohmann::ordered_json proxy_data_file(std::uint16_t port, bool enable_mitm) {
    return {{"proxyConfig",
             {{"proxy_host", "127.0.0.1"},
              {"proxy_port", port},
              {"proxy_enabled", true},
              {"enable_mitm", enable_mitm},
              {"dns_config",
               {{"custom_servers", nlohmann::json::array()},
                {"hosts", nlohmann::json::object()},
                {"enable_dot", false},
                {"cache_ttl", 60}}},
              {"max_sessions", 10000}}}};
}

Program::Program(const std::filesystem::path& home, bool enable_mitm, std::filesystem::path trusted_roots,
                 bool default_bypass, nlohmann::ordered_json forward_rules,
                 std::vector<std::pair<std::string, std::string>> environment, bool keep_data_file)
    : home_(home), log_(home / "kestrow.log") {
    if (keep_data_file) {
        port_ = nlohmann::ordered_json::parse(read_file(data_file()))["proxyConfig"]["proxy_port"]
                    .get<std::uint16_t>();
        std::filesystem::remove(interface_url_file());
    } else {
        port_ = free_port();
        std::filesystem::create_directories(home / ".kestrow");
        nlohmann::ordered_json data = proxy_data_file(port_, enable_mitm);
        data["forwardRules"] = std::move(forward_rules);
        if (!default_bypass)
            data["bypassRules"] = {{"mode", "Disabled"}};
        std::ofstream(data_file()) << data.dump(2);
    }
    // The interface's files go under HOME as well.
    EnvironmentChanges changes{{"HOME", home.string()},
                               {"KESTROW_SOURCE_DIR", std::nullopt},
                               {"KESTROW_LOG", std::nullopt},
                               {"XDG_DATA_HOME", std::nullopt},
                               {"XDG_CACHE_HOME", std::nullopt},
                               {"KESTROW_INTERFACE_PORT", std::nullopt},
                               // Never the machine's trust store, even for a test run as root.
                               {"KESTROW_SYSTEM_ROOT", (home / "system-root").string()}};
    if (!trusted_roots.empty())
        changes.emplace_back("SSL_CERT_FILE", trusted_roots.string());
    for (auto& [name, value] : environment)
        changes.emplace_back(std::move(name), std::move(value));
    // The log is emptied, so that no line of an earlier program in this home is read as this one's.
    pid_ = start_program(home, log_, changes);
}

pid_t start_program(const std::filesystem::path& home, const std::filesystem::path& log,
                    const EnvironmentChanges& changes, const std::vector<std::string>& arguments) {
    // Everything the child needs is made before the fork: between fork and exec it may only make
    // async-signal-safe calls. The test's own threads (origins, clients) may hold an allocator lock at
    // the fork, and a child that allocated then waited for ever, before writing a line.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (const auto equals = text.find('='); equals != std::string_view::npos)
            variables.insert_or_assign(std::string(text.substr(0, equals)),
                                       std::string(text.substr(equals + 1)));
    }
    for (const auto& [name, value] : changes) {
        if (value)
            variables.insert_or_assign(name, *value);
        else
            variables.erase(name);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables)
        entries.push_back(name + "=" + value);
    std::vector<char*> environment_pointers;
    for (auto& entry : entries)
        environment_pointers.push_back(entry.data());
    environment_pointers.push_back(nullptr);
    std::vector<std::string> words{"kestrow"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argument_pointers;
    for (auto& word : words)
        argument_pointers.push_back(word.data());
    argument_pointers.push_back(nullptr);

    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(home.c_str()) != 0)
            ::_exit(126);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(KESTROW_EXECUTABLE, argument_pointers.data(), environment_pointers.data());
        ::_exit(127);
    }
    ::close(out);
    return pid;
}

Program::~Program() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // In a sanitizer build the program reports its memory faults, undefined behaviour and, at
        // exit, its leaks on standard error, which goes to this log: each report fails the test.
        const std::string text = log();
        for (const std::string_view mark :
             {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
            if (const auto at = text.find(mark); at != std::string::npos)
                ADD_FAILURE() << "the program reported a sanitizer finding:\n" << text.substr(at, 6000);
        }
    }
}

std::optional<std::uint16_t> started_port(std::string_view log) {
    constexpr std::string_view kStarted = "Proxy server started on port ";
    const auto at = log.rfind(kStarted);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::uint16_t bound = 0;
    const char* first = log.data() + at + kStarted.size();
    if (std::from_chars(first, log.data() + log.size(), bound).ec != std::errc())
        return std::nullopt;
    return bound;
}

std::uint16_t Program::port() const {
    if (!bound_port_)
        bound_port_ = started_port(log());
    return bound_port_.value_or(port_);
}

std::string Program::proxy_url() const {
    return "http://127.0.0.1:" + std::to_string(port());
}

std::optional<std::string> Program::wait_for_interface_url(std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        if (std::filesystem::exists(interface_url_file(), error)) {
            auto text = read_file(interface_url_file());
            if (text.ends_with('\n')) {
                text.pop_back();
                return text;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

std::string Program::log() const {
    return read_file(log_);
}

bool Program::wait_for_log(std::string_view needle, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(needle) != std::string::npos)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

void Program::write_forward_rules(const nlohmann::ordered_json& rules) const {
    auto document = nlohmann::ordered_json::parse(read_file(data_file()), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        throw std::runtime_error("data file unreadable");
    // The program keeps its built-in rules in front; they are merged in again on every load.
    document["forwardRules"] = rules;
    const auto aside = data_file().string() + ".next";
    std::ofstream(aside) << document.dump(2);
    std::filesystem::rename(aside, data_file());
}

namespace {

CertificateFiles make_self_signed(const std::filesystem::path& dir, std::string_view stem,
                                  std::string_view name, std::string_view alt_names) {
    CertificateFiles files{dir / (std::string(stem) + ".crt"), dir / (std::string(stem) + ".key")};
    capture("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + std::string(name) +
            " -addext subjectAltName=" + std::string(alt_names) + " -keyout '" + files.key.string() +
            "' -out '" + files.certificate.string() + "' 2>/dev/null");
    return files;
}

}  // namespace

CertificateFiles make_localhost_certificate(const std::filesystem::path& dir, std::string_view stem) {
    return make_self_signed(dir, stem, "localhost", "DNS:localhost,IP:127.0.0.1");
}

CertificateFiles make_host_certificate(const std::filesystem::path& dir, std::string_view stem,
                                       std::string_view host) {
    return make_self_signed(dir, stem, host, "DNS:" + std::string(host));
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name))
            return value;
    }
    return std::nullopt;
}

std::string http_answer(int status, std::string_view reason, std::string_view body,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [name, value] : headers)
        answer += name + ": " + value + "\r\n";
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    answer += body;
    return answer;
}

LoopbackServer::LoopbackServer(PlainHandler plain, TlsHandler tls,
                               std::optional<CertificateFiles> certificates)
    : plain_(std::move(plain)),
      tls_(std::move(tls)),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    if (certificates) {
        context_.emplace(asio::ssl::context::tls_server);
        context_->use_certificate_chain_file(certificates->certificate.string());
        context_->use_private_key_file(certificates->key.string(), asio::ssl::context::pem);
    }
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    boost::system::error_code ignored;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
    {
        // Wake connection threads still waiting for data.
        const std::lock_guard lock(mutex_);
        for (const int fd : open_sockets_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_)
        worker.join();
}

std::vector<std::uint16_t> LoopbackServer::peer_ports() const {
    const std::lock_guard lock(mutex_);
    return peer_ports_;
}

void LoopbackServer::serve() {
    for (;;) {
        tcp::socket socket(io_);
        boost::system::error_code error;
        acceptor_.accept(socket, error);
        if (stopping_ || error)
            return;
        ++connections_;
        const std::lock_guard lock(mutex_);
        open_sockets_.push_back(socket.native_handle());
        boost::system::error_code unknown;
        peer_ports_.push_back(socket.remote_endpoint(unknown).port());
        workers_.emplace_back([this, accepted = std::move(socket)]() mutable {
            if (!context_) {
                plain_(std::move(accepted));
                return;
            }
            asio::ssl::stream<tcp::socket> stream(std::move(accepted), *context_);
            boost::system::error_code failure;
            stream.handshake(asio::ssl::stream_base::server, failure);
            if (!failure)
                tls_(std::move(stream));
        });
    }
}

ScriptedOrigin::ScriptedOrigin(Handler handler, std::optional<CertificateFiles> tls)
    : handler_(std::move(handler)),
      server_([this](tcp::socket socket) { serve_connection(socket); },
              [this](asio::ssl::stream<tcp::socket> stream) { serve_connection(stream); }, std::move(tls)) {}

std::string ScriptedOrigin::base_url() const {
    return std::string(server_.tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::vector<ReceivedRequest> ScriptedOrigin::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

bool ScriptedOrigin::wait_for_requests(std::size_t count, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (requests().size() >= count)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

template <class Stream>
void ScriptedOrigin::serve_connection(Stream& stream) {
    std::string buffer;
    for (;;) {
        boost::system::error_code error;
        const auto end = asio::read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", error);
        if (error)
            return;
        ReceivedRequest request;
        parse_head(std::string_view(buffer).substr(0, end - 4), request);
        buffer.erase(0, end);
        // Takes `length` bytes off the front of the connection's data, reading more when needed.
        const auto take = [&](std::size_t length) -> std::optional<std::string> {
            if (buffer.size() < length) {
                asio::read(stream, asio::dynamic_buffer(buffer),
                           asio::transfer_exactly(length - buffer.size()), error);
                if (error)
                    return std::nullopt;
            }
            std::string taken = buffer.substr(0, length);
            buffer.erase(0, length);
            return taken;
        };
        // Takes one line (CR LF removed) off the front of the connection's data.
        const auto take_line = [&]() -> std::optional<std::string> {
            const auto line_end = asio::read_until(stream, asio::dynamic_buffer(buffer), "\r\n", error);
            if (error)
                return std::nullopt;
            std::string line = buffer.substr(0, line_end - 2);
            buffer.erase(0, line_end);
            return line;
        };
        const auto coding = request.header("Transfer-Encoding");
        if (coding && coding->find("chunked") != std::string::npos) {
            // The body without its chunked framing; trailer fields are read and dropped.
            for (;;) {
                const auto size_line = take_line();
                if (!size_line)
                    return;
                const std::size_t size = std::strtoul(size_line->c_str(), nullptr, 16);
                if (size == 0)
                    break;
                const auto data = take(size + 2);
                if (!data)
                    return;
                request.body += data->substr(0, size);
            }
            for (;;) {
                const auto trailer = take_line();
                if (!trailer)
                    return;
                if (trailer->empty())
                    break;
            }
        } else {
            std::size_t length = 0;
            if (const auto declared = request.header("Content-Length"))
                length = std::strtoul(declared->c_str(), nullptr, 10);
            const auto body = take(length);
            if (!body)
                return;
            request.body = *body;
        }
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const std::string answer = handler_(request);
        asio::write(stream, asio::buffer(answer), error);
        if (error)
            return;
    }
}

nlohmann::ordered_json rule(std::string_view id, std::string_view host, std::optional<std::string_view> path,
                            nlohmann::ordered_json actions) {
    nlohmann::ordered_json match = {{"domain", {{"type", "exact"}, {"value", host}}}};
    if (path)
        match["path"] = {{"type", "wildcard"}, {"value", *path}};
    return {{"id", id},
            {"description", std::string("test rule ") + std::string(id)},
            {"enabled", true},
            {"match", std::move(match)},
            {"actions", std::move(actions)}};
}

std::string bytes_text(const nlohmann::ordered_json& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const auto& b : bytes)
        out.push_back(static_cast<char>(b.get<int>()));
    return out;
}

IpcAnswer ipc(const Program& program, std::string_view command, const nlohmann::ordered_json& arguments) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    const auto url = program.wait_for_interface_url();
    if (!url) {
        throw std::runtime_error("the program wrote no interface address");
    }
    // "http://127.0.0.1:<port>/?token=<hex>"
    const std::string prefix = "http://127.0.0.1:";
    const auto slash = url->find('/', prefix.size());
    const auto port =
        static_cast<std::uint16_t>(std::stoi(url->substr(prefix.size(), slash - prefix.size())));
    const auto token = url->substr(url->find("?token=") + 7);

    boost::asio::io_context client;
    beast::tcp_stream stream(client);
    stream.expires_after(120s);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    http::request<http::string_body> request(http::verb::post, "/ipc/" + std::string(command), 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set("X-Kestrow-Token", token);
    request.set(http::field::content_type, "application/json");
    request.body() = arguments.dump();
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(256u << 20);
    http::read(stream, buffer, parser);
    const auto& response = parser.get();
    IpcAnswer answer;
    answer.status = response.result_int();
    answer.body = nlohmann::ordered_json::parse(response.body(), nullptr, false);
    if (answer.body.is_discarded()) {
        answer.body = response.body();
    }
    return answer;
}

}  // namespace kestrow::e2e
