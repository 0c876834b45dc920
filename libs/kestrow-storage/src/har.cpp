#include "kestrow/storage/har.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <utility>

namespace kestrow::storage {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::pair<std::uint16_t, std::string_view>, 57> kReasonPhrases{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

void put_optional(Json& object, const char* key, const std::optional<std::string>& value) {
    if (value)
        object[key] = *value;
}

Json headers_json(const std::vector<HarHeader>& headers) {
    Json out = Json::array();
    for (const auto& header : headers)
        out.push_back(Json{{"name", header.name}, {"value", header.value}});
    return out;
}

Json request_json(const HarRequest& r) {
    Json query = Json::array();
    for (const auto& param : r.query_string)
        query.push_back(Json{{"name", param.name}, {"value", param.value}});
    Json out = Json::object();
    out["method"] = r.method;
    out["url"] = r.url;
    out["httpVersion"] = r.http_version;
    out["cookies"] = Json::array();
    out["headers"] = headers_json(r.headers);
    out["queryString"] = std::move(query);
    out["headersSize"] = r.headers_size;
    out["bodySize"] = r.body_size;
    put_optional(out, "comment", r.comment);
    return out;
}

Json response_json(const HarResponse& r) {
    Json content = Json::object();
    content["size"] = r.content.size;
    content["mimeType"] = r.content.mime_type;
    put_optional(content, "text", r.content.text);
    put_optional(content, "encoding", r.content.encoding);
    put_optional(content, "comment", r.content.comment);
    Json out = Json::object();
    out["status"] = r.status;
    out["statusText"] = r.status_text;
    out["httpVersion"] = r.http_version;
    out["cookies"] = Json::array();
    out["headers"] = headers_json(r.headers);
    out["content"] = std::move(content);
    out["redirectURL"] = r.redirect_url;
    out["headersSize"] = r.headers_size;
    out["bodySize"] = r.body_size;
    put_optional(out, "comment", r.comment);
    return out;
}

Json entry_json(const HarEntry& e) {
    Json timings = Json::object();
    timings["dns"] = e.timings.dns;
    timings["connect"] = e.timings.connect;
    timings["ssl"] = e.timings.ssl;
    timings["send"] = e.timings.send;
    timings["wait"] = e.timings.wait;
    timings["receive"] = e.timings.receive;
    timings["blocked"] = e.timings.blocked;
    put_optional(timings, "comment", e.timings.comment);
    Json out = Json::object();
    out["startedDateTime"] = e.started_date_time;
    out["time"] = e.time;
    out["request"] = request_json(e.request);
    out["response"] = response_json(e.response);
    out["cache"] = Json::object();
    out["timings"] = std::move(timings);
    put_optional(out, "serverIPAddress", e.server_ip_address);
    put_optional(out, "connection", e.connection);
    put_optional(out, "comment", e.comment);
    return out;
}

std::vector<HarHeader> har_headers(const core::HeaderMap& headers) {
    std::vector<HarHeader> out;
    out.reserve(headers.size());
    for (const auto& [name, value] : headers)
        out.push_back(HarHeader{name, value});
    return out;
}

}  // namespace

Har::Har() : log_{"1.2", HarCreator{"Kestrow", "1.0.0"}, {}} {}

std::string Har::to_json() const {
    std::string text = har_text_head(log_);
    for (std::size_t i = 0; i < log_.entries.size(); ++i)
        text += har_text_entry(log_.entries[i], i == 0);
    text += har_text_tail(!log_.entries.empty());
    return text;
}

// The pieces reproduce nlohmann's two-space layout of {"log": {"version", "creator", "entries"}}:
// an entry sits three levels deep, so each line of its own layout moves six spaces in. Strings
// never hold a raw line break (they are escaped), so splitting at '\n' is safe. Invalid UTF-8 in
// stored texts is replaced rather than failing the whole export.
std::string har_text_head(const HarLog& log) {
    const Json creator{{"name", log.creator.name}, {"version", log.creator.version}};
    std::string text = "{\n  \"log\": {\n    \"version\": ";
    text += Json(log.version).dump(-1, ' ', false, Json::error_handler_t::replace);
    text += ",\n    \"creator\": ";
    const std::string creator_text = creator.dump(2, ' ', false, Json::error_handler_t::replace);
    for (const char c : creator_text) {
        text += c;
        if (c == '\n')
            text += "    ";
    }
    text += ",\n    \"entries\": [";
    return text;
}

std::string har_text_entry(const HarEntry& entry, bool first) {
    const std::string entry_text = entry_json(entry).dump(2, ' ', false, Json::error_handler_t::replace);
    std::string text = first ? "\n      " : ",\n      ";
    text.reserve(text.size() + entry_text.size() * 2);
    for (const char c : entry_text) {
        text += c;
        if (c == '\n')
            text += "      ";
    }
    return text;
}

std::string har_text_tail(bool has_entries) {
    return has_entries ? "\n    ]\n  }\n}" : "]\n  }\n}";
}

std::string_view status_code_to_text(std::uint16_t code) {
    for (const auto& [known, text] : kReasonPhrases) {
        if (known == code)
            return text;
    }
    return "Unknown";
}

std::vector<HarQueryParam> parse_query_string(std::string_view url) {
    std::vector<HarQueryParam> out;
    const auto question = url.find('?');
    if (question == std::string_view::npos)
        return out;
    std::string_view rest = url.substr(question + 1);
    for (;;) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            out.push_back(HarQueryParam{std::string(piece), ""});
        } else {
            out.push_back(HarQueryParam{std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1))});
        }
        if (amp == std::string_view::npos)
            break;
        rest = rest.substr(amp + 1);
    }
    return out;
}

