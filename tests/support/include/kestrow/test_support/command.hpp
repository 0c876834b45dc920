#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace kestrow::test_support {

struct CommandOutput {
    int exit_code{-1};
    std::string output;  // stdout and stderr together
};

// Runs a shell command line built by the test itself from test-controlled paths (never from outside
// input) and collects its output.
inline CommandOutput run_command(const std::string& command_line) {
    CommandOutput result;
    std::FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool have_program(const std::string& name) {
    return run_command("command -v " + name + " >/dev/null").exit_code == 0;
}

// The openssl tool's text dump of a PEM certificate.
inline std::string openssl_text(const std::filesystem::path& cert_file) {
    return run_command("openssl x509 -text -noout -in " + cert_file.string()).output;
}

}  // namespace kestrow::test_support
