#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrow/rules/forward_engine/match_captures.hpp"
#include "kestrow/utils/http_error.hpp"

// Reuse of what a rule's match captured: template variables ($1, $2, ... by position, $name by
// template placeholder) in forward targets and local paths, and the carrying over of the path
// pattern's captures to a target URL or into a local directory.
namespace kestrow::rules::forward_engine {

// The error text of a local path that would leave its directory.
inline constexpr std::string_view kPathClimbsOutError = "非法路径: 包含上级目录";

// Replaces every "$" + name (a letter or "_", then word characters) or "$" + digits. All-ASCII digits
// index `ordered` from 1 (0 or past the end give the empty text); anything else looks up `named`
// (case-sensitive; empty when absent). Replacements are not searched again; a "$" before anything
// else stays.
std::string apply_template_vars(std::string_view text, const MatchCaptures& captures);

// The same for a forward target URL, with each inserted capture percent-encoded for where it lands:
// in the scheme or authority everything but letters, digits and "-._~"; in the path the characters a
// path may not hold (the "/" separators stay); in the query or fragment also "&", "=", "+" and "#".
// A capture can therefore never change a literal host, add a port or user information, or start a
// query. Existing "%" escapes are kept.
std::string apply_template_vars_to_url(std::string_view target, const MatchCaptures& captures);

// Appends the path captures, joined with "/", to the URL's path (its trailing "/" dropped first); the
// URL parser encodes what a path may not hold. Query and fragment stay. A text that is no URL gets
// "/" + suffix appended. Empty or all-slash captures leave the URL unchanged.
std::string append_path_captures_to_url(std::string_view url, const std::vector<std::string>& path_captures);

// The file inside `directory` that the path captures (joined with "/"), or else the request path,
// name. A ".." component fails with InvalidHttpRequest("非法路径: 包含上级目录"). Joined as written: no
// percent-decoding, "." components and repeated separators kept.
utils::Result<std::string> build_directory_file_path_from_captures(
    std::string_view directory, std::string_view request_path, const std::vector<std::string>& path_captures);

// Keeps a local path that template variables filled in (`filled`, from `path_template`) inside the
// literal directory that the template names before its first variable: the part after that
// directory may hold no ".." component, a template that starts with a variable may not become
// absolute, and the canonical path (symbolic links resolved) must stay under the canonical directory.
// A template without variables is returned unchanged. Refusal is InvalidHttpRequest with
// kPathClimbsOutError.
utils::Result<std::string> confine_filled_path(std::string_view path_template, std::string filled);

}  // namespace kestrow::rules::forward_engine
