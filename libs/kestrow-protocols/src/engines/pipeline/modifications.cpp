#include "kestrow/protocols/engines/pipeline/modifications.hpp"
#include "kestrow/utils/overloaded.hpp"

#include "kestrow/protocols/engines/http1/header_utils.hpp"
#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_value.hpp"
#include "kestrow/utils/jsonpath.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/url.hpp"
#include "kestrow/utils/utf8.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <optional>
#include <type_traits>
#include <variant>

namespace kestrow::protocols::pipeline {
namespace {

namespace request_ops = rules::forward_config::modify_request_operation;
namespace response_ops = rules::forward_config::modify_response_operation;
namespace patch_ops = rules::forward_config::json_patch_operation;

utils::HttpError failed(std::string text) {
    return utils::HttpError::RuleActionFailed(std::move(text));
}

using utils::Overloaded;

std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

http1::Bytes to_bytes(std::string_view text) {
    return http1::Bytes(text.begin(), text.end());
}

// Length of the UTF-8 sequence that starts with `lead` (the text is known to be valid).
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if ((lead >> 5) == 0x6)
        return 2;
    if ((lead >> 4) == 0xE)
        return 3;
    return 4;
}

// ----- target rewrite -----------------------------------------------------------------------

bool is_absolute_http(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

// The URL `current` with a new path and/or query, written out in full.
std::string merge_into(const utils::Url& current, std::string_view relative) {
    std::string path = current.path();
    std::optional<std::string> query = current.query();
    if (relative.starts_with('?')) {
        while (relative.starts_with('?'))
            relative.remove_prefix(1);
        query = std::string(relative);
    } else {
        const auto mark = relative.find('?');
        path = std::string(relative.substr(0, mark));
        query = mark == std::string_view::npos ? std::nullopt
                                               : std::optional(std::string(relative.substr(mark + 1)));
    }
    std::string out = current.scheme() + "://";
    if (!current.username().empty() || !current.password().empty()) {
        out += current.username();
        if (!current.password().empty())
            out += ":" + current.password();
        out += "@";
    }
    out += current.host();
    if (current.port())
        out += ":" + std::to_string(*current.port());
    out += path;
    if (query)
        out += "?" + *query;
    if (current.fragment())
        out += "#" + *current.fragment();
    // Written out again through the parser, so the result is in its normal form.
    const auto reparsed = utils::Url::parse(out);
    return reparsed ? reparsed->serialize() : out;
}

// `reference` read against the request's absolute URL `base` (RFC 3986, section 5), in the
// parser's normal form; the reference as written when either does not parse.
std::string resolve_against(std::string_view base, std::string_view reference) {
    const auto base_url = boost::urls::parse_uri(base);
    const auto relative = boost::urls::parse_uri_reference(reference);
    if (!base_url || !relative)
        return std::string(reference);
    boost::urls::url resolved;
    if (!boost::urls::resolve(*base_url, *relative, resolved))
        return std::string(reference);
    const auto reparsed = utils::Url::parse(resolved.buffer());
    return reparsed ? reparsed->serialize() : std::string(resolved.buffer());
}

void rewrite_target(http1::Http1Request& request, const request_ops::RewriteRequestTarget& op) {
    if (op.method)
        request.method = *op.method;
    if (!op.url)
        return;
    const std::string& url = *op.url;
    std::string target = url;
    if (!is_absolute_http(url) && is_absolute_http(request.uri)) {
        if (url.starts_with('/') || url.starts_with('?')) {
            if (const auto current = utils::Url::parse(request.uri))
                target = merge_into(*current, url);
        } else {
            target = resolve_against(request.uri, url);
        }
    }
    request.uri = target;
    if (const auto parsed = utils::Url::parse(target);
        parsed && parsed->has_host() && !parsed->host().empty()) {
        std::string host = parsed->host();
        if (parsed->port())
            host += ":" + std::to_string(*parsed->port());
        http1::set_header_value(request.headers, "Host", std::move(host));
    }
    utils::logger()->debug("Modified request URI: {}", target);
}

// ----- body editors shared by both directions ------------------------------------------------

void set_headers(http1::HeaderMap& headers,
                 const std::vector<rules::forward_config::ModifyHeaderEntryConfig>& entries) {
    for (const auto& entry : entries)
        http1::set_header_value(headers, entry.key, entry.value);
}

void remove_headers(http1::HeaderMap& headers, const std::vector<std::string>& names) {
    for (const auto& name : names)
        http1::remove_header_case_insensitive(headers, name);
}

void rename_headers(http1::HeaderMap& headers,
                    const std::vector<rules::forward_config::RenameHeaderEntryConfig>& entries) {
    for (const auto& entry : entries)
        http1::rename_header_case_insensitive(headers, entry.old_key, entry.new_key);
}

template <class Op>
void replace_body(std::optional<http1::Bytes>& body, http1::HeaderMap& headers, const Op& op) {
    body = to_bytes(op.content);
    http1::sync_body_headers(headers, body->size(), op.content_type);
}

utils::Result<void> patch_body(std::optional<http1::Bytes>& body, http1::HeaderMap& headers,
                               std::span<const JsonPatchOperation> operations) {
    if (!body)
        body.emplace();
    auto patched = apply_json_patch_operations(*body, operations);
    if (!patched)
        return std::unexpected(std::move(patched.error()));
    body = std::move(*patched);
    http1::sync_body_headers(headers, body->size(), std::string("application/json"));
    return {};
}

template <class Op>
utils::Result<void> replace_text(std::optional<http1::Bytes>& body, http1::HeaderMap& headers, const Op& op) {
    if (!body)
        body.emplace();
    auto replaced = apply_text_replace(*body, op.find, op.replace, op.use_regex.value_or(false),
                                       op.replace_all.value_or(true));
    if (!replaced)
        return std::unexpected(std::move(replaced.error()));
    body = to_bytes(*replaced);
    http1::sync_body_headers(headers, body->size());
    return {};
}

// ----- text replacement ---------------------------------------------------------------------

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Appends `replace` to `out` with its group references expanded against one match.
void expand_replacement(std::string& out, std::string_view replace, const RE2& re,
                        const std::vector<re2::StringPiece>& groups) {
    const auto group_text = [&](std::string_view name) -> std::string_view {
        int index = -1;
        if (!name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
            if (name.size() <= 9)
                index = std::stoi(std::string(name));
        } else {
            const auto& named = re.NamedCapturingGroups();
            if (const auto it = named.find(std::string(name)); it != named.end())
                index = it->second;
        }
        if (index < 0 || static_cast<std::size_t>(index) >= groups.size() ||
            groups[index].data() == nullptr) {
            return {};
        }
        return {groups[index].data(), groups[index].size()};
    };
    std::size_t i = 0;
    while (i < replace.size()) {
        const char c = replace[i];
        if (c != '$' || i + 1 >= replace.size()) {
            out += c;
            ++i;
            continue;
        }
        const char next = replace[i + 1];
        if (next == '$') {
            out += '$';
            i += 2;
            continue;
        }
        if (next == '{') {
            const auto close = replace.find('}', i + 2);
            if (close == std::string_view::npos) {
                out += c;
                ++i;
                continue;
            }
            out += group_text(replace.substr(i + 2, close - i - 2));
            i = close + 1;
            continue;
        }
        std::size_t end = i + 1;
        while (end < replace.size() && is_name_char(replace[end]))
            ++end;
        if (end == i + 1) {
            // A "$" not followed by a name stays as it is.
            out += c;
            ++i;
            continue;
        }
        out += group_text(replace.substr(i + 1, end - i - 1));
        i = end;
    }
}

utils::Result<std::string> regex_replace(std::string_view text, std::string_view find,
                                         std::string_view replace, bool replace_all) {
    RE2::Options options;
    options.set_log_errors(false);
    const RE2 re(re2::StringPiece(find.data(), find.size()), options);
    if (!re.ok())
        return std::unexpected(failed("Invalid regex pattern: " + re.error()));

    std::vector<re2::StringPiece> groups(static_cast<std::size_t>(re.NumberOfCapturingGroups()) + 1);
    const re2::StringPiece input(text.data(), text.size());
    std::string out;
    std::size_t copied = 0;  // text before this is already in `out`
    std::size_t search = 0;
    std::optional<std::size_t> last_match_end;
    while (search <= text.size()) {
        if (!re.Match(input, search, text.size(), RE2::UNANCHORED, groups.data(),
                      static_cast<int>(groups.size()))) {
            break;
        }
        const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
        const auto end = start + groups[0].size();
        if (start == end && last_match_end == end) {
            // An empty match right where the previous match ended is not a new match.
            if (search >= text.size())
                break;
            search += utf8_length(static_cast<unsigned char>(text[search]));
            continue;
        }
        out.append(text.substr(copied, start - copied));
        expand_replacement(out, replace, re, groups);
        copied = end;
        last_match_end = end;
        if (!replace_all)
            break;
        if (start == end) {
            if (end >= text.size())
                break;
            search = end + utf8_length(static_cast<unsigned char>(text[end]));
        } else {
            search = end;
        }
    }
    out.append(text.substr(copied));
    return out;
}

std::string plain_replace(std::string_view text, std::string_view find, std::string_view replace,
                          bool replace_all) {
    std::string out;
    if (find.empty()) {
        // An empty pattern matches at every character boundary.
        if (!replace_all)
            return std::string(replace) + std::string(text);
        std::size_t i = 0;
        while (i < text.size()) {
            const auto n = utf8_length(static_cast<unsigned char>(text[i]));
            out += replace;
            out += text.substr(i, n);
            i += n;
        }
        out += replace;
        return out;
    }
    std::size_t from = 0;
    while (true) {
        const auto at = text.find(find, from);
        if (at == std::string_view::npos)
            break;
        out.append(text.substr(from, at - from));
        out += replace;
        from = at + find.size();
        if (!replace_all)
            break;
    }
    out.append(text.substr(from));
    return out;
}

// ----- JSON patch ---------------------------------------------------------------------------

std::string_view rename_name(std::string_view path) {
    while (path.starts_with("$."))
        path.remove_prefix(2);
    while (!path.empty() &&
           (path.front() == ' ' || path.front() == '\t' || path.front() == '\n' || path.front() == '\r')) {
        path.remove_prefix(1);
    }
    while (!path.empty() &&
           (path.back() == ' ' || path.back() == '\t' || path.back() == '\n' || path.back() == '\r')) {
        path.remove_suffix(1);
    }
    return path;
}

utils::Result<void> rename_member(utils::Json& document, const patch_ops::Rename& op) {
    const auto from = rename_name(op.from);
    const auto to = rename_name(op.to);
    if (from.empty() || to.empty())
        return std::unexpected(failed("Rename JSON path cannot be empty"));
    if (!document.is_object()) {
        return std::unexpected(failed("Rename currently only supports top-level JSON object fields"));
    }
    const auto it = document.find(std::string(from));
    if (it == document.end())
        return {};
    utils::Json value = std::move(*it);
    utils::swap_remove_member(document, from);
    document[std::string(to)] = std::move(value);
    return {};
}

}  // namespace

utils::Result<std::string> apply_text_replace(std::span<const std::uint8_t> body, std::string_view find,
                                              std::string_view replace, bool use_regex, bool replace_all) {
    if (const auto valid = utils::check_utf8(body); !valid) {
        return std::unexpected(failed("Body is not valid UTF-8: " + valid.error().to_string()));
    }
    const auto text = text_of(body);
    if (use_regex)
        return regex_replace(text, find, replace, replace_all);
    return plain_replace(text, find, replace, replace_all);
}

utils::Result<http1::Bytes> apply_json_patch_operations(std::span<const std::uint8_t> body,
                                                        std::span<const JsonPatchOperation> operations) {
    if (const auto valid = utils::check_utf8(body); !valid) {
        return std::unexpected(failed("Body is not valid UTF-8: " + valid.error().to_string()));
    }
    utils::Json document = utils::Json::object();
    if (!body.empty()) {
        auto parsed = utils::parse_json(text_of(body));
        if (!parsed)
            return std::unexpected(failed("Body is not valid JSON: " + parsed.error().message));
        document = std::move(*parsed);
    }
    for (const auto& operation : operations) {
        auto step = std::visit(Overloaded{
                                   [&](const patch_ops::Set& op) -> utils::Result<void> {
                                       auto done = utils::jsonpath_set(document, op.path, op.value);
                                       if (!done)
                                           return std::unexpected(failed(done.error().message()));
                                       return {};
                                   },
                                   [&](const patch_ops::Remove& op) -> utils::Result<void> {
                                       auto done = utils::jsonpath_remove(document, op.path);
                                       if (!done)
                                           return std::unexpected(failed(done.error().message()));
                                       return {};
                                   },
                                   [&](const patch_ops::Rename& op) { return rename_member(document, op); },
                               },
                               operation.kind);
        if (!step)
            return std::unexpected(std::move(step.error()));
    }
    return to_bytes(utils::dump_compact(document));
}

utils::Result<void> apply_request_modifications(http1::Http1Request& request,
                                                std::span<const ModifyRequestOperation> operations) {
    for (const auto& operation : operations) {
        auto step = std::visit(Overloaded{
                                   [&](const request_ops::RewriteRequestTarget& op) -> utils::Result<void> {
                                       rewrite_target(request, op);
                                       return {};
                                   },
                                   [&](const request_ops::SetRequestHeaders& op) -> utils::Result<void> {
                                       set_headers(request.headers, op.entries);
                                       return {};
                                   },
                                   [&](const request_ops::RemoveRequestHeaders& op) -> utils::Result<void> {
                                       remove_headers(request.headers, op.keys);
                                       return {};
                                   },
                                   [&](const request_ops::RenameRequestHeaders& op) -> utils::Result<void> {
                                       rename_headers(request.headers, op.entries);
                                       return {};
                                   },
                                   [&](const request_ops::ReplaceRequestBody& op) -> utils::Result<void> {
                                       replace_body(request.body, request.headers, op);
                                       return {};
                                   },
                                   [&](const request_ops::PatchJsonRequestBody& op) {
                                       return patch_body(request.body, request.headers, op.operations);
                                   },
                                   [&](const request_ops::TextReplaceRequestBody& op) {
                                       return replace_text(request.body, request.headers, op);
                                   },
                               },
                               operation.kind);
        if (!step)
            return step;
    }
    return {};
}

utils::Result<void> apply_response_modifications(http1::Http1Response& response,
                                                 std::span<const ModifyResponseOperation> operations,
                                                 const http1::HeaderMap* extra_headers) {
    for (const auto& operation : operations) {
        auto step = std::visit(Overloaded{
                                   [&](const response_ops::RewriteResponseStatus& op) -> utils::Result<void> {
                                       // No client can take a status of other than three digits:
                                       // such a rewrite leaves the status as it was.
                                       if (op.status_code && *op.status_code >= 100 && *op.status_code <= 999)
                                           response.status = *op.status_code;
                                       if (op.status_message)
                                           response.reason = *op.status_message;
                                       return {};
                                   },
                                   [&](const response_ops::SetResponseHeaders& op) -> utils::Result<void> {
                                       set_headers(response.headers, op.entries);
                                       return {};
                                   },
                                   [&](const response_ops::RemoveResponseHeaders& op) -> utils::Result<void> {
                                       remove_headers(response.headers, op.keys);
                                       return {};
                                   },
                                   [&](const response_ops::RenameResponseHeaders& op) -> utils::Result<void> {
                                       rename_headers(response.headers, op.entries);
                                       return {};
                                   },
                                   [&](const response_ops::ReplaceResponseBody& op) -> utils::Result<void> {
                                       replace_body(response.body, response.headers, op);
                                       return {};
                                   },
                                   [&](const response_ops::PatchJsonResponseBody& op) {
                                       return patch_body(response.body, response.headers, op.operations);
                                   },
                                   [&](const response_ops::TextReplaceResponseBody& op) {
                                       return replace_text(response.body, response.headers, op);
                                   },
                               },
                               operation.kind);
        if (!step)
            return step;
    }
    if (extra_headers != nullptr) {
        for (const auto& field : *extra_headers)
            http1::set_header_value(response.headers, field.name, field.value);
    }
    return {};
}

}  // namespace kestrow::protocols::pipeline
