#include <gtest/gtest.h>

#include <variant>

#include "bodies/connection_views.hpp"
#include "bodies/session_detail.hpp"
#include "kestrow/commands/command_registry.hpp"
#include "kestrow/commands/record_schema.hpp"
#include "kestrow/commands/typescript_bindings.hpp"
#include "kestrow/core/breakpoint/breakpoint_event.hpp"
#include "kestrow/core/session_event.hpp"
#include "kestrow/core/session_list_response.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::commands {
namespace {

std::string departures_text(const utils::Json& value, std::string_view name) {
    const auto& schema = command_record_schema();
    std::string text;
    for (const auto& line :
         utils::json_shape_departures(value, utils::JsonShape::named(std::string(name)), schema)) {
        text += line + "\n";
    }
    return text;
}

TEST(RecordSchema, DescriptionsAgreeWithEachOther) {
    EXPECT_TRUE(command_record_schema().conflicts().empty());
}

// Every kind of session event, as its writer writes it, has exactly the described keys and types.
template <std::size_t... I>
void expect_every_session_event_kind_described(std::index_sequence<I...>) {
    (
        [] {
            const core::SessionEvent event{core::SessionEvent::Variant(std::in_place_index<I>)};
            const auto value = utils::to_json_value(event);
            EXPECT_EQ(departures_text(value, "SessionEvent"), "") << value.dump();
        }(),
        ...);
}

TEST(RecordSchema, EverySessionEventKindIsWrittenAsDescribed) {
    expect_every_session_event_kind_described(
        std::make_index_sequence<std::variant_size_v<core::SessionEvent::Variant>>{});
}

TEST(RecordSchema, FilledRecordsAreWrittenAsDescribed) {
    core::events::SessionCompleted completed;
    completed.session_id = "s1";
    completed.domain = "example.test";
    completed.request = core::RequestInfo{};
    completed.response = core::ResponseInfo{};
    completed.tls = core::TlsInfo{};
    completed.timing_detail = metrics::StageTiming{};
    completed.dns = core::DnsResult{};
    completed.proxy = core::ProxyInfo{};
    EXPECT_EQ(departures_text(utils::to_json_value(core::SessionEvent{completed}), "SessionEvent"), "");

    core::breakpoint::BreakpointEvent hit{core::breakpoint::BreakpointHitEvent{}};
    EXPECT_EQ(departures_text(utils::to_json_value(hit), "BreakpointEvent"), "");

    core::SessionListResponse page;
    page.sessions.emplace_back();
    EXPECT_EQ(departures_text(utils::to_json_value(page), "SessionListResponse"), "");

    ConnectionStats stats;
    stats.by_protocol["HTTP"] = 2;
    EXPECT_EQ(departures_text(utils::to_json_value(stats), "ConnectionStats"), "");
    EXPECT_EQ(departures_text(utils::to_json_value(SessionDetailResponse{}), "SessionDetailResponse"), "");
}

TEST(RecordSchema, AKeyTooManyOrTooFewIsReported) {
    auto value = utils::to_json_value(core::SessionEvent{core::events::DataTransferred{}});
    value["data"]["extra"] = 1;
    value["data"].erase("bytes_sent");
    const auto text = departures_text(value, "SessionEvent");
    EXPECT_NE(text.find("the key \"bytes_sent\" is missing"), std::string::npos) << text;
    EXPECT_NE(text.find("the key \"extra\" is not described"), std::string::npos) << text;
}

TEST(RecordSchema, EveryNamedTypeOfTheRegistryIsDescribedOrTypedByHand) {
    const auto text = render_typescript_bindings(command_registry(), command_record_schema());
    EXPECT_NE(text.find("export type SessionEvent =\n    | {\n        type: \"ConnectionAccepted\";\n"
                        "        data: ConnectionAccepted;\n    }"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("export interface SessionCompleted {"), std::string::npos);
    EXPECT_TRUE(is_described_record("SessionListResponse"));
    EXPECT_FALSE(is_described_record("LaunchResult"));
}

}  // namespace
}  // namespace kestrow::commands
