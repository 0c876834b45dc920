#include "outgoing/favicon_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "kestrow/platform/icon_caches.hpp"
#include "kestrow/platform/process_lookup.hpp"
#include "kestrow/utils/ascii.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/unique_fd.hpp"
#include "kestrow/utils/url.hpp"
#include "kestrow/utils/utf8.hpp"
#include "outgoing/curl_transfer.hpp"
#include "outgoing/outgoing_pool.hpp"

namespace kestrow::commands::outgoing {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::size_t kFaviconSizeLimit = 524288;
constexpr auto kFaviconFetchLimit = std::chrono::seconds{8};
constexpr auto kFaviconFailureMemory = std::chrono::seconds{600};

struct FaviconFailureCache {
    std::mutex mutex;
    std::map<std::string, std::chrono::steady_clock::time_point> expiries;
};

FaviconFailureCache& favicon_failure_cache() {
    static FaviconFailureCache cache;
    return cache;
}

std::string md5_hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += fmt::format("{:02x}", digest[i]);
    }
    return out;
}

std::string_view trim_favicon_text(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool is_media_type_name(std::string_view text) {
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("!#$&-^_.").find(c) != std::string_view::npos;
        if (!ok) {
            return false;
        }
    }
    return true;
}

// A cache entry of the key: a real regular file (not a link that could lead elsewhere) whose stem is
// the key.
bool belongs_to_key(const fs::directory_entry& entry, std::string_view cache_key) {
    std::error_code error;
    if (!fs::is_regular_file(entry.symlink_status(error)) || error) {
        return false;
    }
    const std::string stem = entry.path().stem().string();
    return utils::check_utf8(std::string_view(stem)).has_value() && stem == cache_key;
}

template <class Visit>
std::expected<void, std::string> list_favicon_dir(const fs::path& directory, Visit visit) {
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error) {
        return std::unexpected(fmt::format("Failed to read domain favicon cache directory '{}': {}",
                                           directory.string(), error.message()));
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        if (!visit(*it)) {
            return {};
        }
    }
    if (error) {
        return std::unexpected(
            fmt::format("Failed to read an entry from domain favicon cache directory '{}': {}",
                        directory.string(), error.message()));
    }
    return {};
}

struct FetchedFavicon {
    std::string bytes;
    std::string extension;
};

