#include "app/single_instance_start.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "app/app_directories.hpp"
#include "interface/deep_links.hpp"
#include "kestrow/utils/parse_int.hpp"
#include "kestrow/utils/private_files.hpp"

namespace kestrow::host {
namespace {

// How long a second launch waits for a running instance that is still starting to write its address.
constexpr auto kAddressWait = std::chrono::seconds(30);
constexpr auto kAddressPoll = std::chrono::milliseconds(100);
constexpr auto kHandOverLimit = std::chrono::seconds(10);

// The interface address the holder of the claim wrote: only a file written after the claim was
// taken counts (an earlier one belongs to an instance that is gone).
std::optional<std::string> current_interface_address(const std::filesystem::path& data_dir) {
    std::error_code error;
    const auto claimed = std::filesystem::last_write_time(data_dir / kInstanceClaimFileName, error);
    if (error)
        return std::nullopt;
    const auto url_file = data_dir / kInterfaceUrlFileName;
    const auto written = std::filesystem::last_write_time(url_file, error);
    if (error || written < claimed)
        return std::nullopt;
    std::ifstream in(url_file);
    std::string url;
    if (!std::getline(in, url) || url.empty())
        return std::nullopt;
    return url;
}

// Gives this launch's links to the running instance through its script route (the address carries
// the token); false when that did not work.
bool hand_links_over(const std::string& address, const std::vector<std::string>& links) {
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    namespace http = beast::http;
    const std::string prefix = "http://127.0.0.1:";
    const auto token_at = address.find("?token=");
    if (!address.starts_with(prefix) || token_at == std::string::npos)
        return false;
    const auto port = utils::parse_integer<std::uint16_t>(
        std::string_view(address).substr(prefix.size(), address.find('/', prefix.size()) - prefix.size()));
    if (!port)
        return false;
    nlohmann::json urls = nlohmann::json::array();
    for (const auto& link : links)
        urls.push_back(link);
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(kHandOverLimit);
    beast::error_code error;
    stream.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), *port), error);
    if (error)
        return false;
    http::request<http::string_body> request(http::verb::post,
                                             "/ipc/" + std::string(interface::kDeepLinkHandOverCommand), 11);
    request.set(http::field::host, fmt::format("127.0.0.1:{}", *port));
    request.set("X-Kestrow-Token", address.substr(token_at + 7));
    request.set(http::field::content_type, "application/json");
    request.body() = nlohmann::json{{"urls", std::move(urls)}}.dump();
    request.prepare_payload();
    http::write(stream, request, error);
    if (error)
        return false;
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response, error);
    return !error && response.result() == http::status::ok;
}

[[noreturn]] void hand_over_to_running_instance(const std::filesystem::path& data_dir,
                                                std::optional<std::string> address,
                                                const std::vector<std::string>& links) {
    const auto holder = platform::SingleInstanceClaim::recorded_holder(data_dir / kInstanceClaimFileName);
    const auto who = holder ? fmt::format(" (pid {})", *holder) : std::string();
    if (!address) {
        std::fputs(
            fmt::format("Kestrow is already running{}, but its interface address is not available\n", who)
                .c_str(),
            stderr);
        std::exit(1);
    }
    std::fputs(fmt::format("Kestrow is already running{}; not starting a second instance\n", who).c_str(),
               stderr);
    if (!links.empty() && !hand_links_over(*address, links)) {
        std::fputs("Failed to hand the link over to the running Kestrow\n", stderr);
        std::exit(1);
    }
    std::fputs(fmt::format("Kestrow interface: {}\n", *address).c_str(), stdout);
    std::fflush(stdout);
    std::exit(0);
}

}  // namespace

std::optional<platform::SingleInstanceClaim> claim_single_instance_or_hand_over(
    const std::vector<std::string>& links) {
    const auto data_dir = app_data_dir();
    if (!data_dir) {
        std::fputs(fmt::format("Warning: cannot check for a running Kestrow: {}\n", data_dir.error()).c_str(),
                   stderr);
        return std::nullopt;
    }
    if (auto made = utils::create_private_directories(*data_dir); !made) {
        std::fputs(fmt::format("Warning: cannot check for a running Kestrow: {}\n", made.error()).c_str(),
                   stderr);
        return std::nullopt;
    }
    const auto claim_file = *data_dir / kInstanceClaimFileName;
    const auto deadline = std::chrono::steady_clock::now() + kAddressWait;
    for (;;) {
        auto claim = platform::SingleInstanceClaim::try_take(claim_file);
        if (!claim) {
            std::fputs(
                fmt::format("Warning: cannot check for a running Kestrow: {}\n", claim.error()).c_str(),
                stderr);
            return std::nullopt;
        }
        if (*claim)
            return std::move(*claim);
        // Held: the running instance may still be starting; once its address is written it is read.
        if (auto address = current_interface_address(*data_dir))
            hand_over_to_running_instance(*data_dir, std::move(address), links);
        if (std::chrono::steady_clock::now() >= deadline)
            hand_over_to_running_instance(*data_dir, std::nullopt, links);
        std::this_thread::sleep_for(kAddressPoll);
    }
}

}  // namespace kestrow::host
