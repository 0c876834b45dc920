#pragma once

#include "kestrow/core/proxy_manager.hpp"

namespace kestrow::host {

// The one place where the application's session hooks handler is plugged into the proxy manager.
core::SessionHooksFactory session_hooks_factory();

}  // namespace kestrow::host
