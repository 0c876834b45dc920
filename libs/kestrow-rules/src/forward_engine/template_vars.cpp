#include "kestrow/rules/forward_engine/template_vars.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

#include "kestrow/utils/url.hpp"

namespace kestrow::rules::forward_engine {

namespace {

// "$" then a name (a letter or "_" first, then word characters in the Unicode sense) or digits.
const RE2& variable_pattern() {
    static const RE2 pattern(R"(\$([a-zA-Z_][\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}]*|\p{Nd}+))");
    return pattern;
}

struct Variable {
    std::size_t begin;  // position of the "$"
    std::size_t end;    // one past the key
    std::string_view key;
};

// Every variable of the text, left to right, without overlaps.
std::vector<Variable> find_variables(std::string_view text) {
    std::vector<Variable> out;
    const RE2& re = variable_pattern();
    const re2::StringPiece input(text.data(), text.size());
    std::size_t pos = 0;
    re2::StringPiece groups[2];
    while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
        const auto begin = static_cast<std::size_t>(groups[0].data() - text.data());
        const auto end = begin + groups[0].size();
        out.push_back(Variable{begin, end, std::string_view(groups[1].data(), groups[1].size())});
        pos = end;
    }
    return out;
}

std::string value_of(std::string_view key, const MatchCaptures& captures) {
    const bool ascii_digits =
        !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (ascii_digits) {
        std::uint64_t n = 0;
        const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), n);
        if (error == std::errc() && end == key.data() + key.size()) {
            if (n >= 1 && n <= captures.ordered.size()) {
                return captures.ordered[static_cast<std::size_t>(n - 1)];
            }
            return {};
        }
    }
    const auto named = captures.named.find(std::string(key));
    return named == captures.named.end() ? std::string() : named->second;
}

using Encoder = std::function<std::string(std::size_t position, const std::string& value)>;

