#pragma once

// The process-wide switch of the rule trace. It starts on and is set by the configuration store from
// the stored rule-engine settings whenever it loads or saves them.
namespace kestrow::rules::runtime {

bool rule_logging_enabled();

void set_rule_logging_enabled(bool enabled);

}  // namespace kestrow::rules::runtime
