#include "kestrow/commands/record_schema.hpp"

#include <array>

#include "bodies/connection_views.hpp"
#include "bodies/export_logs_result.hpp"
#include "bodies/session_detail.hpp"
#include "kestrow/core/body_type.hpp"
#include "kestrow/core/breakpoint/breakpoint_decision.hpp"
#include "kestrow/core/breakpoint/breakpoint_event.hpp"
#include "kestrow/core/config_store/unreadable_entries.hpp"
#include "kestrow/core/connection.hpp"
#include "kestrow/core/dns_resolver_config.hpp"
#include "kestrow/core/proxy_config.hpp"
#include "kestrow/core/recording_status.hpp"
#include "kestrow/core/session_event.hpp"
#include "kestrow/core/session_filter.hpp"
#include "kestrow/core/session_list_response.hpp"
#include "kestrow/core/session_update.hpp"
#include "kestrow/core/stat_item.hpp"
#include "kestrow/crypto/certificate_status.hpp"
#include "kestrow/metrics/metrics_snapshot.hpp"
#include "kestrow/platform/system_proxy/system_proxy_status.hpp"
#include "kestrow/rules/bypass/bypass_mode.hpp"
#include "kestrow/rules/bypass/bypass_rule_store.hpp"
#include "kestrow/rules/dns/dns_configs.hpp"
#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/rules/forward_config/rule_settings.hpp"
#include "kestrow/rules/proxy/downstream_config.hpp"
#include "kestrow/rules/proxy/downstream_rule_store.hpp"
#include "kestrow/utils/json_describe.hpp"
#include "launch/automatic_setup.hpp"
#include "launch/browser_launch.hpp"
#include "outgoing/request_composer.hpp"

