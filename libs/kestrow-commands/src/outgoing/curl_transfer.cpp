#include "outgoing/curl_transfer.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "kestrow/utils/ascii.hpp"

namespace kestrow::commands::outgoing {

namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlListDeleter>;

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one transfer share.
struct CurlTransferState {
    const CurlRequest* request = nullptr;
    CurlResponse* response = nullptr;
    std::chrono::steady_clock::time_point started;
    // A CONNECT tunnel's own head comes first and is not the answer.
    bool expect_tunnel_head = false;
    bool in_ignored_head = false;
    std::optional<std::chrono::steady_clock::time_point> head_done_at;
};

std::uint16_t status_of_line(std::string_view line) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200"
    const auto space = line.find(' ');
    if (space == std::string_view::npos) {
        return 0;
    }
    const auto code = line.substr(space + 1, 3);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
    if (error != std::errc{} || end != code.data() + code.size() || value > 999) {
        return 0;
    }
    return static_cast<std::uint16_t>(value);
}

std::size_t curl_transfer_on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<CurlTransferState*>(user);
    auto& response = *state.response;
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        const auto status = status_of_line(line);
        const bool tunnel_head = state.expect_tunnel_head && status >= 200 && status < 300;
        state.expect_tunnel_head = false;
        state.in_ignored_head = tunnel_head || (status >= 100 && status < 200);
        if (!state.in_ignored_head) {
            response.status = status;
            response.headers.clear();
            response.head_arrived = false;
        }
        return size * count;
    }
    if (state.in_ignored_head) {
        if (line.empty()) {
            state.in_ignored_head = false;
        }
        return size * count;
    }
    if (line.empty()) {
        const auto now = std::chrono::steady_clock::now();
        response.head_arrived = true;
        response.head_time = now - state.started;
        state.head_done_at = now;
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

std::size_t curl_transfer_on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<CurlTransferState*>(user);
    const std::size_t length = size * count;
    if (state.response->body.size() + length > state.request->body_cap) {
        state.response->body_too_large = true;
        return 0;  // ends the transfer with a write error
    }
    state.response->body.append(data, length);
    return length;
}

int curl_transfer_on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& state = *static_cast<CurlTransferState*>(user);
    if (state.request->cancelled && state.request->cancelled->load()) {
        return 1;
    }
    if (state.request->body_limit && state.head_done_at &&
        std::chrono::steady_clock::now() - *state.head_done_at > *state.request->body_limit) {
        state.response->body_timed_out = true;
        return 1;
    }
    return 0;
}

// Adds the roots of the extra PEM file to the context's store, beside the system's own.
CURLcode curl_transfer_add_roots(CURL*, void* ssl_context, void* user) {
    const auto* path = static_cast<const std::filesystem::path*>(user);
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(path->c_str(), "r"));
    if (!bio) {
        return CURLE_OK;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
    while (true) {
        std::unique_ptr<X509, X509Deleter> certificate(
            PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!certificate) {
            break;
        }
        X509_STORE_add_cert(store, certificate.get());
    }
    return CURLE_OK;
}

bool has_header(const CurlRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (utils::equals_ignoring_ascii_case(key, name)) {
            return true;
        }
    }
    return false;
}

bool tunnels_through_proxy(const CurlRequest& request) {
    if (!request.proxy) {
        return false;
    }
    const std::string_view proxy(*request.proxy);
    const bool http_proxy = proxy.starts_with("http://") || proxy.starts_with("https://");
    return http_proxy && request.url.size() >= 8 &&
           utils::equals_ignoring_ascii_case(std::string_view(request.url).substr(0, 8), "https://");
}

}  // namespace

CurlResponse perform_curl_transfer(const CurlRequest& request) {
    ensure_curl_initialised();
    CurlResponse response;
    CurlTransferState state{&request, &response, std::chrono::steady_clock::now(),
                            tunnels_through_proxy(request)};

    CurlEasyHandle handle(curl_easy_init());
    if (!handle) {
        response.error = "cannot create an HTTP client";
        return response;
    }
    CURL* easy = handle.get();
    std::array<char, CURL_ERROR_SIZE> error_text{};

    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
    curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy ? request.proxy->c_str() : "");
    // A given proxy takes every request: the no_proxy this process sets for itself must not apply.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    if (request.decode_content) {
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
    }
    if (request.extra_roots) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &curl_transfer_add_roots);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &*request.extra_roots);
    }

    if (request.method == "HEAD" && !request.body) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || request.body) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    }

    CurlHeaderList headers;
    const auto add_header = [&headers](const std::string& line) {
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (extended != nullptr) {
            (void)headers.release();
            headers.reset(extended);
        }
    };
    for (const auto& [name, value] : request.headers) {
        // "name;" is curl's way of sending a header with an empty value.
        add_header(value.empty() ? name + ";" : name + ": " + value);
    }
    // Only what the caller asked for goes out: curl's own additions are switched off.
    if (request.body && !has_header(request, "content-type")) {
        add_header("Content-Type:");
    }
    if (!has_header(request, "expect")) {
        add_header("Expect:");
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &curl_transfer_on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &curl_transfer_on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &curl_transfer_on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);

    const CURLcode result = curl_easy_perform(easy);
    if (result != CURLE_OK) {
        if (response.body_too_large) {
            response.error =
                "response body exceeds the limit of " + std::to_string(request.body_cap) + " bytes";
        } else if (response.body_timed_out) {
            response.error = "timed out reading the response body";
        } else if (request.cancelled && request.cancelled->load()) {
            response.error = "request abandoned";
        } else {
            response.error =
                error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(result);
        }
    }
    return response;
}

std::optional<std::string> curl_rejects_proxy(const std::string& proxy) {
    ensure_curl_initialised();
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url) {
        return "cannot create a URL handle";
    }
    const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) {
        return std::string(curl_url_strerror(code));
    }
    return std::nullopt;
}

}  // namespace kestrow::commands::outgoing
