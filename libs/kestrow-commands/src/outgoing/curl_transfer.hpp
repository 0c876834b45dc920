#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One HTTP exchange through libcurl, the blocking way: run it on a blocking pool, never on an I/O
// thread. The request composer and the favicon fetch both go through here, so the client's rules
// (http and https only, redirect limits, what a proxy may be, the extra root certificate) live once.
namespace kestrow::commands::outgoing {

struct CurlRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;  // sent as given
    std::optional<std::string> body;
    // The proxy for every request, as curl takes it (http, https, socks5, socks5h); none: direct,
    // whatever the environment says.
    std::optional<std::string> proxy;
    std::chrono::milliseconds total_limit{std::chrono::seconds{30}};
    // Once the head has arrived, how long the body may take; none: only the total limit.
    std::optional<std::chrono::milliseconds> body_limit;
    // 0: a redirect is the answer. Redirects only ever lead to http or https.
    long max_redirects = 0;
    // Offer gzip, brotli and deflate and decode the body; otherwise the body comes as sent.
    bool decode_content = false;
    // A PEM file of roots trusted besides the system's; a missing or unreadable file adds nothing.
    std::optional<std::filesystem::path> extra_roots;
    // The body kept in memory stops here: a larger one ends the body reading with an error.
    std::size_t body_cap = 64 * 1024 * 1024;
    // Set from elsewhere to abandon the transfer.
    std::shared_ptr<std::atomic<bool>> cancelled;
};

struct CurlResponse {
    bool head_arrived = false;
    std::uint16_t status = 0;
    // Fields of the final response's head in the order received, raw bytes of the values.
    std::vector<std::pair<std::string, std::string>> headers;
    // From the start of the transfer until the final head arrived.
    std::chrono::steady_clock::duration head_time{};
    std::string body;
    // Why the transfer ended badly: before the head (then nothing else counts) or while reading the body.
    std::optional<std::string> error;
    bool body_timed_out = false;
    bool body_too_large = false;
};

// Runs the exchange to its end. Failures come back in `error`; nothing throws.
CurlResponse perform_curl_transfer(const CurlRequest& request);

// Whether libcurl takes `proxy` as a proxy URL; its text otherwise.
std::optional<std::string> curl_rejects_proxy(const std::string& proxy);

}  // namespace kestrow::commands::outgoing
