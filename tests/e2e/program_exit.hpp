#pragma once

// The end of a started program that was asked to quit and confirmed it.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_support.hpp"

namespace kestrow::e2e {

// Success when the program ends by itself within `limit` with status 0, its cleanup done ("清理完成"
// in its log); otherwise a failure that carries the log.
inline testing::AssertionResult ends_after_its_cleanup(
    const Program& program, std::chrono::seconds limit = std::chrono::seconds(60)) {
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = ::waitpid(program.pid(), &status, WNOHANG) == program.pid();
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto log = program.log();
    if (!ended || !WIFEXITED(status))
        return testing::AssertionFailure() << "the program did not end by itself\n" << log;
    if (WEXITSTATUS(status) != 0)
        return testing::AssertionFailure() << "the program ended with status " << WEXITSTATUS(status) << "\n"
                                           << log;
    if (log.find("清理完成") == std::string::npos)
        return testing::AssertionFailure() << "the program ended without its cleanup\n" << log;
    return testing::AssertionSuccess();
}

}  // namespace kestrow::e2e