std::optional<FetchedFavicon> fetch_favicon(const FaviconRequest& request) {
    CurlRequest transfer;
    transfer.url = request.url;
    transfer.headers = {{"Accept", "*/*"}};
    transfer.total_limit = kFaviconFetchLimit;
    transfer.max_redirects = 5;
    transfer.decode_content = true;
    transfer.body_cap = kFaviconSizeLimit;
    const CurlResponse response = perform_curl_transfer(transfer);
    const auto log = utils::logger();
    if (!response.head_arrived) {
        log->debug("favicon request failed for {}: {}", request.url, response.error.value_or("no response"));
        return std::nullopt;
    }
    if (response.status < 200 || response.status > 299) {
        log->debug("favicon response rejected for {} with status {}", request.url, response.status);
        return std::nullopt;
    }
    std::optional<std::string_view> content_type;
    for (const auto& [name, value] : response.headers) {
        if (utils::equals_ignoring_ascii_case(name, "content-type")) {
            const bool visible = std::all_of(value.begin(), value.end(),
                                             [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
            if (visible) {
                content_type = value;
            }
            break;
        }
    }
    auto extension = infer_extension_from_content_type(content_type);
    if (!extension) {
        log->debug("favicon response rejected for {} due to non-image content-type", request.url);
        return std::nullopt;
    }
    if (response.body_too_large) {
        log->debug("favicon response body too large for {}: more than {} bytes", request.url,
                   kFaviconSizeLimit);
        return std::nullopt;
    }
    if (response.error) {
        log->debug("favicon response body read failed for {}: {}", request.url, *response.error);
        return std::nullopt;
    }
    if (response.body.empty()) {
        log->debug("favicon response body is empty for {}", request.url);
        return std::nullopt;
    }
    return FetchedFavicon{response.body, std::move(*extension)};
}

std::expected<std::optional<std::string>, std::string> run_domain_favicon(const std::string& domain_or_url) {
    const auto request = normalize_favicon_request(domain_or_url);
    if (!request) {
        return std::optional<std::string>{};
    }
    auto directory = ensure_domain_favicon_cache_dir(platform::user_cache_dir());
    if (!directory) {
        return std::unexpected(std::move(directory.error()));
    }
    auto cached = find_cached_favicon(*directory, request->cache_key);
    if (!cached) {
        return std::unexpected(std::move(cached.error()));
    }
    if (*cached) {
        return std::optional<std::string>{utils::utf8_lossy(std::string_view((*cached)->string()))};
    }
    if (is_failure_cached(request->cache_key)) {
        return std::optional<std::string>{};
    }
    auto fetched = fetch_favicon(*request);
    if (!fetched) {
        mark_failure_cache(request->cache_key);
        return std::optional<std::string>{};
    }
    auto stored = persist_favicon(*directory, request->cache_key, fetched->extension, fetched->bytes);
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    clear_failure_cache(request->cache_key);
    return std::optional<std::string>{utils::utf8_lossy(std::string_view(stored->string()))};
}

}  // namespace

std::optional<FaviconRequest> normalize_favicon_request(std::string_view domain_or_url) {
    const std::string_view trimmed = trim_favicon_text(domain_or_url);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    std::string text(trimmed);
    if (text.find("://") == std::string::npos) {
        text = "https://" + text;
    }
    auto parsed = utils::Url::parse(text);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || !parsed->has_host() ||
        parsed->host().empty()) {
        return std::nullopt;
    }
    const std::string host = utils::to_ascii_lower(parsed->host());
    const std::string key_text = parsed->port() ? fmt::format("{}:{}", host, *parsed->port()) : host;
    std::string url = parsed->scheme() + "://";
    if (!parsed->username().empty() || !parsed->password().empty()) {
        url += parsed->username();
        if (!parsed->password().empty()) {
            url += ":" + parsed->password();
        }
        url += "@";
    }
    url += host;
    if (parsed->port()) {
        url += fmt::format(":{}", *parsed->port());
    }
    url += "/favicon.ico";
    return FaviconRequest{std::move(url), md5_hex(key_text)};
}

