#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "kestrow/core/accepted_ends.hpp"
#include "kestrow/core/process_info.hpp"

namespace kestrow::platform {

// The Linux form of the client-process lookup: the same record the `lsof` row gives, read straight
// from the kernel instead of starting `lsof` for every accepted connection. The client's socket is
// found (for the real /proc with both ends known, through the kernel's socket diagnostics; otherwise
// as the established TCP connection, IPv4 or IPv6, whose local port is the client's port in net/tcp
// and net/tcp6 under `proc_root`), then the process holding it among the processes' open files.
// Nothing when port 0, no such connection, or no process that can be seen holds it.
std::optional<core::ProcessInfo> find_client_process_procfs(const core::AcceptedEnds& ends,
                                                            const std::filesystem::path& proc_root = "/proc");
// The same knowing only the client's port.
std::optional<core::ProcessInfo> find_process_by_port_procfs(
    std::uint16_t port, const std::filesystem::path& proc_root = "/proc");

// Whether the kernel's connection tables can be read here (Linux with /proc mounted).
bool procfs_lookup_available(const std::filesystem::path& proc_root = "/proc");

// The lookup the proxy uses for each accepted connection: the /proc form where it is available,
// otherwise `get_process_name_by_port` (the `lsof` form). Blocking; call it from the blocking pool.
std::optional<core::ProcessInfo> lookup_client_process(const core::AcceptedEnds& ends);

}  // namespace kestrow::platform
