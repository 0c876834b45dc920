#pragma once

#include "kestrow/commands/proxy_state.hpp"

namespace kestrow::host {

using commands::LockedProxyManager;
using commands::ProxyState;

}  // namespace kestrow::host
