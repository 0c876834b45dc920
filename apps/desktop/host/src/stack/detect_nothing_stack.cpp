#include "stack/detect_nothing_stack.hpp"

#include <memory>

#include "kestrow/core/protocol_stack.hpp"
#include "kestrow/protocols/default_protocol_stack.hpp"

namespace kestrow::host {

void install_protocol_stack() {
    core::set_global_protocol_stack(std::make_shared<protocols::DefaultProtocolStack>());
}

}  // namespace kestrow::host
