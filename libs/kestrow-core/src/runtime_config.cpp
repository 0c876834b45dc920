#include "kestrow/core/runtime_config.hpp"

#include "kestrow/core/config_store/config_store_globals.hpp"

namespace kestrow::core {

bool rule_logging_enabled() {
    return config_store::rule_logging_enabled();
}

rules::dns::DnsConfigs current_global_dns_configs() {
    return config_store::current_global_dns_configs();
}

}  // namespace kestrow::core
