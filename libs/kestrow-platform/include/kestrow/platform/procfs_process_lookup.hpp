#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "kestrow/platform/process_info.hpp"

namespace kestrow::platform {

// The Linux form of the client-process lookup: the same record the `lsof` row gives, read straight
// from the kernel's tables under `proc_root` (normally /proc) instead of starting `lsof` for every
// accepted connection. The established TCP connection (IPv4 or IPv6) whose local port is `port` is
// found in net/tcp and net/tcp6, then the process holding that socket among the processes' open
// files. Nothing when port 0, no such connection, or no process that can be seen holds it.
std::optional<ProcessInfo> find_process_by_port_procfs(std::uint16_t port,
                                                       const std::filesystem::path& proc_root = "/proc");

// Whether the kernel's connection tables can be read here (Linux with /proc mounted).
bool procfs_lookup_available(const std::filesystem::path& proc_root = "/proc");

// The lookup the proxy uses for each accepted connection: the /proc form where it is available,
// otherwise `get_process_name_by_port` (the `lsof` form). Blocking; call it from the blocking pool.
std::optional<ProcessInfo> lookup_client_process(std::uint16_t port);

}  // namespace kestrow::platform
