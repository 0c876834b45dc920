#pragma once

#include <memory>

#include "kestrow/core/protocol_stack.hpp"

namespace kestrow::host {

// The protocol stack of this build, which serves every accepted connection: the engines' default
// stack with the detection time limit the environment may set.
std::shared_ptr<core::ProtocolStack> make_protocol_stack();

}  // namespace kestrow::host
