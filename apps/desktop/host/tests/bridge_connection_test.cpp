#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "fake_router.hpp"
#include "interface/bridge_connection.hpp"
#include "kestrow/test_support/temp_dir.hpp"
#include "kestrow/utils/json_writer.hpp"

namespace kestrow::host::interface {
namespace {

// The texts one window's socket would have sent, in order.
class Collected {
  public:
    BridgeConnection::Outbox outbox() {
        return [this](std::vector<std::string> texts, std::optional<std::uint64_t>, std::uint64_t) {
            const std::lock_guard lock(mutex_);
            for (const auto& text : texts) {
                texts_.push_back(utils::Json::parse(text));
            }
            changed_.notify_all();
        };
    }

    std::vector<utils::Json> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return texts_.size() >= count; });
        return texts_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<utils::Json> texts_;
};

class BridgeConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        services_->router = std::make_shared<testing::FakeCommandRouter>();
        services_->preferences = std::make_shared<PreferenceStore>(home_.path() / "data" / "kestrow.dat");
    }

    std::shared_ptr<BridgeConnection> open(const std::string& label, Collected& collected) {
        auto connection = std::make_shared<BridgeConnection>(label, services_, collected.outbox());
        connection->open();
        return connection;
    }

    test_support::TempDir home_;
    std::shared_ptr<BridgeServices> services_ = std::make_shared<BridgeServices>();
};

struct CallCase {
    const char* name;
    const char* message;
    const char* answer;
};

class BridgeCallTest : public BridgeConnectionTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(BridgeCallTest, AnswersOnceWithTheCallsId) {
    Collected collected;
    auto connection = open("main", collected);
    connection->on_message(GetParam().message);
    const auto texts = collected.wait_for(1);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], utils::Json::parse(GetParam().answer));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BridgeCallTest,
    ::testing::Values(
        CallCase{"inline", R"({"id":1,"cmd":"echo","args":{"a":[1,2]}})", R"({"id":1,"ok":{"a":[1,2]}})"},
        CallCase{"task", R"({"id":"x","cmd":"echo_later","args":{"b":true}})",
                 R"({"id":"x","ok":{"b":true}})"},
        CallCase{"no_args", R"({"id":2,"cmd":"echo"})", R"({"id":2,"ok":{}})"},
        CallCase{"error", R"({"id":3,"cmd":"fail","args":{}})", R"({"id":3,"err":"it failed"})"},
        CallCase{"unknown", R"({"id":4,"cmd":"Echo","args":{}})",
                 R"({"id":4,"err":"Command Echo not found"})"},
        CallCase{"label", R"({"id":5,"cmd":"whoami"})", R"({"id":5,"ok":"main"})"},
        CallCase{"not_json", R"(not json)",
                 R"({"id":null,"err":"Invalid bridge message: not a JSON object"})"},
        CallCase{"no_cmd", R"({"id":6})", R"({"id":6,"err":"Invalid bridge message: `cmd` must be a text"})"},
        CallCase{"plugin_denied_command", R"({"id":7,"cmd":"plugin:window|set_shadow","args":{}})",
                 R"({"id":7,"err":"plugin:window|set_shadow not allowed for window 'main'"})"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(BridgeConnectionTest, SecondAnswerOfACommandIsDropped) {
    Collected collected;
    auto connection = open("main", collected);
    connection->on_message(R"({"id":1,"cmd":"twice"})");
    connection->on_message(R"({"id":2,"cmd":"echo","args":1})");
    const auto texts = collected.wait_for(2);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], utils::Json::parse(R"({"id":1,"ok":"first"})"));
    EXPECT_EQ(texts[1], utils::Json::parse(R"({"id":2,"ok":1})"));
}

TEST_F(BridgeConnectionTest, ChannelValuesArriveInOrderBeforeTheAnswer) {
    Collected collected;
    auto connection = open("main", collected);
    connection->on_message(R"({"id":9,"cmd":"subscribe","args":{"onEvent":"__CHANNEL__:7","count":50}})");
    const auto texts = collected.wait_for(51);
    ASSERT_EQ(texts.size(), 51u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(texts[static_cast<std::size_t>(i)], (utils::Json{{"chan", 7}, {"value", i}}));
    }
    EXPECT_EQ(texts[50], utils::Json::parse(R"({"id":9,"ok":null})"));
}

TEST_F(BridgeConnectionTest, AnswerGivenAsTextIsSentAsTheSameMessageAsItsValue) {
    std::vector<std::string> raw;
    std::mutex raw_mutex;
    auto connection = std::make_shared<BridgeConnection>(
        "main", services_, [&](std::vector<std::string> texts, std::optional<std::uint64_t>, std::uint64_t) {
            const std::lock_guard lock(raw_mutex);
            for (auto& text : texts) {
                raw.push_back(std::move(text));
            }
        });
    connection->open();
    const std::string args = R"({"url":"http://\u00e9.test/\"q\"","n":[1,null,-2],"empty":{}})";
    connection->on_message(R"({"id":{"k":"v"},"cmd":"echo","args":)" + args + "}");
    connection->on_message(R"({"id":{"k":"v"},"cmd":"echo_text","args":)" + args + "}");
    const std::lock_guard lock(raw_mutex);
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0], raw[1]);
    connection->close();
}

