#pragma once

#include "kestrow/protocols/engines/http1/header_map.hpp"
#include "kestrow/protocols/engines/http1/http1_response.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Header editing that ignores the case of names, conversion between header maps and ordered lists,
// and the body-framing normalisation of responses.
namespace kestrow::protocols::http1 {

// Removes every entry whose name equals `name` ignoring case.
void remove_header_case_insensitive(HeaderMap& headers, std::string_view name);

// Removes as above, then inserts `name` as given with `value`.
void set_header_value(HeaderMap& headers, std::string_view name, std::string value);

// Moves the value of the first entry named like `old_name` to `new_name` (replacing every entry
// already named like `new_name`); no match, no change.
void rename_header_case_insensitive(HeaderMap& headers, std::string_view old_name, std::string_view new_name);

// Sets Content-Type (when given) and Content-Length to the body length.
void sync_body_headers(HeaderMap& headers, std::uint64_t body_length,
                       const std::optional<std::string>& content_type = std::nullopt);

// Inserts or merges one response field (Cookie joined by ", " like any list field).
void insert_header_merge(HeaderMap& headers, std::string name, std::string value);

// Map entries as an ordered list, in map order.
std::vector<HeaderField> hashmap_to_header_entries(const HeaderMap& headers);

// A map from an ordered list: entries whose trimmed name is empty are dropped; a later entry
// replaces an earlier one of the byte-equal name.
HeaderMap header_entries_to_hashmap_last_wins(const std::vector<HeaderField>& entries);

// The response's map entries, then one "Set-Cookie" entry per value of its Set-Cookie list.
std::vector<HeaderField> response_headers_to_entries(const Http1Response& response);

// A map and a Set-Cookie list from an ordered list (entries named set-cookie go to the list).
std::pair<HeaderMap, std::vector<std::string>> split_response_headers(
    const std::vector<HeaderField>& entries);

// Every Set-Cookie value a response carries: its list first, then the lines of any set-cookie map
// entry, each trimmed, empty ones left out.
std::vector<std::string> collect_response_set_cookies(const Http1Response& response);

// Brings Transfer-Encoding and Content-Length in line with a buffered body.
void normalize_http1_body_headers(Http1Response& response);

// Named removals of framing fields.
void remove_transfer_encoding_header(HeaderMap& headers);
void remove_content_length_header(HeaderMap& headers);
void remove_body_framing_headers(HeaderMap& headers);

}  // namespace kestrow::protocols::http1
