#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <future>
#include <numeric>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "kestrow/commands/event_relays.hpp"
#include "kestrow/commands/router_factory.hpp"
#include "kestrow/core/config_store/config_store.hpp"
#include "kestrow/core/layer/hooks/session_hooks_handler.hpp"
#include "kestrow/core/layer/hooks/session_persistence.hpp"
#include "kestrow/metrics/metrics.hpp"
#include "kestrow/platform/instance_lock.hpp"
#include "kestrow/test_support/ports.hpp"
#include "kestrow/test_support/temp_dir.hpp"
#include "router/command_call.hpp"
#include "router_test_support.hpp"
#include "router_with_state.hpp"

namespace kestrow::commands::unwritable_values {

// A value whose writer fails, standing for one the JSON writer cannot represent.
struct Unwritable {};
[[noreturn]] void json_write(utils::JsonTextWriter&, const Unwritable&) {
    throw std::runtime_error("cannot write");
}
[[noreturn]] void json_write(utils::JsonValueBuilder&, const Unwritable&) {
    throw std::runtime_error("cannot write");
}

}  // namespace kestrow::commands::unwritable_values

namespace kestrow::commands {
namespace {

namespace asio = boost::asio;
using testing::error_of;
using ::testing::HasSubstr;
using testing::invoke;
using testing::RouterWithoutState;
using testing::RouterWithState;
using ::testing::StartsWith;
using testing::value_of;

utils::Json parse(std::string_view text) {
    return utils::Json::parse(text);
}

// --- the failure table --------------------------------------------------------------------------

struct FailureRow {
    const char* what;
    bool with_state;
    const char* command;
    const char* payload;  // nullptr: a raw byte payload
    const char* answer;   // the whole error text, or its start when `prefix_only`
    bool prefix_only = false;
    const char* also_contains = "";
};

constexpr FailureRow kFailureRows[] = {
    {"raw bytes for a JSON parameter", false, "validate_domain_pattern", nullptr,
     "invalid args `pattern` for command `validate_domain_pattern`: command validate_domain_pattern expected "
     "a "
     "value for key pattern but the IPC call used a bytes payload"},
    {"raw bytes for a channel parameter", true, "subscribe_session_events", nullptr,
     "invalid args `onEvent` for command `subscribe_session_events`: command subscribe_session_events "
     "expected a "
     "value for key onEvent but the IPC call used a bytes payload"},
    {"required key absent (snake case key given)", true, "get_session_detail", R"({"session_id":"x"})",
     "invalid args `sessionId` for command `get_session_detail`: command get_session_detail missing required "
     "key "
     "sessionId"},
    {"only the first missing parameter is reported", true, "update_session", "{}",
     "invalid args `sessionId` for command `update_session`: command update_session missing required key "
     "sessionId"},
    {"member of the wrong type", false, "validate_domain_pattern", R"({"pattern":5})",
     "invalid args `pattern` for command `validate_domain_pattern`: invalid type: ", true},
    {"bytes given as a text", false, "decompress_content", R"({"body":"abc","encoding":"gzip"})",
     "invalid args `body` for command `decompress_content`: invalid type: ", true},
    {"a byte above 255", false, "decompress_content", R"({"body":[1,256],"encoding":"gzip"})",
     "invalid args `body` for command `decompress_content`: invalid value: ", true, "256"},
    {"a typed body argument of the wrong shape", true, "start_proxy", R"({"config":"fast"})",
     "invalid args `config` for command `start_proxy`: invalid type: ", true},
    {"a channel token given as a number", true, "subscribe_session_events", R"({"onEvent":7})",
     "invalid args `onEvent` for command `subscribe_session_events`: invalid type: ", true},
    {"state not registered", false, "get_config", "{}",
     "state not managed for field `state` on command `get_config`. You must call `.manage()` before using "
     "this "
     "command"},
    {"state not registered for a subscription", false, "subscribe_session_events",
     R"({"onEvent":"__CHANNEL__:1"})",
     "state not managed for field `state` on command `subscribe_session_events`. You must call `.manage()` "
     "before "
     "using this command"},
    {"malformed channel token", true, "subscribe_session_events", R"({"onEvent":"7"})",
     "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"},
    {"channel token without a number", true, "subscribe_breakpoint_events", R"({"onEvent":"__CHANNEL__:x"})",
     "invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format"},
    {"body error passed on unchanged", true, "resolve_breakpoint",
     R"({"decision":{"hit_id":"nope","action":"continue"}})", "Breakpoint hit not found or already resolved"},
};

void PrintTo(const FailureRow& row, std::ostream* out) {
    *out << row.command;
}

class RouterFailureTable : public ::testing::TestWithParam<FailureRow> {
  protected:
    static void SetUpTestSuite() {
        with_state_ = new RouterWithState();
        without_state_ = new RouterWithoutState();
    }
    static void TearDownTestSuite() {
        delete with_state_;
        delete without_state_;
    }
    static inline RouterWithState* with_state_ = nullptr;
    static inline RouterWithoutState* without_state_ = nullptr;
};

TEST_P(RouterFailureTable, AnswersTheRowsText) {
    const FailureRow& row = GetParam();
    CommandRouter& router = row.with_state ? *with_state_->router : *without_state_->router;
    Payload payload = row.payload == nullptr ? Payload{RawPayload{{1, 2, 3}}} : Payload{parse(row.payload)};
    const auto answer = invoke(router, row.command, std::move(payload));
    ASSERT_TRUE(answer.has_value()) << row.what;
    if (row.prefix_only) {
        EXPECT_THAT(error_of(answer), StartsWith(row.answer)) << row.what;
        EXPECT_THAT(error_of(answer), HasSubstr(row.also_contains)) << row.what;
    } else {
        EXPECT_EQ(error_of(answer), row.answer) << row.what;
    }
}

std::string failure_row_name(const ::testing::TestParamInfo<FailureRow>& info) {
    std::string name;
    bool upper = true;
    for (const char* c = info.param.what; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
            name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c);
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, RouterFailureTable, ::testing::ValuesIn(kFailureRows), failure_row_name);

TEST(CommandRouter, NameThatDiffersOnlyInCaseIsNotFound) {
    RouterWithoutState fixture;
    auto log = std::make_shared<testing::AnswerLog>();
    Invocation invocation{"Start_proxy", utils::Json::object(), nullptr, log->responder()};
    EXPECT_FALSE(fixture.router->dispatch(invocation));
    EXPECT_EQ(command_not_found_message(invocation.command), "Command Start_proxy not found");
    EXPECT_EQ(log->count(), 0u);
    // The invocation is left to the caller.
    EXPECT_TRUE(static_cast<bool>(invocation.respond));
}

TEST(CommandRouter, ValueThatCannotBeWrittenBecomesAJsonError) {
    EXPECT_EQ(std::get<1>(json_answer(unwritable_values::Unwritable{})), "JSON error: cannot write");
    EXPECT_EQ(std::get<0>(json_answer(std::uint16_t{8800})), utils::Json(8800));
}

TEST(CommandRouter, CommandsWithoutStateRunAfterAFailedStart) {
    RouterWithoutState fixture;
    EXPECT_EQ(value_of(invoke(*fixture.router, "validate_domain_pattern", parse(R"({"pattern":"*.a.com"})"))),
              parse(R"({"pattern":"*.a.com","pattern_type":"wildcard"})"));
    EXPECT_TRUE(
        value_of(invoke(*fixture.router, "get_lan_ip", utils::Json::object())).value_or(0).is_string());
    EXPECT_EQ(value_of(invoke(*fixture.router, "confirm_exit", RawPayload{{0xff}})), utils::Json(nullptr));
    EXPECT_EQ(fixture.app->exit_codes, std::vector<int>{0});
}

// A quit entry asks the windows; it never ends the program by itself.
TEST(CommandRouter, RequestExitAsksTheWindowsWithoutExiting) {
    RouterWithoutState fixture;
    EXPECT_EQ(value_of(invoke(*fixture.router, "request_exit", utils::Json::object())), utils::Json(nullptr));
    EXPECT_EQ(fixture.app->events, std::vector<std::string>{"app-exit-requested"});
    EXPECT_TRUE(fixture.app->exit_codes.empty());
}

TEST(CommandRouter, InlineCommandAnswersBeforeDispatchReturns) {
    RouterWithoutState fixture;
    testing::AnswerLog log;
    Invocation invocation{"decompress_content", parse(R"({"body":[104,105],"encoding":"gzip"})"), nullptr,
                          log.responder()};
    ASSERT_TRUE(fixture.router->dispatch(invocation));
    EXPECT_EQ(log.count(), 1u);
}

TEST(CommandRouter, CommandWithOnlyInjectedParametersIgnoresThePayload) {
    RouterWithState fixture;
    for (Payload payload :
         {Payload{RawPayload{{1}}}, Payload{parse("[1,2]")}, Payload{parse(R"({"x":1})")}}) {
        const auto config = value_of(invoke(*fixture.router, "get_config", std::move(payload)));
        ASSERT_TRUE(config.has_value());
        EXPECT_EQ(config->at("port"), fixture.port);
    }
    const auto metrics = value_of(invoke(*fixture.router, "get_metrics", RawPayload{{1}}));
    ASSERT_TRUE(metrics.has_value());
    EXPECT_EQ(metrics->at("total_connections"), 0);
}

TEST(CommandRouter, UnknownMembersAreIgnored) {
    RouterWithState fixture;
    EXPECT_EQ(
        error_of(invoke(*fixture.router, "get_session_detail", parse(R"({"sessionId":"a","extra":1})"))),
        "Failed to get session: Session store is not available");
}

TEST(CommandRouter, StartProxyWithoutAConfigurationServesTheCurrentOneAndStopsTwice) {
    RouterWithState fixture;
    for (const char* payload : {"{}", R"({"config":null})"}) {
        EXPECT_EQ(value_of(invoke(*fixture.router, "start_proxy", parse(payload))), utils::Json(fixture.port))
            << payload;
        EXPECT_EQ(value_of(invoke(*fixture.router, "get_proxy_running", utils::Json::object())),
                  utils::Json(true));
        EXPECT_EQ(value_of(invoke(*fixture.router, "stop_proxy", utils::Json::object())),
                  utils::Json(nullptr));
        EXPECT_EQ(value_of(invoke(*fixture.router, "stop_proxy", utils::Json::object())),
                  utils::Json(nullptr));
        EXPECT_EQ(value_of(invoke(*fixture.router, "get_proxy_running", utils::Json::object())),
                  utils::Json(false));
    }
}

TEST(CommandRouter, StartProxyWithAConfigurationServesAndStoresIt) {
    RouterWithState fixture;
    auto config = value_of(invoke(*fixture.router, "get_config", utils::Json::object())).value();
    const auto other_port = test_support::free_port_run(10);
    config["port"] = other_port;
    utils::Json payload = utils::Json::object();
    payload["config"] = config;
    EXPECT_EQ(value_of(invoke(*fixture.router, "start_proxy", payload)), utils::Json(other_port));
    EXPECT_EQ(value_of(invoke(*fixture.router, "get_config", utils::Json::object()))->at("port"), other_port);
}

TEST(CommandRouter, PausedFlagIsSetAndReadBack) {
    RouterWithState fixture;
    EXPECT_EQ(value_of(invoke(*fixture.router, "set_proxy_paused", parse(R"({"paused":true})"))),
              utils::Json(true));
    EXPECT_EQ(value_of(invoke(*fixture.router, "get_proxy_paused", utils::Json::object())),
              utils::Json(true));
    EXPECT_EQ(value_of(invoke(*fixture.router, "set_proxy_paused", parse(R"({"paused":false})"))),
              utils::Json(false));
}

TEST(CommandRouter, BreakpointLimitIsFiveUntilChangedAndZeroFallsBackToThree) {
    RouterWithState fixture;
    EXPECT_EQ(value_of(invoke(*fixture.router, "get_breakpoint_runtime_config", utils::Json::object())),
              parse(R"({"max_pending":5})"));
    EXPECT_EQ(value_of(invoke(*fixture.router, "update_breakpoint_runtime_config",
                              parse(R"({"config":{"max_pending":0}})"))),
              utils::Json(nullptr));
    EXPECT_EQ(value_of(invoke(*fixture.router, "get_breakpoint_runtime_config", utils::Json::object())),
              parse(R"({"max_pending":3})"));
    EXPECT_EQ(value_of(invoke(*fixture.router, "get_pending_breakpoint_hits", utils::Json::object())),
              utils::Json::array());
}

TEST(CommandRouter, EveryInvocationIsAnsweredExactlyOnce) {
    RouterWithState fixture;
    std::vector<std::shared_ptr<testing::AnswerLog>> logs;
    for (const auto& desc : command_registry()) {
        auto log = std::make_shared<testing::AnswerLog>();
        Invocation invocation{std::string(desc.name), parse(R"({"sessionId":1})"),
                              std::make_shared<testing::RecordingWindow>(), log->responder()};
        if (desc.name == "confirm_exit" || desc.name == "start_proxy" || desc.name == "restart_proxy") {
            continue;
        }
        ASSERT_TRUE(fixture.router->dispatch(invocation)) << desc.name;
        logs.push_back(log);
    }
    for (const auto& log : logs) {
        log->wait_first();
    }
    // A final round trip through the runtime lets any stray second answer show.
    (void)invoke(*fixture.router, "get_config", utils::Json::object());
    for (const auto& log : logs) {
        EXPECT_EQ(log->count(), 1u);
    }
}

// --- subscriptions and relays -------------------------------------------------------------------

core::SessionEvent data_event(std::uint64_t n) {
    return core::SessionEvent{core::events::DataTransferred{"s", n, n, n}};
}

void send_data_events(core::SessionEventSender& events, std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t n = first; n <= last; ++n) {
        events.send(data_event(n));
    }
}

TEST(EventSubscriptions, SessionEventsStreamInOrderOnEveryChannel) {
    RouterWithState fixture;
    auto window = std::make_shared<testing::RecordingWindow>();
    for (const char* token : {R"({"onEvent":"__CHANNEL__:4"})", R"({"onEvent":"__CHANNEL__:5"})"}) {
        EXPECT_EQ(value_of(invoke(*fixture.router, "subscribe_session_events", parse(token), window)),
                  utils::Json(nullptr));
    }
    ASSERT_EQ(window->channel_count(), 2u);
    EXPECT_EQ(window->channels[0].first, 4u);
    EXPECT_EQ(window->channels[1].first, 5u);
    for (std::uint64_t n = 1; n <= 3; ++n) {
        fixture.state->session_event_sender.send(data_event(n));
    }
    for (std::size_t c = 0; c < 2; ++c) {
        const auto values = window->channel(c)->wait_for(3);
        ASSERT_EQ(values.size(), 3u);
        for (std::uint64_t n = 1; n <= 3; ++n) {
            EXPECT_EQ(values[n - 1], utils::to_json_value(data_event(n)));
        }
    }
}

TEST(EventSubscriptions, SystemProxyAndBreakpointSubscriptionsStream) {
    RouterWithState fixture;
    auto window = std::make_shared<testing::RecordingWindow>();
    ASSERT_EQ(value_of(invoke(*fixture.router, "subscribe_system_proxy_events",
                              parse(R"({"onEvent":"__CHANNEL__:1"})"), window)),
              utils::Json(nullptr));
    platform::SystemProxyStatus status;
    status.enabled = true;
    status.host = "127.0.0.1";
    status.port = 8800;
    fixture.state->system_proxy_sender.send(status);
    EXPECT_EQ(window->channel(0)->wait_for(1).at(0), platform::to_json(status));

    ASSERT_EQ(value_of(invoke(*fixture.router, "update_breakpoint_runtime_config",
                              parse(R"({"config":{"max_pending":1}})"))),
              utils::Json(nullptr));
    ASSERT_EQ(value_of(invoke(*fixture.router, "subscribe_breakpoint_events",
                              parse(R"({"onEvent":"__CHANNEL__:2"})"), window)),
              utils::Json(nullptr));
    // The stop waits for a decision, so it runs on a runtime of its own.
    core::breakpoint::BreakpointPlanRuntime plan;
    plan.rule_id = "r";
    auto manager = fixture.state->breakpoint_manager;
    testing::TestRuntime waits;
    asio::co_spawn(waits.io(), manager->wait(plan, std::nullopt, std::nullopt), asio::detached);
    const auto hit = window->channel(1)->wait_for(1).at(0);
    EXPECT_EQ(hit.at("type"), "Hit");
    utils::Json decision = utils::Json::object();
    decision["decision"] = {{"hit_id", hit.at("data").at("hit_id")}, {"action", "abort"}};
    EXPECT_EQ(value_of(invoke(*fixture.router, "resolve_breakpoint", decision)), utils::Json(nullptr));
    EXPECT_EQ(window->channel(1)->wait_for(2).at(1).at("type"), "Resolved");
}

// The session-event relay from a receiver of `events` to `channel`, running until `stop()` or the
// end of the test: the channel closes, and one more value wakes the relay to see it gone.
class RunningSessionRelay {
  public:
    RunningSessionRelay(testing::TestRuntime& runtime, core::SessionEventSender& events,
                        core::SessionEventSender::Receiver receiver,
                        std::shared_ptr<testing::RecordingChannel> channel)
        : events_(events), channel_(std::move(channel)) {
        asio::co_spawn(runtime.io(), relay_session_events(std::move(receiver), channel_),
                       [this](std::exception_ptr) { ended_.set_value(); });
    }
    RunningSessionRelay(const RunningSessionRelay&) = delete;
    RunningSessionRelay& operator=(const RunningSessionRelay&) = delete;
    ~RunningSessionRelay() { stop(); }

