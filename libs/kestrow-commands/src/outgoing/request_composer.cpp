#include "outgoing/request_composer.hpp"

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "kestrow/crypto/root_ca.hpp"
#include "kestrow/utils/ascii.hpp"
#include "kestrow/utils/base64.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/http_reason.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/url.hpp"
#include "kestrow/utils/url_credentials.hpp"
#include "kestrow/utils/utf8.hpp"
#include "outgoing/curl_transfer.hpp"
#include "outgoing/outgoing_pool.hpp"

namespace kestrow::commands::outgoing {

namespace {

namespace asio = boost::asio;

constexpr auto kComposerTotalLimit = std::chrono::seconds{30};
constexpr auto kComposerBodyLimit = std::chrono::seconds{8};
// The response body is held in memory (and a binary one a second time as Base64): beyond this the
// body is dropped as unreadable rather than filling the memory.
constexpr std::size_t kComposerBodyCap = 32 * 1024 * 1024;
// The longest a caller may give a request (a repeat held at breakpoints asks for a few minutes).
constexpr std::uint32_t kComposerLongestLimitSecs = 600;

std::chrono::milliseconds composer_total_limit(const SendRequestParams& params) {
    return params.timeout_secs ? std::chrono::seconds{*params.timeout_secs} : kComposerTotalLimit;
}

std::string_view trim_composer_text(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// RFC 9110 token characters.
bool is_http_token(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> invalid_request_header(const std::map<std::string, std::string>& headers) {
    for (const auto& [name, value] : headers) {
        if (!is_http_token(name)) {
            return fmt::format("invalid header name '{}'", name);
        }
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return fmt::format("invalid value for header '{}'", name);
        }
    }
    return std::nullopt;
}

bool is_zero_length_status(std::uint16_t status) {
    return status == 204 || status == 304 || (status >= 100 && status < 200);
}

// Everything after the checks, on a transfer thread.
std::expected<utils::Json, std::string> run_composed_request(const SendRequestParams& params,
                                                             std::optional<ProxyUrlInfo> proxy,
                                                             std::shared_ptr<std::atomic<bool>> cancelled) {
    const std::string shown_proxy = proxy ? proxy->masked_url : std::string("None");
    CurlRequest request;
    request.url = params.url;
    request.method = params.method;
    bool has_accept = false;
    bool had_body_framing = false;
    for (const auto& [name, value] : params.headers) {
        const auto lower = utils::to_ascii_lower(name);
        // The body goes framed by its own length, whatever the given headers said: a recorded
        // request sent again holds only the part of its body that was stored, perhaps none of it.
        if (lower == "content-length" || lower == "transfer-encoding") {
            had_body_framing = true;
            continue;
        }
        has_accept = has_accept || lower == "accept";
        request.headers.emplace_back(lower, value);
    }
    if (!has_accept) {
        request.headers.emplace_back("accept", "*/*");
    }
    request.body = params.body;
    // A request that announced a body and has none left says so with a length of 0 (a HEAD sends
    // none: its answer has no body to wait for).
    if (had_body_framing && !request.body && request.method != "HEAD") {
        request.body.emplace();
    }
    if (proxy) {
        request.proxy = proxy->url;
    }
    request.total_limit = composer_total_limit(params);
    request.body_limit = kComposerBodyLimit;
    request.max_redirects = 0;
    request.decode_content = false;
    if (auto root = crypto::RootCA::cert_path(); root) {
        request.extra_roots = *root;
    }
    request.body_cap = kComposerBodyCap;
    request.cancelled = std::move(cancelled);

    CurlResponse response = perform_curl_transfer(request);
    if (!response.head_arrived) {
        const std::string reason = response.error.value_or("no response");
        const auto shown_url = utils::mask_url_credentials(params.url);
        utils::logger()->error("Request failed: url={}, proxy={}, error={}", shown_url, shown_proxy, reason);
        return std::unexpected(
            fmt::format("Failed to send request: {}. URL: {}, Proxy: {}", reason, shown_url, shown_proxy));
    }

    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(response.head_time);
    std::string body;
    if (response.error) {
        if (response.body_timed_out) {
            utils::logger()->warn("Timed out reading response body (status={}). Returning empty body.",
                                  response.status);
        } else {
            utils::logger()->warn("Failed to decode response body (status={}): {}. Returning empty body.",
                                  response.status, *response.error);
        }
    } else if (!is_zero_length_status(response.status)) {
        body = std::move(response.body);
    }

    utils::Json headers = utils::Json::object();
    for (const auto& [name, value] : response.headers) {
        const bool visible = std::all_of(value.begin(), value.end(),
                                         [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
        if (visible) {
            headers[utils::to_ascii_lower(name)] = value;
        }
    }

    const bool is_binary = !utils::check_utf8(std::string_view(body)).has_value();
    utils::Json result = utils::Json::object();
    result["status"] = response.status;
    result["status_text"] = std::string(utils::registered_reason_phrase(response.status));
    result["headers"] = std::move(headers);
    result["body"] = is_binary ? fmt::format("[Binary data, {} bytes]", body.size()) : body;
    result["body_base64"] =
        is_binary ? utils::Json(utils::vec_to_base64(std::string_view(body))) : utils::Json();
    result["is_binary"] = is_binary;
    result["time"] = static_cast<double>(elapsed.count());
    result["size"] = static_cast<double>(body.size());
    utils::logger()->info("Request completed: status={}, time={}ms, size={}, is_binary={}", response.status,
                          elapsed.count(), body.size(), is_binary);
    return result;
}

}  // namespace

std::expected<ProxyUrlInfo, std::string> normalize_proxy_url(std::string_view text) {
    const std::string_view trimmed = trim_composer_text(text);
    if (trimmed.empty()) {
        return std::unexpected(std::string("Proxy URL cannot be empty"));
    }
    ProxyUrlInfo info;
    std::string candidate(trimmed);
    if (candidate.find("://") == std::string::npos) {
        candidate = "http://" + candidate;
        info.scheme_added = true;
    }
    auto parsed = utils::Url::parse(candidate);
    if (!parsed) {
        return std::unexpected(fmt::format("Invalid proxy URL '{}': {}", utils::mask_url_credentials(text),
                                           utils::mask_url_credentials(parsed.error())));
    }
    info.scheme = utils::to_ascii_lower(parsed->scheme());
    if (info.scheme != "http" && info.scheme != "https" && info.scheme != "socks5" &&
        info.scheme != "socks5h") {
        return std::unexpected(
            fmt::format("Unsupported proxy scheme '{}'. Use http, https, socks5 or socks5h", info.scheme));
    }
    info.url = parsed->serialize();
    info.masked_url = utils::mask_url_credentials(info.url);
    return info;
}

asio::awaitable<std::expected<utils::Json, SendRequestFailure>> send_request(
    SendRequestParams params, std::optional<std::chrono::milliseconds> limit) {
    // Credentials are masked in every line and error text, the request URL's included, whatever
    // form the text has (a proxy given without its scheme is masked before one is added).
    utils::logger()->info("send_request command invoked: method={}, url={}, proxy={}", params.method,
                          utils::mask_url_credentials(params.url),
                          params.proxy ? utils::mask_url_credentials(*params.proxy) : std::string("None"));
    std::optional<ProxyUrlInfo> proxy;
    if (params.proxy) {
        auto checked = normalize_proxy_url(*params.proxy);
        if (!checked) {
            co_return std::unexpected(SendRequestFailure{fmt::format("Proxy error: {}", checked.error())});
        }
        if (auto rejected = curl_rejects_proxy(checked->url)) {
            co_return std::unexpected(SendRequestFailure{
                fmt::format("Invalid proxy URL '{}': {}", checked->masked_url, *rejected)});
        }
        utils::logger()->debug("Configured proxy: {} (scheme={}){}", checked->masked_url, checked->scheme,
                               checked->scheme_added ? " [auto-added http:// prefix]" : "");
        proxy = std::move(*checked);
    }
    if (!is_http_token(params.method)) {
        co_return std::unexpected(SendRequestFailure{
            fmt::format("Invalid HTTP method: {}",
                        params.method.empty() ? "empty method" : "invalid character in method")});
    }
    if (auto invalid = invalid_request_header(params.headers)) {
        const std::string shown_proxy = proxy ? proxy->masked_url : std::string("None");
        const auto shown_url = utils::mask_url_credentials(params.url);
        utils::logger()->error("Request failed: url={}, proxy={}, error={}", shown_url, shown_proxy,
                               *invalid);
        co_return std::unexpected(SendRequestFailure{
            fmt::format("Failed to send request: {}. URL: {}, Proxy: {}", *invalid, shown_url, shown_proxy)});
    }

    if (params.timeout_secs &&
        (*params.timeout_secs == 0 || *params.timeout_secs > kComposerLongestLimitSecs)) {
        co_return std::unexpected(SendRequestFailure{
            fmt::format("Invalid timeout_secs: must be 1-{} seconds", kComposerLongestLimitSecs)});
    }
    if (params.body_base64) {
        auto bytes = utils::base64_to_vec(*params.body_base64);
        if (!bytes) {
            co_return std::unexpected(
                SendRequestFailure{fmt::format("Invalid body_base64: {}", bytes.error())});
        }
        params.body = std::string(bytes->begin(), bytes->end());
        params.body_base64.reset();
    }

    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // The client's own limit ends the transfer; the wait here only needs to outlast it.
    const auto wait = limit.value_or(composer_total_limit(params) + std::chrono::seconds{5});
    // A named work object: g++ 12 mishandles a lambda temporary with captures inside co_await.
    auto work = [params = std::move(params), proxy = std::move(proxy), cancelled] {
        return run_composed_request(params, proxy, cancelled);
    };
    auto outcome = co_await utils::run_blocking(std::move(work), wait, outgoing_transfer_pool());
    if (!outcome) {
        cancelled->store(true);
        if (outcome.error().kind == utils::BlockingError::Kind::TimedOut) {
            co_return std::unexpected(SendRequestFailure{"request timed out", true});
        }
        co_return std::unexpected(
            SendRequestFailure{fmt::format("Failed to send request: {}", outcome.error().message)});
    }
    if (!*outcome) {
        co_return std::unexpected(SendRequestFailure{std::move(outcome->error())});
    }
    co_return std::move(**outcome);
}

}  // namespace kestrow::commands::outgoing
