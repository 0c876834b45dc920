#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/core/session.hpp"

namespace kestrow::storage {

// An HTTP Archive (version 1.2) of stored sessions. Bodies are never embedded: each entry
// points the reader to the body command instead. Members are written in the order declared
// here. Optional members without a value are left out, as HAR 1.2 wants (a null is not a valid
// value for them); the required "cookies" lists are always written, empty.

struct HarHeader {
    std::string name;
    std::string value;
};

struct HarQueryParam {
    std::string name;
    std::string value;
};

struct HarRequest {
    std::string method;
    std::string url;
    std::string http_version;
    std::vector<HarHeader> headers;
    std::vector<HarQueryParam> query_string;
    std::int64_t headers_size{-1};
    std::int64_t body_size{-1};
    std::optional<std::string> comment;
};

struct HarContent {
    std::int64_t size{-1};
    std::string mime_type;
    std::optional<std::string> text;
    std::optional<std::string> encoding;
    std::optional<std::string> comment;
};

struct HarResponse {
    std::uint16_t status{0};
    std::string status_text;
    std::string http_version;
    std::vector<HarHeader> headers;
    HarContent content;
    std::string redirect_url;
    std::int64_t headers_size{-1};
    std::int64_t body_size{-1};
    std::optional<std::string> comment;
};

struct HarTimings {
    double dns{0};
    double connect{0};
    double ssl{0};
    double send{0};
    double wait{0};
    double receive{0};
    double blocked{0};
    std::optional<std::string> comment;
};

struct HarEntry {
    std::string started_date_time;
    double time{0};
    HarRequest request;
    HarResponse response;
    HarTimings timings;
    std::optional<std::string> server_ip_address;
    std::optional<std::string> connection;
    std::optional<std::string> comment;
};

struct HarCreator {
    std::string name;
    std::string version;
};

struct HarLog {
    std::string version;
    HarCreator creator;
    std::vector<HarEntry> entries;
};

class Har {
  public:
    // Version "1.2", creator "Kestrow" "1.0.0", no entries.
    Har();

    void add_entry(HarEntry entry) { log_.entries.push_back(std::move(entry)); }
    const HarLog& log() const { return log_; }

    // The whole document as {"log": …}: two spaces per level, one space after each colon,
    // no newline at the end. Numbers of floating-point members always carry a fraction (0.0).
    std::string to_json() const;

  private:
    HarLog log_;
};

// The text of a HAR document written piece by piece, so that a long export never holds all of its
// entries: the head, then each entry (the first with `first`), then the tail. The pieces put
// together are exactly Har::to_json of the same entries.
std::string har_text_head(const HarLog& log);
std::string har_text_entry(const HarEntry& entry, bool first);
std::string har_text_tail(bool has_entries);

// One entry for a stored session (no bodies).
HarEntry session_to_har_entry(const core::Session& session);
// The reason phrase of a status code; "Unknown" for codes outside the fixed table.
std::string_view status_code_to_text(std::uint16_t code);
// The pieces after the first "?" split at every "&" (empty pieces kept), each at its first
// "="; nothing is percent-decoded.
std::vector<HarQueryParam> parse_query_string(std::string_view url);
// Whole seconds of `ms` as "YYYY-MM-DDTHH:MM:SS+00:00".
std::string har_date_time(std::uint64_t ms);

}  // namespace kestrow::storage