    void stop() {
        if (stopped_) {
            return;
        }
        stopped_ = true;
        channel_->close();
        events_.send(data_event(0));
        ended_.get_future().get();
    }

  private:
    core::SessionEventSender& events_;
    std::shared_ptr<testing::RecordingChannel> channel_;
    std::promise<void> ended_;
    bool stopped_ = false;
};

TEST(EventRelays, ALaggingReceiverLosesTheOldestValuesSaysHowManyAndGoesOnUntilTheChannelCloses) {
    testing::TestRuntime runtime;
    core::SessionEventSender events(4);
    auto receiver = events.subscribe();
    send_data_events(events, 1, 10);
    auto channel = std::make_shared<testing::RecordingChannel>();
    RunningSessionRelay relay(runtime, events, std::move(receiver), channel);
    auto values = channel->wait_for(4);
    ASSERT_EQ(values.size(), 4u);
    for (std::uint64_t n = 7; n <= 10; ++n) {
        EXPECT_EQ(values[n - 7], utils::to_json_value(data_event(n)));
    }
    // The window is told of the six it never got, so that it reads them from storage.
    EXPECT_EQ(channel->gaps(), std::vector<std::uint64_t>{6});
    events.send(data_event(11));
    EXPECT_EQ(channel->wait_for(5).at(4), utils::to_json_value(data_event(11)));
    relay.stop();
    EXPECT_EQ(events.receiver_count(), 0u);
    EXPECT_EQ(channel->values().size(), 5u);
}

TEST(EventRelays, AWindowThatIsBehindHasItsEventsCountedLostWithoutEncodingThem) {
    testing::TestRuntime runtime;
    core::SessionEventSender events(64);
    auto channel = std::make_shared<testing::RecordingChannel>();
    channel->set_dropping(true);
    RunningSessionRelay relay(runtime, events, events.subscribe(), channel);
    const auto encodings_before = core::PublishedSessionEvent::encodings();
    send_data_events(events, 1, 3);
    const auto lost = [&channel] {
        const auto gaps = channel->gaps();
        return std::accumulate(gaps.begin(), gaps.end(), std::uint64_t{0});
    };
    for (int spins = 0; lost() < 3 && spins < 5000; ++spins) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    channel->set_dropping(false);
    events.send(data_event(4));
    EXPECT_EQ(channel->wait_for(1), std::vector<utils::Json>{utils::to_json_value(data_event(4))});
    // Values dropped in one turn of the relay are told as one gap.
    EXPECT_EQ(lost(), 3u);
    EXPECT_EQ(core::PublishedSessionEvent::encodings() - encodings_before, 1u);
}

TEST(EventRelays, ValuesOfOneTurnReachTheWindowInOrderAroundTheGapOfThoseItDropped) {
    testing::TestRuntime runtime;
    core::SessionEventSender events(64);
    auto receiver = events.subscribe();
    // Sent before the relay starts, so one turn takes all four; the window drops the second.
    send_data_events(events, 1, 4);
    auto channel = std::make_shared<testing::RecordingChannel>();
    channel->set_drops({false, true, false, false});
    RunningSessionRelay relay(runtime, events, std::move(receiver), channel);
    channel->wait_for(3);
    const auto text = [](std::uint64_t n) { return utils::to_json_value(data_event(n)).dump(); };
    EXPECT_EQ(channel->sequence(), (std::vector<std::string>{text(1), "gap 1", text(3), text(4)}));
}

// The broadcast lets go of a value once newer ones take its place, while the relay is still handing
// the value's text to the window; the relay holds it until the window has it.
TEST(EventRelays, ValuesOfATurnOutliveTheBroadcastUntilTheWindowHasThem) {
    testing::TestRuntime runtime;
    core::SessionEventSender events(4);
    auto receiver = events.subscribe();
    send_data_events(events, 1, 4);
    auto channel = std::make_shared<testing::RecordingChannel>();
    std::atomic<bool> overwritten = false;
    channel->before_texts([&] {
        if (!overwritten.exchange(true)) {
            send_data_events(events, 5, 8);
        }
    });
    RunningSessionRelay relay(runtime, events, std::move(receiver), channel);
    const auto values = channel->wait_for(4);
    for (std::uint64_t n = 1; n <= 4; ++n) {
        EXPECT_EQ(values[n - 1], utils::to_json_value(data_event(n)));
    }
}

TEST(EventRelays, RelayEndsWhenTheBroadcastCloses) {
    testing::TestRuntime runtime;
    utils::Broadcast<platform::SystemProxyStatus> statuses(2);
    auto channel = std::make_shared<testing::RecordingChannel>();
    std::promise<void> ended;
    asio::co_spawn(runtime.io(), relay_system_proxy_events(statuses.subscribe(), channel),
                   [&ended](std::exception_ptr) { ended.set_value(); });
    statuses.send(platform::SystemProxyStatus{});
    statuses.close();
    ended.get_future().get();
    EXPECT_EQ(channel->values().size(), 1u);
}

}  // namespace
}  // namespace kestrow::commands
