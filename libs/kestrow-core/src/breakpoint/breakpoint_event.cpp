#include "kestrow/core/breakpoint/breakpoint_event.hpp"

#include <fmt/format.h>

namespace kestrow::core::breakpoint {
namespace {

template <class W>
void write_event(W& out, const BreakpointEvent& event) {
    out.begin_object();
    out.key("type");
    out.string(event.kind_name());
    out.key("data");
    std::visit([&out](const auto& data) { utils::write_json(out, data); }, event.value);
    out.end_object();
}

}  // namespace

std::string_view BreakpointEvent::kind_name() const {
    switch (value.index()) {
        case 0:
            return "Hit";
        case 1:
            return "Skipped";
        default:
            return "Resolved";
    }
}

void json_write(utils::JsonTextWriter& out, const BreakpointEvent& event) {
    write_event(out, event);
}

void json_write(utils::JsonValueBuilder& out, const BreakpointEvent& event) {
    write_event(out, event);
}

std::string diagnostic_text(const BreakpointEvent& event) {
    std::string data;
    std::visit([&data](const auto& record) { utils::append_json_text(data, record); }, event.value);
    return fmt::format("{}({})", event.kind_name(), data);
}

}  // namespace kestrow::core::breakpoint
