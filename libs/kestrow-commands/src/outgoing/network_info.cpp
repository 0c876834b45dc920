#include "outgoing/network_info.hpp"

#include <unistd.h>

#include <array>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "kestrow/utils/command_runner.hpp"
#include "kestrow/utils/utf8.hpp"

namespace kestrow::commands::outgoing {

namespace {

namespace asio = boost::asio;

// Nothing is sent to it: connecting a UDP socket only picks the route, and so the local address.
constexpr std::string_view kRouteProbeAddress = "8.8.8.8";

std::optional<NetworkInterfaceEntry> address_entry(std::string_view name, std::string_view text,
                                                   bool want_v6) {
    boost::system::error_code error;
    const auto address = asio::ip::make_address(std::string(text), error);
    if (error || address.is_v6() != want_v6) {
        return std::nullopt;
    }
    NetworkInterfaceEntry entry{std::string(name), std::string(text), want_v6};
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        entry.is_loopback = bytes[0] == 127;
        entry.is_link_local = bytes[0] == 169 && bytes[1] == 254;
    } else {
        const auto v6 = address.to_v6();
        entry.is_loopback = v6.is_loopback();
        const auto bytes = v6.to_bytes();
        entry.is_link_local = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
    }
    return entry;
}

std::vector<std::string_view> network_lines(std::string_view output) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= output.size()) {
        const auto end = output.find('\n', start);
        std::string_view line =
            output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

std::string_view trim_network_text(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<std::string_view> second_word(std::string_view line) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first_start = line.find_first_not_of(blanks);
    if (first_start == std::string_view::npos) {
        return std::nullopt;
    }
    const auto first_end = line.find_first_of(blanks, first_start);
    if (first_end == std::string_view::npos) {
        return std::nullopt;
    }
    const auto second_start = line.find_first_not_of(blanks, first_end);
    if (second_start == std::string_view::npos) {
        return std::nullopt;
    }
    const auto second_end = line.find_first_of(blanks, second_start);
    return line.substr(second_start, second_end == std::string_view::npos ? std::string_view::npos
                                                                          : second_end - second_start);
}

std::vector<NetworkInterfaceEntry> default_route_entry() {
    try {
        asio::io_context context;
        asio::ip::udp::socket socket(context);
        socket.open(asio::ip::udp::v4());
        socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
        socket.connect(asio::ip::udp::endpoint(asio::ip::make_address(std::string(kRouteProbeAddress)), 80));
        const auto local = socket.local_endpoint().address();
        if (auto entry = address_entry("default", local.to_string(), local.is_v6())) {
            return {std::move(*entry)};
        }
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace

std::vector<NetworkInterfaceEntry> parse_ip_addr_output(std::string_view output) {
    std::vector<NetworkInterfaceEntry> entries;
    std::string name;
    for (const std::string_view raw : network_lines(output)) {
        const std::string_view line = trim_network_text(raw);
        if (!line.empty() && line.front() >= '0' && line.front() <= '9') {
            const auto first = line.find(':');
            if (first != std::string_view::npos) {
                const auto second = line.find(':', first + 1);
                name = std::string(trim_network_text(line.substr(first + 1, second == std::string_view::npos
                                                                                ? std::string_view::npos
                                                                                : second - first - 1)));
            }
        }
        const bool v4 = line.starts_with("inet ");
        const bool v6 = line.starts_with("inet6 ");
        if (!v4 && !v6) {
            continue;
        }
        if (const auto word = second_word(line)) {
            const auto address = word->substr(0, word->find('/'));
            if (auto entry = address_entry(name, address, v6)) {
                entries.push_back(std::move(*entry));
            }
        }
    }
    return entries;
}

std::vector<NetworkInterfaceEntry> parse_ifconfig_output(std::string_view output) {
    std::vector<NetworkInterfaceEntry> entries;
    std::string name;
    for (const std::string_view line : network_lines(output)) {
        if (line.empty() || (line.front() != ' ' && line.front() != '\t')) {
            name = std::string(trim_network_text(line.substr(0, line.find(':'))));
        }
        const bool v6 = line.find("inet6") != std::string_view::npos;
        const bool v4 = !v6 && line.find("inet ") != std::string_view::npos;
        if (!v4 && !v6) {
            continue;
        }
        if (auto word = second_word(line)) {
            std::string_view address = *word;
            while (address.starts_with("addr:")) {
                address.remove_prefix(5);
            }
            if (v6) {
                address = address.substr(0, address.find('%'));
            }
            if (auto entry = address_entry(name, address, v6)) {
                entries.push_back(std::move(*entry));
            }
        }
    }
    return entries;
}

std::vector<NetworkInterfaceEntry> list_network_interfaces() {
    auto& runner = *utils::default_command_runner();
    std::vector<NetworkInterfaceEntry> entries;
    utils::CommandSpec request;
    request.argv = {"ip", "addr"};
    auto output = runner.run(request);
    bool from_ip = output.has_value();
    if (!output) {
        request.argv = {"ifconfig"};
        output = runner.run(request);
    }
    if (output && utils::check_utf8(std::string_view(output->stdout_text)).has_value()) {
        entries =
            from_ip ? parse_ip_addr_output(output->stdout_text) : parse_ifconfig_output(output->stdout_text);
    }
    if (entries.empty()) {
        entries = default_route_entry();
    }
    return entries;
}

utils::Json network_interfaces_json(const std::vector<NetworkInterfaceEntry>& entries) {
    utils::Json list = utils::Json::array();
    for (const auto& entry : entries) {
        utils::Json item = utils::Json::object();
        item["name"] = entry.name;
        item["ip"] = entry.ip;
        item["ip_type"] = entry.is_ipv6 ? "IPv6" : "IPv4";
        item["is_loopback"] = entry.is_loopback;
        item["is_link_local"] = entry.is_link_local;
        list.push_back(std::move(item));
    }
    return list;
}

utils::Json network_info_json(const std::vector<NetworkInterfaceEntry>& entries) {
    std::array<char, 256> buffer{};
    std::string hostname = "localhost";
    if (::gethostname(buffer.data(), buffer.size() - 1) == 0) {
        const std::string_view name(buffer.data());
        if (utils::check_utf8(name).has_value()) {
            hostname = std::string(name);
        }
    }
    utils::Json lan_v4;
    utils::Json lan_v6;
    for (const auto& entry : entries) {
        if (entry.is_loopback || entry.is_link_local) {
            continue;
        }
        if (!entry.is_ipv6 && lan_v4.is_null()) {
            lan_v4 = entry.ip;
        } else if (entry.is_ipv6 && lan_v6.is_null()) {
            lan_v6 = entry.ip;
        }
    }
    utils::Json info = utils::Json::object();
    info["hostname"] = hostname;
    info["lan_ipv4"] = std::move(lan_v4);
    info["lan_ipv6"] = std::move(lan_v6);
    info["interfaces"] = network_interfaces_json(entries);
    return info;
}

std::string lan_ip_of(const std::vector<NetworkInterfaceEntry>& entries) {
    for (const auto& entry : entries) {
        if (!entry.is_ipv6 && !entry.is_loopback && !entry.is_link_local) {
            return entry.ip;
        }
    }
    return "127.0.0.1";
}

std::string get_lan_ip() {
    return lan_ip_of(list_network_interfaces());
}

}  // namespace kestrow::commands::outgoing