namespace kestrow::commands {
namespace {

struct DescribedRecord {
    std::string_view name;
    utils::JsonShape (*describe)(utils::JsonSchema&);
};

template <class T>
utils::JsonShape describe_of(utils::JsonSchema& schema) {
    return utils::describe_json<T>(schema);
}

// The registry's named types and the C++ types whose writers produce them.
constexpr std::array kDescribedRecords = {
    DescribedRecord{"AutomaticSetupParams", &describe_of<launch::AutomaticSetupParams>},
    DescribedRecord{"BodyType", &describe_of<core::BodyType>},
    DescribedRecord{"BreakpointDecisionRequest", &describe_of<core::breakpoint::BreakpointDecisionRequest>},
    DescribedRecord{"BreakpointEvent", &describe_of<core::breakpoint::BreakpointEvent>},
    DescribedRecord{"BreakpointHitEvent", &describe_of<core::breakpoint::BreakpointHitEvent>},
    DescribedRecord{"BreakpointRuntimeConfig", &describe_of<core::breakpoint::BreakpointRuntimeConfig>},
    DescribedRecord{"BypassMode", &describe_of<rules::bypass::BypassMode>},
    DescribedRecord{"BypassRuleGroup", &describe_of<rules::forward_config::BypassRuleGroup>},
    DescribedRecord{"BypassRuleStore", &describe_of<rules::forward_config::BypassRuleStore>},
    DescribedRecord{"CertificateStatus", &describe_of<crypto::CertificateStatus>},
    DescribedRecord{"ChromeParams", &describe_of<launch::ChromeParams>},
    DescribedRecord{"ConfigStoreWarning", &describe_of<core::config_store::ConfigStoreWarning>},
    DescribedRecord{"Connection", &describe_of<core::Connection>},
    DescribedRecord{"ConnectionFilter", &describe_of<ConnectionFilter>},
    DescribedRecord{"ConnectionListResponse", &describe_of<ConnectionListResponse>},
    DescribedRecord{"ConnectionStats", &describe_of<ConnectionStats>},
    DescribedRecord{"DnsConfigs", &describe_of<rules::dns::DnsConfigs>},
    DescribedRecord{"DnsResolverConfig", &describe_of<core::DnsResolverConfig>},
    DescribedRecord{"DownstreamConfig", &describe_of<rules::proxy::DownstreamConfig>},
    DescribedRecord{"DownstreamRuleStore", &describe_of<rules::forward_config::DownstreamRuleStore>},
    DescribedRecord{"ExportLogsResult", &describe_of<ExportLogsResult>},
    DescribedRecord{"ForwardRuleConfig", &describe_of<rules::forward_config::ForwardRuleConfig>},
    DescribedRecord{"KeychainLevel", &describe_of<crypto::KeychainLevel>},
    DescribedRecord{"MetricsSnapshot", &describe_of<metrics::MetricsSnapshot>},
    DescribedRecord{"ProxyConfig", &describe_of<core::ProxyConfig>},
    DescribedRecord{"RateLimitStoreConfig", &describe_of<rules::forward_config::RateLimitStoreConfig>},
    DescribedRecord{"RecordingStatus", &describe_of<core::RecordingStatusValue>},
    DescribedRecord{"RuleEngineSettings", &describe_of<rules::forward_config::RuleEngineSettings>},
    DescribedRecord{"SendRequestParams", &describe_of<outgoing::SendRequestParams>},
    DescribedRecord{"SessionDetailResponse", &describe_of<SessionDetailResponse>},
    DescribedRecord{"SessionEvent", &describe_of<core::SessionEvent>},
    DescribedRecord{"SessionFilter", &describe_of<core::SessionFilter>},
    DescribedRecord{"SessionListResponse", &describe_of<core::SessionListResponse>},
    DescribedRecord{"SessionUpdate", &describe_of<core::SessionUpdate>},
    DescribedRecord{"StatItem", &describe_of<core::StatItem>},
    DescribedRecord{"SystemProxyStatus", &describe_of<platform::SystemProxyStatus>},
};

utils::JsonSchema build_command_record_schema() {
    utils::JsonSchema schema;
    for (const DescribedRecord& record : kDescribedRecords) {
        utils::JsonShape shape = record.describe(schema);
        // A record described under another name (or an enumeration, described in place) is given
        // the registry's name as well.
        if (shape.kind != utils::JsonShapeKind::Named || shape.text != record.name) {
            schema.define(std::string(record.name), std::move(shape));
        }
    }
    return schema;
}

}  // namespace

const utils::JsonSchema& command_record_schema() {
    static const utils::JsonSchema schema = build_command_record_schema();
    return schema;
}

bool is_described_record(std::string_view name) {
    return std::ranges::any_of(kDescribedRecords,
                               [name](const DescribedRecord& record) { return record.name == name; });
}

utils::JsonShape registry_type_shape(const TypeRef& type) {
    using utils::JsonShape;
    using utils::JsonShapeKind;
    JsonShape shape;
    switch (type.kind) {
        case TypeKind::None:
        case TypeKind::Null:
            return JsonShape::of(JsonShapeKind::Null);
        case TypeKind::Text:
            shape = JsonShape::of(JsonShapeKind::String);
            break;
        case TypeKind::Boolean:
            shape = JsonShape::of(JsonShapeKind::Boolean);
            break;
        case TypeKind::U16:
        case TypeKind::I32:
            shape = JsonShape::of(JsonShapeKind::Integer);
            break;
        case TypeKind::Bytes:
            shape = JsonShape::wrap(JsonShapeKind::Array, JsonShape::of(JsonShapeKind::Integer));
            break;
        case TypeKind::Named:
            shape = is_described_record(type.name) ? JsonShape::named(std::string(type.name))
                                                   : JsonShape::of(JsonShapeKind::Any);
            break;
    }
    if (type.list) {
        shape = JsonShape::wrap(JsonShapeKind::Array, std::move(shape));
    }
    if (type.nullable) {
        shape = JsonShape::wrap(JsonShapeKind::Nullable, std::move(shape));
    }
    return shape;
}

}  // namespace kestrow::commands
