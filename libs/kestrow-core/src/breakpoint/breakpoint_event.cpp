#include "kestrow/core/breakpoint/breakpoint_event.hpp"

#include <array>

#include <fmt/format.h>

#include "kestrow/utils/json_describe.hpp"
#include "kestrow/utils/redact.hpp"

namespace kestrow::core::breakpoint {
namespace {

constexpr std::array<std::string_view, 3> kBreakpointEventKinds = {"Hit", "Skipped", "Resolved"};

template <class W>
void write_event(W& out, const BreakpointEvent& event) {
    out.begin_object();
    out.key("type");
    out.string(event.kind_name());
    out.key("data");
    std::visit([&out](const auto& data) { utils::write_json(out, data); }, event.value);
    out.end_object();
}

// Log lines never carry credentials: header values of the paused message and user information in
// its URL are masked; the interface still receives them unchanged through json_write.
void redact_headers(std::vector<HeaderEntry>& headers) {
    for (HeaderEntry& entry : headers) {
        entry.value = utils::redact_header_value(entry.name, entry.value);
    }
}

BreakpointHitEvent redacted(BreakpointHitEvent hit) {
    if (hit.request) {
        hit.request->url = utils::redact_url_userinfo(hit.request->url);
        redact_headers(hit.request->headers);
    }
    if (hit.response) {
        redact_headers(hit.response->headers);
    }
    if (hit.redirect_context) {
        hit.redirect_context->source_url = utils::redact_url_userinfo(hit.redirect_context->source_url);
        hit.redirect_context->location = utils::redact_url_userinfo(hit.redirect_context->location);
    }
    return hit;
}

}  // namespace

std::string_view BreakpointEvent::kind_name() const {
    return kBreakpointEventKinds[value.index()];
}

void json_write(utils::JsonTextWriter& out, const BreakpointEvent& event) {
    write_event(out, event);
}

void json_write(utils::JsonValueBuilder& out, const BreakpointEvent& event) {
    write_event(out, event);
}

utils::JsonShape json_describe(std::type_identity<BreakpointEvent>, utils::JsonSchema& schema) {
    return utils::named_shape(
        schema, "BreakpointEvent",
        utils::describe_type_and_data<decltype(BreakpointEvent::value)>(schema, kBreakpointEventKinds));
}

std::string diagnostic_text(const BreakpointEvent& event) {
    std::string data;
    if (const auto* hit = std::get_if<BreakpointHitEvent>(&event.value)) {
        utils::append_json_text(data, redacted(*hit));
    } else {
        std::visit([&data](const auto& record) { utils::append_json_text(data, record); }, event.value);
    }
    return fmt::format("{}({})", event.kind_name(), data);
}

}  // namespace kestrow::core::breakpoint
