#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/utils/log.hpp"

namespace kestrow::test_support {

// Collects everything logged through the process logger ("<level> <text>" lines) while it lives.
class LogCapture {
  public:
    LogCapture() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>(std::string(utils::kLoggerName), sink);
        logger->set_level(spdlog::level::trace);
        utils::set_logger(logger);
    }
    ~LogCapture() { utils::set_logger(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return stream_.str(); }
    bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

    // How often `needle` was logged.
    std::size_t count(std::string_view needle) const {
        const auto all = text();
        std::size_t found = 0;
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++found;
        return found;
    }

    // The lines holding `needle`, in the order they were logged.
    std::vector<std::string> lines_with(std::string_view needle) const {
        std::vector<std::string> found;
        std::istringstream lines(text());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(needle) != std::string::npos)
                found.push_back(line);
        }
        return found;
    }

  private:
    std::ostringstream stream_;
};

}  // namespace kestrow::test_support
