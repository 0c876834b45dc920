#pragma once

#include "kestrow/rules/dns/dns_configs.hpp"
#include "kestrow/rules/forward_config/rule_settings.hpp"

// The engines' read access to the process-wide settings the configuration store keeps. Each call
// returns a copy of the value in force now, without touching the data file.
namespace kestrow::core {

// Whether the rule trace is written (response-filter and WebSocket logging steps).
bool rule_logging_enabled();

// The rule DNS configurations (entry engines, HTTP/2 upstream setup).
rules::dns::DnsConfigs current_global_dns_configs();

}  // namespace kestrow::core