TEST_F(BridgeConnectionTest, ChannelOfAClosedWindowReportsClosed) {
    Collected collected;
    auto connection = open("main", collected);
    class KeepChannel final : public commands::CommandRouter {
      public:
        bool dispatch(commands::Invocation& invocation) override {
            channel = invocation.window->bind_channel(1);
            invocation.respond(utils::Json());
            return true;
        }
        std::shared_ptr<commands::Channel> channel;
    };
    auto router = std::make_shared<KeepChannel>();
    services_->router = router;
    connection->on_message(R"({"id":1,"cmd":"anything"})");
    ASSERT_TRUE(router->channel);
    EXPECT_TRUE(router->channel->is_open());
    connection->close();
    EXPECT_FALSE(router->channel->is_open());
    EXPECT_FALSE(router->channel->send(utils::Json(1)));
}

TEST_F(BridgeConnectionTest, ChannelTextIsSentAsTheSameMessageAsItsValueAndAGapAsTheStreamsLoss) {
    std::vector<std::string> raw;
    std::vector<std::pair<std::optional<std::uint64_t>, std::uint64_t>> losses;
    // How many texts each call of the outbox brought.
    std::vector<std::size_t> calls;
    std::mutex raw_mutex;
    auto connection = std::make_shared<BridgeConnection>(
        "main", services_,
        [&](std::vector<std::string> texts, std::optional<std::uint64_t> channel, std::uint64_t lost) {
            const std::lock_guard lock(raw_mutex);
            if (lost > 0) {
                losses.emplace_back(channel, lost);
                return;
            }
            calls.push_back(texts.size());
            for (auto& text : texts) {
                raw.push_back(std::move(text));
            }
        });
    connection->open();
    class KeepChannel final : public commands::CommandRouter {
      public:
        bool dispatch(commands::Invocation& invocation) override {
            channel = invocation.window->bind_channel(42);
            return true;
        }
        std::shared_ptr<commands::Channel> channel;
    };
    auto router = std::make_shared<KeepChannel>();
    services_->router = router;
    connection->on_message(R"({"id":1,"cmd":"subscribe"})");
    ASSERT_TRUE(router->channel);

    const auto value =
        utils::Json::parse(R"({"type":"SessionStarted","data":{"url":"http://é.test/\"q\"","n":[1,null]}})");
    ASSERT_TRUE(router->channel->send(value));
    ASSERT_TRUE(router->channel->send_json_text(utils::dump_compact(value)));
    std::unique_lock lock(raw_mutex);
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0], raw[1]);
    EXPECT_EQ(utils::Json::parse(raw[1]), (utils::Json{{"chan", 42}, {"value", value}}));
    lock.unlock();
    // Several texts at once reach the outbox together, each as its own message, in order.
    const std::string first = utils::dump_compact(value);
    const std::string second = "[2]";
    const std::string_view both[] = {first, second};
    ASSERT_TRUE(router->channel->send_json_texts(both));
    EXPECT_TRUE(router->channel->send_gap(9));
    lock.lock();
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_EQ(raw[2], raw[0]);
    EXPECT_EQ(raw[3], R"({"chan":42,"value":[2]})");
    EXPECT_EQ(calls, (std::vector<std::size_t>{1, 1, 2}));
    EXPECT_EQ(losses, (std::vector<std::pair<std::optional<std::uint64_t>, std::uint64_t>>{{42, 9}}));
    connection->close();
    EXPECT_FALSE(router->channel->send_json_text("1"));
}

TEST_F(BridgeConnectionTest, EventsReachEveryWindowAndAddressedOnesOnlyTheirLabel) {
    Collected main_texts;
    Collected settings_texts;
    auto main = open("main", main_texts);
    auto settings = open("settings", settings_texts);
    settings->on_message(
        R"({"id":1,"cmd":"plugin:event|emit","args":{"event":"preferences:updated","payload":{"label":"settings"}}})");
    main->on_message(
        R"({"id":2,"cmd":"plugin:event|emit_to","args":{"target":"settings","event":"settings-initial","payload":3}})");
    const auto at_main = main_texts.wait_for(2);
    const auto at_settings = settings_texts.wait_for(3);
    ASSERT_EQ(at_main.size(), 2u);
    EXPECT_EQ(at_main[0],
              utils::Json::parse(R"({"event":"preferences:updated","payload":{"label":"settings"}})"));
    EXPECT_EQ(at_main[1], utils::Json::parse(R"({"id":2,"ok":null})"));
    ASSERT_EQ(at_settings.size(), 3u);
    EXPECT_EQ(at_settings[0],
              utils::Json::parse(R"({"event":"preferences:updated","payload":{"label":"settings"}})"));
    EXPECT_EQ(at_settings[1], utils::Json::parse(R"({"id":1,"ok":null})"));
    EXPECT_EQ(at_settings[2], utils::Json::parse(R"({"event":"settings-initial","payload":3})"));
}

TEST_F(BridgeConnectionTest, PreferenceStoreCallsWriteTheFile) {
    Collected collected;
    auto connection = open("settings", collected);
    connection->on_message(
        R"({"id":1,"cmd":"plugin:store|set","args":{"key":"appearance.theme","value":"dark"}})");
    connection->on_message(R"({"id":2,"cmd":"plugin:store|save"})");
    connection->on_message(R"({"id":3,"cmd":"plugin:store|get","args":{"key":"appearance.theme"}})");
    connection->on_message(R"({"id":4,"cmd":"plugin:store|get","args":{"key":"missing"}})");
    const auto texts = collected.wait_for(4);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], utils::Json::parse(R"({"id":3,"ok":"dark"})"));
    EXPECT_EQ(texts[3], utils::Json::parse(R"({"id":4,"ok":null})"));
    PreferenceStore reread(home_.path() / "data" / "kestrow.dat");
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.get("appearance.theme"), utils::Json("dark"));
}

}  // namespace
}  // namespace kestrow::host::interface