std::optional<std::string> infer_extension_from_content_type(std::optional<std::string_view> content_type) {
    if (!content_type) {
        return "ico";
    }
    const std::string type =
        utils::to_ascii_lower(trim_favicon_text(content_type->substr(0, content_type->find(';'))));
    if (type.empty()) {
        return "ico";
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kKnownTypes{{
        {"image/x-icon", "ico"},
        {"image/vnd.microsoft.icon", "ico"},
        {"image/ico", "ico"},
        {"application/octet-stream", "ico"},
        {"image/png", "png"},
        {"image/jpeg", "jpg"},
        {"image/jpg", "jpg"},
        {"image/gif", "gif"},
        {"image/bmp", "bmp"},
        {"image/webp", "webp"},
        {"image/avif", "avif"},
        {"image/svg+xml", "svg"},
    }};
    for (const auto& [media_type, extension] : kKnownTypes) {
        if (type == media_type) {
            return std::string(extension);
        }
    }
    std::string_view rest(type);
    if (!rest.starts_with("image/")) {
        return std::nullopt;
    }
    while (rest.starts_with("image/")) {
        rest.remove_prefix(6);
    }
    rest = rest.substr(0, rest.find('+'));
    if (rest.empty()) {
        return "ico";
    }
    // Only a name the media-type grammar allows; it becomes part of a file name.
    if (!is_media_type_name(rest) || rest.find_first_not_of('.') == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(rest);
}

std::expected<fs::path, std::string> ensure_domain_favicon_cache_dir(
    const std::optional<fs::path>& cache_root) {
    if (!cache_root) {
        return std::unexpected(std::string("Failed to resolve cache directory"));
    }
    const fs::path directory = platform::domain_favicon_cache_dir(*cache_root);
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) {
        return std::unexpected(fmt::format("Failed to create domain favicon cache directory '{}': {}",
                                           directory.string(), error.message()));
    }
    return directory;
}

std::expected<std::optional<fs::path>, std::string> find_cached_favicon(const fs::path& directory,
                                                                        std::string_view cache_key) {
    std::optional<fs::path> found;
    auto listed = list_favicon_dir(directory, [&](const fs::directory_entry& entry) {
        if (belongs_to_key(entry, cache_key)) {
            found = entry.path();
            return false;
        }
        return true;
    });
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    return found;
}

std::expected<fs::path, std::string> persist_favicon(const fs::path& directory, std::string_view cache_key,
                                                     std::string_view extension, const std::string& bytes) {
    std::vector<fs::path> stale;
    auto listed = list_favicon_dir(directory, [&](const fs::directory_entry& entry) {
        if (belongs_to_key(entry, cache_key)) {
            stale.push_back(entry.path());
        }
        return true;
    });
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    for (const auto& path : stale) {
        std::error_code error;
        fs::remove(path, error);
        if (error) {
            return std::unexpected(
                fmt::format("Failed to remove stale favicon cache '{}': {}", path.string(), error.message()));
        }
    }
    // A temporary name of its own for every write, so overlapping fetches of one key never share one;
    // created exclusively, so nothing already there (a link included) is written through.
    static std::atomic<std::uint64_t> write_counter{0};
    const fs::path temporary =
        directory / fmt::format("{}.{}.{}.tmp", cache_key, ::getpid(), write_counter.fetch_add(1));
    const fs::path final_path = directory / fmt::format("{}.{}", cache_key, extension);
    {
        utils::UniqueFd file(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file.valid()) {
            return std::unexpected(fmt::format("Failed to write favicon temp file '{}': {}",
                                               temporary.string(),
                                               std::error_code(errno, std::generic_category()).message()));
        }
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                const auto message = std::error_code(errno, std::generic_category()).message();
                file.reset();
                std::error_code ignored;
                fs::remove(temporary, ignored);
                return std::unexpected(
                    fmt::format("Failed to write favicon temp file '{}': {}", temporary.string(), message));
            }
            written += static_cast<std::size_t>(n);
        }
        if (file.close() != 0) {
            const auto message = std::error_code(errno, std::generic_category()).message();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return std::unexpected(
                fmt::format("Failed to write favicon temp file '{}': {}", temporary.string(), message));
        }
    }
    std::error_code error;
    fs::rename(temporary, final_path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(fmt::format("Failed to move favicon temp file '{}' to '{}': {}",
                                           temporary.string(), final_path.string(), error.message()));
    }
    return final_path;
}

bool is_failure_cached(const std::string& cache_key) {
    auto& cache = favicon_failure_cache();
    const std::lock_guard lock(cache.mutex);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(cache.expiries, [now](const auto& entry) { return entry.second <= now; });
    return cache.expiries.contains(cache_key);
}

void mark_failure_cache(const std::string& cache_key) {
    auto& cache = favicon_failure_cache();
    const std::lock_guard lock(cache.mutex);
    cache.expiries.insert_or_assign(cache_key, std::chrono::steady_clock::now() + kFaviconFailureMemory);
}

void clear_failure_cache(const std::string& cache_key) {
    auto& cache = favicon_failure_cache();
    const std::lock_guard lock(cache.mutex);
    cache.expiries.erase(cache_key);
}

asio::awaitable<std::expected<std::optional<std::string>, std::string>> get_domain_favicon(
    std::string domain_or_url) {
    auto work = [domain_or_url = std::move(domain_or_url)] { return run_domain_favicon(domain_or_url); };
    auto outcome =
        co_await utils::run_blocking(std::move(work), std::chrono::seconds{30}, outgoing_transfer_pool());
    if (!outcome) {
        co_return std::unexpected(fmt::format("Failed to fetch favicon: {}", outcome.error().message));
    }
    co_return std::move(*outcome);
}

}  // namespace kestrow::commands::outgoing
