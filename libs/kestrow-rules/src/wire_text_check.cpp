#include "kestrow/rules/forward_config/wire_text_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestrow/utils/overloaded.hpp"

namespace kestrow::rules::forward_config {
namespace {

// The text as it can be shown on one line: CR, LF and NUL written as escapes.
std::string wire_text_shown(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out;
}

// One text of a rule that goes into a message head, and what it is for the error text. A header
// name must moreover be a token: anything else (a space, a colon, nothing at all) makes a field line
// that no peer reads as the header meant.
struct WireText {
    std::string what;
    std::string_view text;
    bool header_name{false};
};

WireText wire_header_name(std::string_view name) {
    return {"header name", name, true};
}

void add_wire_entries(std::vector<WireText>& out, const std::vector<ModifyHeaderEntryConfig>& entries) {
    for (const auto& entry : entries) {
        out.push_back(wire_header_name(entry.key));
        out.push_back({fmt::format("value of header {}", wire_text_shown(entry.key)), entry.value});
    }
}

// Only the new name is sent; the old one is looked up, as the names of removed headers are.
void add_wire_renames(std::vector<WireText>& out, const std::vector<RenameHeaderEntryConfig>& entries) {
    for (const auto& entry : entries)
        out.push_back(wire_header_name(entry.new_key));
}

void add_optional_wire_text(std::vector<WireText>& out, std::string what,
                            const std::optional<std::string>& text) {
    if (text)
        out.push_back({std::move(what), *text});
}

void add_request_wire_texts(std::vector<WireText>& out, const ModifyRequestOperationConfig& operation) {
    namespace op = modify_request_operation;
    std::visit(
        utils::Overloaded{
            [&](const op::RewriteRequestTarget& o) { add_optional_wire_text(out, "method", o.method); },
            [&](const op::SetRequestHeaders& o) { add_wire_entries(out, o.entries); },
            [&](const op::RenameRequestHeaders& o) { add_wire_renames(out, o.entries); },
            [&](const op::ReplaceRequestBody& o) {
                add_optional_wire_text(out, "content type", o.content_type);
            },
            [](const auto&) {},
        },
        operation.kind);
}

void add_response_wire_texts(std::vector<WireText>& out, const ModifyResponseOperationConfig& operation) {
    namespace op = modify_response_operation;
    std::visit(utils::Overloaded{
                   [&](const op::RewriteResponseStatus& o) {
                       add_optional_wire_text(out, "status message", o.status_message);
                   },
                   [&](const op::SetResponseHeaders& o) { add_wire_entries(out, o.entries); },
                   [&](const op::RenameResponseHeaders& o) { add_wire_renames(out, o.entries); },
                   [&](const op::ReplaceResponseBody& o) {
                       add_optional_wire_text(out, "content type", o.content_type);
                   },
                   [](const auto&) {},
               },
               operation.kind);
}

std::vector<WireText> wire_texts_of(const RuleActionConfig& action) {
    std::vector<WireText> out;
    std::visit(
        utils::Overloaded{
            [&](const RuleActionConfig::Forward& forward) {
                add_optional_wire_text(out, "content type", forward.mime_type);
                if (forward.headers) {
                    for (const auto& [name, value] : *forward.headers) {
                        out.push_back(wire_header_name(name));
                        out.push_back({fmt::format("value of header {}", wire_text_shown(name)), value});
                    }
                }
            },
            [&](const RuleActionConfig::ModifyRequest& modify) {
                for (const auto& operation : modify.operations)
                    add_request_wire_texts(out, operation);
            },
            [&](const RuleActionConfig::ModifyResponse& modify) {
                for (const auto& operation : modify.operations)
                    add_response_wire_texts(out, operation);
            },
            [](const auto&) {},
        },
        action.kind);
    return out;
}

// One status a rule gives an answer, and what it is for the error text.
struct WireStatus {
    std::string_view what;
    std::uint16_t status;
};

std::vector<WireStatus> wire_statuses_of(const RuleActionConfig& action) {
    std::vector<WireStatus> out;
    std::visit(utils::Overloaded{
                   [&](const RuleActionConfig::Forward& forward) {
                       if (forward.status_code)
                           out.push_back({"status code", *forward.status_code});
                       if (forward.missing_status_code)
                           out.push_back({"status code for a missing file", *forward.missing_status_code});
                   },
                   [&](const RuleActionConfig::Reject& reject) {
                       // A network error closes the connection: its status is never sent.
                       if (reject.mode == RejectModeConfig::Response)
                           out.push_back({"reject status", reject.status});
                   },
                   [&](const RuleActionConfig::ModifyResponse& modify) {
                       for (const auto& operation : modify.operations) {
                           const auto* rewrite =
                               std::get_if<modify_response_operation::RewriteResponseStatus>(&operation.kind);
                           if (rewrite && rewrite->status_code)
                               out.push_back({"rewritten status code", *rewrite->status_code});
                       }
                   },
                   [](const auto&) {},
               },
               action.kind);
    return out;
}

bool wire_text_breaks_line(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// RFC 9110 token characters.
bool is_wire_token(std::string_view text) {
    constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::ranges::all_of(text, [&](const char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kTokenMarks.find(c) != std::string_view::npos;
    });
}

utils::Result<void> check_wire_text(const ForwardRuleConfig& rule, const WireText& text) {
    if (wire_text_breaks_line(text.text)) {
        return std::unexpected(utils::HttpError::InvalidConfig(
            fmt::format("Rule \"{}\": the {} \"{}\" holds a line break (CR or LF) or a NUL character, "
                        "which cannot be sent in a message head",
                        rule.id, text.what, wire_text_shown(text.text))));
    }
    if (text.header_name && !is_wire_token(text.text)) {
        return std::unexpected(utils::HttpError::InvalidConfig(
            fmt::format("Rule \"{}\": the {} \"{}\" is not a valid HTTP header name (letters, digits and "
                        "!#$%&'*+-.^_`|~ only, at least one), which cannot be sent in a message head",
                        rule.id, text.what, text.text)));
    }
    return {};
}

}  // namespace

utils::Result<void> check_rule_wire_texts(const ForwardRuleConfig& rule) {
    for (const auto& action : rule.actions) {
        for (const auto& text : wire_texts_of(action)) {
            if (auto checked = check_wire_text(rule, text); !checked)
                return checked;
        }
        for (const auto& [what, status] : wire_statuses_of(action)) {
            if (status >= 100 && status <= 999)
                continue;
            return std::unexpected(utils::HttpError::InvalidConfig(
                fmt::format("Rule \"{}\": the {} {} is not a three-digit HTTP status (100 to 999), which "
                            "cannot be sent in a status line",
                            rule.id, what, status)));
        }
    }
    return {};
}

utils::Result<void> check_rules_wire_texts(std::span<const ForwardRuleConfig> rules) {
    for (const auto& rule : rules) {
        if (auto checked = check_rule_wire_texts(rule); !checked)
            return checked;
    }
    return {};
}

}  // namespace kestrow::rules::forward_config