std::string har_date_time(std::uint64_t ms) {
    using namespace std::chrono;
    const std::uint64_t seconds = ms / 1000;
    // Dates past year 9999 do not fit the format; they read as the epoch.
    constexpr std::uint64_t kLastSecond = 253402300799;  // 9999-12-31T23:59:59
    const sys_seconds point{
        std::chrono::seconds(seconds > kLastSecond ? 0 : static_cast<std::int64_t>(seconds))};
    const auto day = floor<days>(point);
    const year_month_day date{day};
    const hh_mm_ss time{point - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

HarEntry session_to_har_entry(const core::Session& session) {
    const std::string version =
        session.protocol == "http2" || session.protocol == "HTTP/2" ? "HTTP/2" : "HTTP/1.1";
    HarEntry entry;
    entry.started_date_time = har_date_time(session.created_at);
    entry.time = static_cast<double>(session.timing.total_ms);

    entry.request.method = session.method;
    entry.request.url = session.url;
    entry.request.http_version = version;
    entry.request.headers = har_headers(session.request_headers);
    entry.request.query_string = parse_query_string(session.url);

    entry.response.status = session.status_code;
    entry.response.status_text = std::string(status_code_to_text(session.status_code));
    entry.response.http_version = version;
    entry.response.headers = har_headers(session.response_headers);
    // Only these two spellings of the name are looked up.
    std::string mime = "application/octet-stream";
    if (const auto it = session.response_headers.find("content-type"); it != session.response_headers.end()) {
        mime = it->second;
    } else if (const auto upper = session.response_headers.find("Content-Type");
               upper != session.response_headers.end()) {
        mime = upper->second;
    }
    entry.response.content.mime_type = std::move(mime);
    entry.response.content.comment = "Body content not included. Use get_session_body to retrieve.";

    entry.timings.dns = static_cast<double>(session.timing.dns_ms);
    entry.timings.connect = static_cast<double>(session.timing.tcp_ms);
    entry.timings.ssl = static_cast<double>(session.timing.tls_ms);
    entry.timings.wait = static_cast<double>(session.timing.ttfb_ms);
    entry.timings.receive = static_cast<double>(session.timing.download_ms);
    entry.connection = session.connection_id;
    return entry;
}

}  // namespace kestrow::storage