std::string substitute(std::string_view text, const MatchCaptures& captures, const Encoder& encode) {
    const auto variables = find_variables(text);
    if (variables.empty()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const auto& variable : variables) {
        out.append(text.substr(copied, variable.begin - copied));
        const std::string value = value_of(variable.key, captures);
        out += encode ? encode(variable.begin, value) : value;
        copied = variable.end;
    }
    out.append(text.substr(copied));
    return out;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Characters a path segment may not carry as they are (the "/" separators stay).
bool needs_path_escape(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
           c == '{' || c == '}' || c == '\\' || c == '|' || c == '^' || c == '[' || c == ']';
}

// In a query or fragment a capture must stay one value: no new parameter, no fragment.
bool needs_query_escape(unsigned char c) {
    return needs_path_escape(c) || c == '&' || c == '=' || c == '+' || c == '\'' || c == ';';
}

std::string percent_encode(std::string_view value, bool (*needs_escape)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (needs_escape(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

bool needs_authority_escape(unsigned char c) {
    return !is_unreserved(c);
}

std::string strip_leading_slashes(std::string_view text) {
    const auto first = text.find_first_not_of('/');
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

utils::HttpError climbs_out() {
    return utils::HttpError::InvalidHttpRequest(std::string(kPathClimbsOutError));
}

// Whether `path` is `base` or lies below it (both canonical).
bool is_within(const std::filesystem::path& base, const std::filesystem::path& path) {
    const auto relative = path.lexically_relative(base);
    return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

}  // namespace

std::string apply_template_vars(std::string_view text, const MatchCaptures& captures) {
    return substitute(text, captures, nullptr);
}

std::string apply_template_vars_to_url(std::string_view target, const MatchCaptures& captures) {
    // Where the authority stands in the template decides how each capture is encoded; the template's
    // own literal delimiters mark the parts, so a capture cannot move them.
    std::size_t authority_begin = std::string_view::npos;
    if (const auto scheme_end = target.find("://"); scheme_end != std::string_view::npos) {
        authority_begin = scheme_end + 3;
    } else if (target.starts_with("//")) {
        authority_begin = 2;
    } else if (!target.starts_with("/")) {
        authority_begin = 0;
    }
    const std::size_t search_from = authority_begin == std::string_view::npos ? 0 : authority_begin;
    const std::size_t authority_end = std::min(target.find_first_of("/?#", search_from), target.size());
    const std::size_t query_begin = std::min(target.find_first_of("?#", authority_end), target.size());
    return substitute(target, captures, [&](std::size_t position, const std::string& value) {
        if (position < authority_end) {
            return percent_encode(value, needs_authority_escape);
        }
        if (position >= query_begin) {
            return percent_encode(value, needs_query_escape);
        }
        return percent_encode(value, needs_path_escape);
    });
}

std::string append_path_captures_to_url(std::string_view url, const std::vector<std::string>& path_captures) {
    if (path_captures.empty()) {
        return std::string(url);
    }
    const std::string suffix = strip_leading_slashes(join(path_captures, "/"));
    if (suffix.empty()) {
        return std::string(url);
    }
    const auto parsed = utils::Url::parse(url);
    if (!parsed) {
        std::string_view base = url;
        while (!base.empty() && base.back() == '/') {
            base.remove_suffix(1);
        }
        return fmt::format("{}/{}", base, suffix);
    }
    std::string_view path = parsed->path();
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    // Rebuild the URL around the new path; "?" and "#" inside the path must not start a query or a
    // fragment, so they are encoded before the parser sees the text.
    std::string new_path = fmt::format("{}/{}", path, suffix);
    std::string rebuilt = parsed->scheme() + ":";
    if (parsed->has_host()) {
        rebuilt += "//";
        if (!parsed->username().empty() || !parsed->password().empty()) {
            rebuilt += parsed->username();
            if (!parsed->password().empty()) {
                rebuilt += ":" + parsed->password();
            }
            rebuilt += "@";
        }
        rebuilt += parsed->host();
        if (parsed->port()) {
            rebuilt += fmt::format(":{}", *parsed->port());
        }
        if (!new_path.starts_with('/')) {
            new_path = fmt::format("/{}", new_path);
        }
    }
    rebuilt += percent_encode(new_path, [](unsigned char c) { return c == '?' || c == '#'; });
    if (parsed->query()) {
        rebuilt += "?" + *parsed->query();
    }
    if (parsed->fragment()) {
        rebuilt += "#" + *parsed->fragment();
    }
    const auto reparsed = utils::Url::parse(rebuilt);
    return reparsed ? reparsed->serialize() : rebuilt;
}

utils::Result<std::string> build_directory_file_path_from_captures(
    std::string_view directory, std::string_view request_path,
    const std::vector<std::string>& path_captures) {
    std::string relative =
        path_captures.empty() ? strip_leading_slashes(request_path) : join(path_captures, "/");
    relative = strip_leading_slashes(relative);
    if (relative.empty()) {
        return std::string(directory);
    }
    for (const auto& component : std::filesystem::path(relative)) {
        if (component == "..") {
            return std::unexpected(climbs_out());
        }
    }
    std::string joined(directory);
    if (!joined.empty() && !joined.ends_with('/')) {
        joined += '/';
    }
    joined += relative;
    return joined;
}

utils::Result<std::string> confine_filled_path(std::string_view path_template, std::string filled) {
    const auto variables = find_variables(path_template);
    if (variables.empty()) {
        return filled;
    }
    const std::string_view head = path_template.substr(0, variables.front().begin);
    const auto last_slash = head.rfind('/');
    const std::string prefix =
        last_slash == std::string_view::npos ? std::string() : std::string(head.substr(0, last_slash + 1));
    if (!filled.starts_with(prefix)) {
        return std::unexpected(climbs_out());
    }
    const std::string_view rest = std::string_view(filled).substr(prefix.size());
    if (prefix.empty() && filled.starts_with('/')) {
        return std::unexpected(climbs_out());
    }
    for (const auto& component : std::filesystem::path(rest)) {
        if (component == "..") {
            return std::unexpected(climbs_out());
        }
    }
    std::error_code error;
    const std::filesystem::path base =
        prefix.empty() ? std::filesystem::current_path(error) : std::filesystem::path(prefix);
    if (error) {
        return std::unexpected(climbs_out());
    }
    const auto canonical_base = std::filesystem::weakly_canonical(base, error);
    if (error) {
        return std::unexpected(climbs_out());
    }
    const auto canonical_path = std::filesystem::weakly_canonical(base / std::filesystem::path(rest), error);
    if (error || !is_within(canonical_base, canonical_path)) {
        return std::unexpected(climbs_out());
    }
    return filled;
}

}  // namespace kestrow::rules::forward_engine
