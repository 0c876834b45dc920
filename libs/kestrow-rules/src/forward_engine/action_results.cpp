#include <fmt/format.h>

#include "kestrow/rules/forward_engine/forward_action_result.hpp"
#include "kestrow/rules/forward_engine/terminal_action.hpp"
#include "kestrow/utils/json_debug.hpp"
#include "kestrow/utils/redact.hpp"

namespace kestrow::rules::forward_engine {

namespace {

using forward_config::RejectModeConfig;

std::string headers_text(const std::optional<std::map<std::string, std::string>>& headers) {
    if (!headers) {
        return "None";
    }
    std::map<std::string, std::string> shown;
    for (const auto& [name, value] : *headers) {
        shown.emplace(name, utils::redact_header_value(name, value));
    }
    return fmt::format("Some({})", utils::to_debug_text(shown));
}

template <class T>
std::string opt(const std::optional<T>& value) {
    return utils::to_debug_text(value);
}

}  // namespace

std::string_view ForwardActionResult::label() const {
    static constexpr std::string_view kLabels[] = {"forward_to_url", "map_local",        "return_content",
                                                   "forward_reject", "forward_throttle", "forward_continue"};
    return kLabels[kind.index()];
}

std::string debug_text(const ForwardActionResult& result) {
    using R = ForwardActionResult;
    if (const auto* f = std::get_if<R::ForwardToUrl>(&result.kind)) {
        return fmt::format("ForwardToUrl {{ url: {}, follow_redirects: {}, timeout_ms: {}, protocol: {} }}",
                           utils::debug_quote(f->url), f->follow_redirects, f->timeout_ms, opt(f->protocol));
    }
    if (const auto* m = std::get_if<R::MapLocal>(&result.kind)) {
        return fmt::format(
            "MapLocal {{ file_path: {}, content_type: {}, status_code: {}, missing_status_code: {}, headers: "
            "{} }}",
            utils::debug_quote(m->file_path), opt(m->content_type), m->status_code,
            opt(m->missing_status_code), headers_text(m->headers));
    }
    if (const auto* c = std::get_if<R::ReturnContent>(&result.kind)) {
        return fmt::format("ReturnContent {{ content: {}, content_type: {}, status_code: {}, headers: {} }}",
                           utils::debug_quote(c->content), opt(c->content_type), c->status_code,
                           headers_text(c->headers));
    }
    if (const auto* r = std::get_if<R::Reject>(&result.kind)) {
        return fmt::format("Reject {{ status_code: {}, body: {}, mode: {} }}", r->status_code, opt(r->body),
                           utils::to_debug_text(r->mode));
    }
    if (const auto* t = std::get_if<R::Throttle>(&result.kind)) {
        return fmt::format("Throttle {{ config: {} }}", rules::debug_text(t->config));
    }
    return "Continue";
}

std::string_view debug_name(RuleResponseSource source) {
    return source == RuleResponseSource::Local ? "Local" : "Remote";
}

std::string_view terminal_action_label(const TerminalAction& action) {
    if (const auto* forward = std::get_if<TerminalAction::Forward>(&action.kind)) {
        return forward->result.label();
    }
    if (const auto* reject = std::get_if<TerminalAction::Reject>(&action.kind)) {
        if (const auto* result = std::get_if<ForwardActionResult::Reject>(&reject->result.kind)) {
            return result->mode == RejectModeConfig::NetworkError ? "reject_network_error"
                                                                  : "reject_response";
        }
        return "reject";
    }
    if (std::holds_alternative<TerminalAction::Offline>(action.kind)) {
        return "offline";
    }
    if (std::holds_alternative<TerminalAction::Breakpoint>(action.kind)) {
        return "breakpoint";
    }
    return "continue";
}

std::string debug_text(const TerminalAction& action) {
    if (const auto* forward = std::get_if<TerminalAction::Forward>(&action.kind)) {
        return fmt::format("Forward({})", debug_text(forward->result));
    }
    if (const auto* reject = std::get_if<TerminalAction::Reject>(&action.kind)) {
        return fmt::format("Reject({})", debug_text(reject->result));
    }
    if (std::holds_alternative<TerminalAction::Offline>(action.kind)) {
        return "Offline";
    }
    if (std::holds_alternative<TerminalAction::Breakpoint>(action.kind)) {
        return "Breakpoint";
    }
    return "Continue";
}

std::string debug_text(const std::optional<TerminalAction>& action) {
    return action ? fmt::format("Some({})", debug_text(*action)) : std::string("None");
}

}  // namespace kestrow::rules::forward_engine
