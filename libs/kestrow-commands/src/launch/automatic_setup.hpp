#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

#include "launch/launch_support.hpp"

// The automatic setup: scripts under ~/.kestrow/automatic-setup that point the shell's tools and the
// Node.js, Python and Ruby runtimes of one shell at the proxy and make them trust its root.
namespace kestrow::commands::launch {

struct AutomaticSetupParams {
    ProxyConfigParams proxy_config;
    std::optional<std::string> shell;
};

constexpr auto json_record(std::type_identity<AutomaticSetupParams>) {
    return utils::JsonRecordDesc{"struct AutomaticSetupParams",
                                 utils::required_field("proxy_config", &AutomaticSetupParams::proxy_config),
                                 utils::optional_field("shell", &AutomaticSetupParams::shell)};
}

struct AutomaticSetupArtifacts {
    std::filesystem::path env_script_unix;
    std::filesystem::path env_script_windows;
    std::filesystem::path run_script_unix;
    std::filesystem::path run_script_windows;
    std::string cert_path;
};

// Writes every setup file; the text of the first step that failed. Blocking.
std::expected<AutomaticSetupArtifacts, std::string> prepare_automatic_setup_artifacts(
    const AutomaticSetupParams& params);

std::string setup_message(const AutomaticSetupArtifacts& artifacts);
utils::Json setup_metadata(const AutomaticSetupParams& params, const AutomaticSetupArtifacts& artifacts);

}  // namespace kestrow::commands::launch
