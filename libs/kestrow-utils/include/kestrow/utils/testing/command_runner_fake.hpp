#pragma once

// Test support: a command runner that starts nothing.

#include "kestrow/utils/command_runner.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestrow::utils::testing_support {

// Records every command and answers from responders keyed by argv[0]. A command without a
// responder fails with "command not found: <name>", as the real runner says for a missing tool.
class FakeCommandRunner final : public CommandRunner {
  public:
    using Responder = std::function<std::expected<CommandOutput, std::string>(const CommandSpec&)>;

    void respond(const std::string& program, Responder responder) {
        const std::lock_guard lock(mutex_);
        responders_[program] = std::move(responder);
    }

    void respond(const std::string& program, CommandOutput output) {
        respond(program, [output = std::move(output)](const CommandSpec&) { return output; });
    }

    std::expected<CommandOutput, std::string> run(const CommandSpec& spec) override {
        Responder responder;
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(spec);
            if (!spec.argv.empty()) {
                const auto found = responders_.find(spec.argv.front());
                if (found != responders_.end())
                    responder = found->second;
            }
        }
        if (spec.argv.empty())
            return std::unexpected(std::string("command line is empty"));
        if (!responder)
            return std::unexpected("command not found: " + spec.argv.front());
        return responder(spec);
    }

    std::vector<CommandSpec> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, Responder> responders_;
    std::vector<CommandSpec> calls_;
};

// Installs a runner as the process-wide default for the object's lifetime.
class ScopedCommandRunner {
  public:
    explicit ScopedCommandRunner(std::shared_ptr<CommandRunner> runner)
        : previous_(set_default_command_runner(std::move(runner))) {}
    ScopedCommandRunner(const ScopedCommandRunner&) = delete;
    ScopedCommandRunner& operator=(const ScopedCommandRunner&) = delete;
    ~ScopedCommandRunner() { set_default_command_runner(std::move(previous_)); }

  private:
    std::shared_ptr<CommandRunner> previous_;
};

}  // namespace kestrow::utils::testing_support
