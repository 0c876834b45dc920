#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace kestrow::storage::testing {

struct CommandOutput {
    int exit_code{-1};
    std::string output;  // stdout and stderr together
};

// Runs a fixed test command line (built from test-controlled paths only) and collects its output.
inline CommandOutput run_command(const std::string& command_line) {
    CommandOutput result;
    std::FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr)
        result.output += buffer.data();
    const int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool have_program(const std::string& name) {
    return run_command("command -v " + name + " >/dev/null").exit_code == 0;
}

}  // namespace kestrow::storage::testing
