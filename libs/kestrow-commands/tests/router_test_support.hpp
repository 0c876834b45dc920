#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "kestrow/commands/router_factory.hpp"
#include "kestrow/utils/json_value.hpp"

namespace kestrow::commands::testing {

// A runtime of two threads for the whole test, like the application's shared runtime.
class TestRuntime {
  public:
    TestRuntime() : guard_(boost::asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i) {
            threads_.emplace_back([this] { io_.run(); });
        }
    }
    ~TestRuntime() {
        guard_.reset();
        io_.stop();
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    boost::asio::io_context& io() { return io_; }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// Collects what a relay sends; refuses sends once closed.
class RecordingChannel final : public Channel {
  public:
    bool send(utils::Json value) override {
        const std::lock_guard lock(mutex_);
        if (!open_) {
            return false;
        }
        sequence_.push_back(value.dump());
        values_.push_back(std::move(value));
        changed_.notify_all();
        return true;
    }
    bool send_gap(std::uint64_t lost) override {
        const std::lock_guard lock(mutex_);
        if (!open_) {
            return false;
        }
        gaps_.push_back(lost);
        sequence_.push_back("gap " + std::to_string(lost));
        return true;
    }
    bool send_json_texts(std::span<const std::string_view> json_texts) override {
        if (before_texts_) {
            before_texts_();
        }
        return Channel::send_json_texts(json_texts);
    }
    bool is_open() const override {
        const std::lock_guard lock(mutex_);
        return open_;
    }
    // Runs `action` each time texts are handed over, before they are read (what other threads may do
    // to the events meanwhile).
    void before_texts(std::function<void()> action) { before_texts_ = std::move(action); }
    void close() {
        const std::lock_guard lock(mutex_);
        open_ = false;
    }
    // Makes the channel say it drops what is sent now, as a window that is behind.
    void set_dropping(bool dropping) { dropping_ = dropping; }
    // Makes the channel say, for each of the next values asked about in turn, whether it drops it.
    void set_drops(std::vector<bool> drops) {
        const std::lock_guard lock(mutex_);
        drops_ = std::move(drops);
    }
    bool drops_values() const override {
        const std::lock_guard lock(mutex_);
        if (asked_ < drops_.size()) {
            return drops_[asked_++];
        }
        return dropping_;
    }
    // Values (as JSON text) and gaps ("gap N"), in the order they came.
    std::vector<std::string> sequence() const {
        const std::lock_guard lock(mutex_);
        return sequence_;
    }
    // Waits until `count` values arrived, then returns them all.
    std::vector<utils::Json> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return values_.size() >= count; });
        return values_;
    }
    std::vector<utils::Json> values() const {
        const std::lock_guard lock(mutex_);
        return values_;
    }
    // The gaps reported, each the number of values lost.
    std::vector<std::uint64_t> gaps() const {
        const std::lock_guard lock(mutex_);
        return gaps_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> dropping_{false};
    std::vector<utils::Json> values_;
    std::vector<std::uint64_t> gaps_;
    std::vector<std::string> sequence_;
    std::vector<bool> drops_;
    mutable std::size_t asked_ = 0;
    bool open_ = true;
    std::function<void()> before_texts_;
};

class RecordingWindow final : public InvokingWindow {
  public:
    std::string label() const override { return "main"; }
    std::shared_ptr<Channel> bind_channel(std::uint64_t id) override {
        const std::lock_guard lock(mutex);
        auto channel = std::make_shared<RecordingChannel>();
        channels.emplace_back(id, channel);
        return channel;
    }
    std::shared_ptr<RecordingChannel> channel(std::size_t index) {
        const std::lock_guard lock(mutex);
        return channels.at(index).second;
    }
    std::size_t channel_count() {
        const std::lock_guard lock(mutex);
        return channels.size();
    }

    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<RecordingChannel>>> channels;
};

class RecordingApp final : public AppHandle {
  public:
    void emit(std::string_view event, const utils::Json& payload) override {
        const std::lock_guard lock(mutex);
        events.emplace_back(event);
        emitted.push_back(fmt::format("{} {}", event, payload.dump()));
    }
    void exit(int code) override {
        const std::lock_guard lock(mutex);
        exit_codes.push_back(code);
    }
    std::mutex mutex;
    std::vector<std::string> events;
    // Each event with its payload: "name {json}".
    std::vector<std::string> emitted;
    std::vector<int> exit_codes;
};

// Every answer an invocation got, counted, so a second answer shows.
struct AnswerLog {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<CommandAnswer> answers;

    Responder responder() {
        return [this](CommandAnswer answer) {
            const std::lock_guard lock(mutex);
            answers.push_back(std::move(answer));
            arrived.notify_all();
        };
    }
    CommandAnswer wait_first() {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return !answers.empty(); });
        return answers.front();
    }
    std::size_t count() {
        const std::lock_guard lock(mutex);
        return answers.size();
    }
};

// Dispatches and waits for the answer; none when no command has the name.
inline std::optional<CommandAnswer> invoke(CommandRouter& router, std::string command, Payload payload,
                                           std::shared_ptr<InvokingWindow> window = nullptr) {
    auto log = std::make_shared<AnswerLog>();
    Invocation invocation{std::move(command), std::move(payload),
                          window ? std::move(window) : std::make_shared<RecordingWindow>(), log->responder()};
    if (!router.dispatch(invocation)) {
        return std::nullopt;
    }
    return log->wait_first();
}

inline std::string error_of(const std::optional<CommandAnswer>& answer) {
    if (!answer || answer->index() != 1) {
        return "<no error>";
    }
    return std::get<1>(*answer);
}

// A success as its value, whether it came as a value or as its text.
inline std::optional<utils::Json> value_of(const std::optional<CommandAnswer>& answer) {
    if (!answer || answer->index() == 1) {
        return std::nullopt;
    }
    if (const auto* written = std::get_if<JsonText>(&*answer)) {
        return utils::Json::parse(written->text);
    }
    if (const auto* bytes = std::get_if<ByteAnswer>(&*answer)) {
        return utils::Json(bytes->bytes);
    }
    return std::get<0>(*answer);
}

}  // namespace kestrow::commands::testing
