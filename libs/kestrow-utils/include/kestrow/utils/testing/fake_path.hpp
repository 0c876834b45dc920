#pragma once

// Test support: fake command-line tools first on PATH.

#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrow::utils::testing_support {

// What a fake tool answers with.
struct FakeTool {
    std::string stdout_text;
    std::string stderr_text;
    int exit_code = 0;
};

// Creates a private temporary directory of fake executables and puts it first on PATH for the
// object's lifetime (PATH is restored and the directory removed on destruction). Each fake tool
// is a /bin/sh script that records its argv, then answers. Setup failures throw
// std::runtime_error, which fails the test that uses it.
//
// PATH is process-wide: create a FakePath before starting threads that run commands.
class FakePath {
  public:
    FakePath() {
        auto pattern = (std::filesystem::temp_directory_path() / "kestrow-fake-path-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("FakePath: cannot create a temporary directory");
        root_ = pattern;
        std::filesystem::create_directory(bin_dir());
        std::filesystem::create_directory(data_dir());
        if (const char* path = ::getenv("PATH"))
            saved_path_ = std::string(path);
        const std::string new_path = bin_dir().string() + (saved_path_ ? ":" + *saved_path_ : std::string());
        ::setenv("PATH", new_path.c_str(), 1);
    }

    FakePath(const FakePath&) = delete;
    FakePath& operator=(const FakePath&) = delete;

    ~FakePath() {
        if (saved_path_) {
            ::setenv("PATH", saved_path_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // A tool `name` that records each call and answers with `tool`'s output and exit code.
    void add_tool(const std::string& name, const FakeTool& tool = {}) {
        check_name(name);
        write_file(data_dir() / (name + ".stdout"), tool.stdout_text);
        write_file(data_dir() / (name + ".stderr"), tool.stderr_text);
        install(name, "cat '" + (data_dir() / (name + ".stdout")).string() + "'\n" + "cat '" +
                          (data_dir() / (name + ".stderr")).string() + "' >&2\n" + "exit " +
                          std::to_string(tool.exit_code) + "\n");
    }

    // A tool `name` that records each call and then runs the shell script `body` (with "$@" set).
    void add_script(const std::string& name, const std::string& body) {
        check_name(name);
        install(name, body + "\n");
    }

    // Every recorded call of `name`, oldest first; each is the full argv with the tool's name first.
    std::vector<std::vector<std::string>> calls(const std::string& name) const {
        std::ifstream in(data_dir() / (name + ".calls"), std::ios::binary);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::vector<std::string>> out;
        std::size_t pos = 0;
        const auto next_field = [&]() -> std::optional<std::string> {
            const auto end = log.find('\0', pos);
            if (end == std::string::npos)
                return std::nullopt;
            auto field = log.substr(pos, end - pos);
            pos = end + 1;
            return field;
        };
        // Each call: its argument count, then that many arguments, all NUL-terminated (arguments
        // cannot contain NUL, so this needs no escaping).
        while (const auto count = next_field()) {
            std::vector<std::string> argv;
            const auto n = std::stoul(*count);
            for (std::size_t i = 0; i < n; ++i) {
                auto field = next_field();
                if (!field)
                    break;
                argv.push_back(std::move(*field));
            }
            out.push_back(std::move(argv));
        }
        return out;
    }

    // The directory that was put on PATH.
    std::filesystem::path bin_dir() const { return root_ / "bin"; }

    // A scratch directory beside it, for files a script may write.
    std::filesystem::path data_dir() const { return root_ / "data"; }

  private:
    static void check_name(const std::string& name) {
        if (name.empty() || name.find_first_of("/'\\\n") != std::string::npos) {
            throw std::runtime_error("FakePath: unusable tool name: " + name);
        }
    }

    static void write_file(const std::filesystem::path& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out)
            throw std::runtime_error("FakePath: cannot write " + path.string());
    }

    void install(const std::string& name, const std::string& body) {
        const auto log = (data_dir() / (name + ".calls")).string();
        const auto script =
            "#!/bin/sh\n"
            "printf '%s\\0' \"$(($# + 1))\" '" +
            name + "' \"$@\" >> '" + log + "'\n" + body;
        const auto path = bin_dir() / name;
        write_file(path, script);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    std::filesystem::path root_;
    std::optional<std::string> saved_path_;
};

}  // namespace kestrow::utils::testing_support
