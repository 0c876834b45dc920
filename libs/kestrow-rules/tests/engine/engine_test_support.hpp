#pragma once

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::rules::engine_testing {

// Runs one awaitable to completion on a private io_context.
template <class T>
T run_to_completion(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return future.get();
}

// Collects the text of every log line while it lives; puts the default logger back afterwards.
class LogCapture {
  public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug)
        : sink_(std::make_shared<Sink>()) {
        auto logger = std::make_shared<spdlog::logger>(std::string(utils::kLoggerName), sink_);
        logger->set_level(level);
        utils::set_logger(std::move(logger));
    }
    ~LogCapture() { utils::set_logger(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return sink_->lines(); }

    // Lines that contain `needle`.
    std::vector<std::string> containing(std::string_view needle) const {
        std::vector<std::string> out;
        for (auto& line : lines()) {
            if (line.find(needle) != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }
    bool has(std::string_view needle) const { return !containing(needle).empty(); }

  private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
      public:
        std::vector<std::string> lines() {
            const std::lock_guard lock(mutex_);
            return lines_;
        }

      protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            lines_.emplace_back(msg.payload.data(), msg.payload.size());
        }
        void flush_() override {}

      private:
        std::vector<std::string> lines_;
    };
    std::shared_ptr<Sink> sink_;
};

// A rule from its JSON text; fails the test when the text does not read.
inline forward_config::ForwardRuleConfig rule_from_json(std::string_view json) {
    auto rule = utils::read_json_text<forward_config::ForwardRuleConfig>(json);
    EXPECT_TRUE(rule.has_value()) << (rule ? "" : rule.error().message) << "\n" << json;
    return rule ? *rule : forward_config::ForwardRuleConfig{};
}

}  // namespace kestrow::rules::engine_testing
