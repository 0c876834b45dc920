#include <fmt/format.h>

#include <algorithm>

#include "kestrow/rules/forward_config/normalize.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"
#include "kestrow/rules/forward_engine/template_vars.hpp"
#include "kestrow/rules/proxy/proxy_type.hpp"
#include "kestrow/rules/unicode_trim.hpp"
#include "kestrow/utils/json_debug.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/redact.hpp"
#include "log_text.hpp"
#include "rule_application.hpp"

namespace kestrow::rules::forward_engine {

namespace {

namespace fc = forward_config;
using Action = fc::RuleActionConfig;

constexpr std::uint16_t kDefaultBreakpointTimeoutSec = 60;
constexpr std::uint16_t kMinBreakpointTimeoutSec = 30;
constexpr std::uint16_t kMaxBreakpointTimeoutSec = 120;

// Debug lines of rule application; formatted only when they will be written.
class ApplyLog {
  public:
    ApplyLog() : log_(utils::logger()), enabled_(log_->should_log(spdlog::level::debug)) {}

    template <class... Args>
    void debug(utils::LocatedFormat<std::type_identity_t<Args>...> format, Args&&... args) const {
        if (enabled_) {
            log_->debug(format, std::forward<Args>(args)...);
        }
    }
    bool enabled() const { return enabled_; }

  private:
    std::shared_ptr<const utils::Logger> log_;
    bool enabled_;
};

template <class Entries>
void redact_entries(Entries& entries) {
    for (auto& entry : entries) {
        if (utils::is_sensitive_header(entry.key)) {
            entry.value = utils::redact_header_value(entry.key, entry.value);
        }
    }
}

template <class Operation>
void redact_operation(Operation& operation) {
    std::visit(
        [](auto& op) {
            if constexpr (requires { op.entries.front().key; }) {
                redact_entries(op.entries);
            }
        },
        operation.kind);
}

// The diagnostic form of a stored action for the processing line, with credential header values
// hidden (proxy passwords are hidden by their own printer).
std::string action_debug_text(const Action& action) {
    Action shown = action;
    std::visit(
        [](auto& kind) {
            using Kind = std::remove_cvref_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, Action::Forward>) {
                if (kind.headers) {
                    for (auto& [name, value] : *kind.headers) {
                        value = utils::redact_header_value(name, value);
                    }
                }
            } else if constexpr (std::is_same_v<Kind, Action::ModifyRequest> ||
                                 std::is_same_v<Kind, Action::ModifyResponse>) {
                for (auto& operation : kind.operations) {
                    redact_operation(operation);
                }
            }
        },
        shown.kind);
    return utils::to_debug_text(shown);
}

std::uint16_t clamp_timeout(const std::optional<std::uint16_t>& stored) {
    if (!stored) {
        return kDefaultBreakpointTimeoutSec;
    }
    return std::clamp(*stored, kMinBreakpointTimeoutSec, kMaxBreakpointTimeoutSec);
}

// The absolute URL of a map-remote target. The shape (own scheme, scheme-relative, path on the
// request's host, or host and path) is read from the template as written, so a capture can never
// supply a scheme or a host where the template has a literal one.
std::string forward_url(std::string_view target_template, const std::string& filled,
                        const std::optional<std::string>& protocol, const ForwardRequestInfo& request) {
    if (target_template.find("://") != std::string_view::npos) {
        return filled;
    }
    const std::string& scheme =
        protocol && (*protocol == "https" || *protocol == "http") ? *protocol : request.scheme;
    if (target_template.starts_with("//")) {
        return fmt::format("{}:{}", scheme, filled);
    }
    if (target_template.starts_with("/")) {
        return fmt::format("{}://{}{}", scheme, request.host, filled);
    }
    return fmt::format("{}://{}", scheme, filled);
}

std::string skip_record(std::size_t index, std::string_view reason) {
    return fmt::format("index={} reason={}", index, reason);
}

// The working state of one call of apply_rule.
struct Application {
    const fc::ForwardRuleConfig& rule;
    const ForwardRequestInfo& request;
    const MatchCaptures& captures;
    const ApplyLog& log;

    RuleActionBundle bundle;
    std::vector<std::string> skipped;
    std::vector<ResponsePipelineStep> rule_response_steps;
    // Set once the rule made up an answer; later request-stage actions of this rule are skipped.
    bool synthetic_response{false};
    // A network-error reject ends the action list at once.
    bool ended_by_network_error{false};

    // True (and recorded) when a request-stage action has to be skipped.
    bool skip_request_stage(std::size_t index) {
        if (!synthetic_response) {
            return false;
        }
        skipped.push_back(skip_record(index, "request_stage_skipped_for_synthetic_response"));
        return true;
    }

    void add_response_step(ResponsePipelineStep step, bool in_group) {
        if (in_group) {
            rule_response_steps.push_back(step);
        }
        bundle.response_steps.push_back(std::move(step));
    }

    utils::Result<void> apply(std::size_t, const Action::Forward& action) {
        if (action.sub_type == "service") {
            const std::string target = action.target.value_or("");
            log.debug("[规则应用] Forward动作: 转发到服务 - {}", target);
            const std::string filled = apply_template_vars_to_url(target, captures);
            std::string url = forward_url(target, filled, action.protocol, request);
            if (target.find('$') == std::string::npos) {
                url = append_path_captures_to_url(url, captures.path_captures);
            }
            ForwardActionResult::ForwardToUrl forward{std::move(url), action.follow_redirects.value_or(true),
                                                      action.timeout_ms.value_or(10000), action.protocol};
            bundle.forward_result = ForwardActionResult{forward};
            bundle.request_steps.push_back(RequestPipelineStep{std::move(forward)});
        } else if (action.sub_type == "content") {
            const std::string content = action.content.value_or("");
            log.debug("[规则应用] Forward动作: 返回内容 (长度: {})", content.size());
            bundle.terminal_action =
                TerminalAction{TerminalAction::Forward{ForwardActionResult{ForwardActionResult::ReturnContent{
                    content, action.mime_type, action.status_code.value_or(200), action.headers}}}};
            synthetic_response = true;
        } else if (action.sub_type == "local_file" || action.sub_type == "local_dir") {
            const bool directory = action.sub_type == "local_dir";
            const std::string file_path = action.file_path ? action.file_path->value : std::string();
            if (directory) {
                log.debug("[规则应用] Forward动作: 映射本地目录 - {}", file_path);
            } else {
                log.debug("[规则应用] Forward动作: 映射本地文件 - {}", file_path);
            }
            std::string filled = apply_template_vars(file_path, captures);
            utils::Result<std::string> path = std::move(filled);
            std::optional<std::string> root;
            if (file_path.find('$') != std::string::npos) {
                // Captures come from the request, which may come from anywhere on the LAN: the path
                // they build stays inside the directory the rule names.
                path = confine_filled_path(file_path, std::move(*path));
            } else if (directory) {
                root = *path;
                path = build_directory_file_path_from_captures(*path, request.path, captures.path_captures);
            }
            if (!path) {
                return std::unexpected(std::move(path.error()));
            }
            ResponsePipelineStep step{ForwardActionResult::MapLocal{
                std::move(*path), action.mime_type, action.status_code.value_or(200),
                directory ? std::optional<std::uint16_t>(action.missing_status_code.value_or(404))
                          : std::nullopt,
                action.headers, std::move(root)}};
            bundle.map_local_step = step;
            add_response_step(std::move(step), false);
            synthetic_response = true;
        }
        return {};
    }

    void apply(std::size_t index, const Action::ModifyRequest& action) {
        if (skip_request_stage(index)) {
            return;
        }
        log.debug("[规则应用] ModifyRequest动作: 修改请求配置");
        auto config = ModifyRequestConfig::from_config(action.operations);
        bundle.modify_requests.push_back(config);
        bundle.request_steps.push_back(
            RequestPipelineStep{RequestPipelineStep::ModifyRequest{std::move(config)}});
    }

    void apply(std::size_t, const Action::ModifyResponse& action) {
        log.debug("[规则应用] ModifyResponse动作: 修改响应配置");
        auto config = ModifyResponseConfig::from_config(action.operations);
        bundle.modify_responses.push_back(config);
        add_response_step(ResponsePipelineStep{ResponsePipelineStep::ModifyResponse{std::move(config)}},
                          true);
    }

    void apply(std::size_t index, const Action::Reject& action) {
        log.debug("[规则应用] Reject动作: 模式={}, 状态码={}, 原因={}", utils::to_debug_text(action.mode),
                  action.status, utils::to_debug_text(action.reason));
        bundle.terminal_action = TerminalAction{TerminalAction::Reject{
            ForwardActionResult{ForwardActionResult::Reject{action.status, action.reason, action.mode}}}};
        if (action.mode == fc::RejectModeConfig::Response) {
            synthetic_response = true;
            return;
        }
        skipped.push_back(skip_record(index, "network_error_terminal"));
        ended_by_network_error = true;
    }

    void apply(std::size_t index, const Action::RateLimit& action) {
        if (action.mode == fc::RateLimitModeConfig::Offline) {
            log.debug("[规则应用] RateLimit动作: 模拟离线");
            bundle.terminal_action = TerminalAction{TerminalAction::Offline{}};
            synthetic_response = true;
            return;
        }
        const auto rate =
            [](const std::optional<fc::SpeedLimitConfig>& speed) -> std::optional<std::uint64_t> {
            return speed ? std::optional<std::uint64_t>(speed->max) : std::nullopt;
        };
        const auto burst =
            [](const std::optional<fc::SpeedLimitConfig>& speed) -> std::optional<std::uint64_t> {
            return speed && speed->burst ? std::optional<std::uint64_t>(*speed->burst) : std::nullopt;
        };
        log.debug("[规则应用] RateLimit动作: 请求={}kbps, 响应={}kbps",
                  rate(action.request_speed).value_or(0), rate(action.response_speed).value_or(0));
        const auto config =
            ThrottleConfig::with_burst(rate(action.request_speed), burst(action.request_speed),
                                       rate(action.response_speed), burst(action.response_speed));
        // Kept even when the request stage is skipped, so a made-up answer is still slowed down.
        bundle.throttle = config;
        if (skip_request_stage(index)) {
            return;
        }
        bundle.request_steps.push_back(RequestPipelineStep{RequestPipelineStep::Throttle{config}});
    }

    void apply(std::size_t index, const Action::DelayRequest& action) {
        if (skip_request_stage(index)) {
            return;
        }
        log.debug("[规则应用] DelayRequest动作: 注册请求阶段延迟");
        bundle.request_steps.push_back(RequestPipelineStep{RequestPipelineStep::Delay{action.delay_ms}});
    }

    void apply(std::size_t, const Action::DelayResponse& action) {
        log.debug("[规则应用] DelayResponse动作: 注册响应阶段延迟");
        add_response_step(ResponsePipelineStep{ResponsePipelineStep::Delay{action.delay_ms}}, true);
    }

    void apply(std::size_t index, const Action::SelectUpstreamProxy& action) {
        if (skip_request_stage(index)) {
            return;
        }
        log.debug("[规则应用] UpstreamProxy动作: {}://{}:{}", proxy::proxy_type_name(action.proxy_type),
                  action.host, action.port);
        proxy::DownstreamConfig config;
        config.proxy_type = action.proxy_type;
        config.host = action.host;
        config.port = action.port;
        config.auth = action.auth;
        config.tls_insecure = action.tls_insecure;
        config.force_downstream_dns = false;
        config.enabled = true;
        bundle.request_steps.push_back(
            RequestPipelineStep{RequestPipelineStep::UpstreamProxy{std::move(config)}});
    }

    void apply(std::size_t index, const Action::DnsResolve& action) {
        if (skip_request_stage(index)) {
            return;
        }
        const auto mode = fc::normalize_dns_resolve_mode(action.mode, action.ip);
        if (mode == fc::DnsResolveMode::Custom) {
            const std::string_view address =
                action.ip ? trim_unicode_whitespace(*action.ip) : std::string_view();
            if (address.empty()) {
                return;
            }
            log.debug("[规则应用] DNS动作: 强制解析到 {}", address);
            bundle.dns_override = std::string(address);
            bundle.request_steps.push_back(
                RequestPipelineStep{RequestPipelineStep::Dns{std::string(address)}});
            return;
        }
        log.debug("[规则应用] DNS动作: 使用默认 DNS 优先级");
        bundle.request_steps.push_back(RequestPipelineStep{RequestPipelineStep::Dns{std::nullopt}});
    }

    void apply(std::size_t index, const Action::Breakpoint& action) {
        const BreakpointPlan plan{rule.id,
                                  action.id,
                                  rule.description,
                                  action.condition,
                                  action.priority.value_or(0),
                                  clamp_timeout(action.timeout_sec),
                                  action.mode};
        bundle.breakpoints.push_back(plan);
        const bool request_half = action.mode != fc::BreakpointMode::Response;
        const bool response_half = action.mode != fc::BreakpointMode::Request;
        if (request_half) {
            if (skip_request_stage(index)) {
                if (!response_half) {
                    return;
                }
            } else {
                bundle.request_steps.push_back(RequestPipelineStep{RequestPipelineStep::Breakpoint{plan}});
            }
        }
        if (response_half) {
            add_response_step(ResponsePipelineStep{ResponsePipelineStep::Breakpoint{plan}}, true);
        }
        log.debug("[规则应用] Breakpoint动作: 作为流程动作继续后续处理");
    }
};

}  // namespace

utils::Result<RuleActionBundle> ForwardRuleEngine::apply_rule(const fc::ForwardRuleConfig& rule,
                                                              const ForwardRequestInfo& request,
                                                              const MatchCaptures& captures) {
    const auto ordered = ordered_rule_actions(rule);
    return apply_rule_in_order(rule, ordered ? *ordered : rule.actions, request, captures);
}

std::optional<std::vector<fc::RuleActionConfig>> ordered_rule_actions(const fc::ForwardRuleConfig& rule) {
    auto ordered = fc::normalize_rule_action_configs(rule.actions);
    if (ordered == rule.actions) {
        return std::nullopt;
    }
    return ordered;
}

utils::Result<RuleActionBundle> apply_rule_in_order(const fc::ForwardRuleConfig& rule,
                                                    std::span<const fc::RuleActionConfig> actions,
                                                    const ForwardRequestInfo& request,
                                                    const MatchCaptures& captures) {
    const ApplyLog log;
    log.debug("[规则应用] 开始应用规则: id={}, description={}", rule.id,
              description_for_log(rule.description));
    log.debug("[规则应用] 规则包含{}个动作", actions.size());

    Application state{rule, request, captures, log, {}, {}, {}, false, false};
    for (std::size_t index = 1; index <= actions.size(); ++index) {
        const Action& action = actions[index - 1];
        if (action.enabled() == false) {
            log.debug("[规则应用] 第{}个动作已停用，跳过", index);
            state.skipped.push_back(skip_record(index, "disabled"));
            continue;
        }
        if (log.enabled()) {
            log.debug("[规则应用] 处理第{}个动作: {}", index, action_debug_text(action));
        }
        utils::Result<void> applied;
        std::visit(
            [&](const auto& kind) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(kind)>, Action::Forward>) {
                    applied = state.apply(index, kind);
                } else {
                    state.apply(index, kind);
                }
            },
            action.kind);
        if (!applied) {
            return std::unexpected(std::move(applied.error()));
        }
        if (state.ended_by_network_error) {
            break;
        }
    }

    RuleActionBundle& bundle = state.bundle;
    if (!state.ended_by_network_error) {
        if (!state.rule_response_steps.empty() || rule.response_filter) {
            bundle.response_groups.push_back(ResponsePipelineGroup{
                rule.id, rule.description, std::move(state.rule_response_steps), rule.response_filter});
        }
        if (!bundle.terminal_action) {
            log.debug("[规则应用] 没有终止动作，设置为Continue");
            bundle.terminal_action = TerminalAction{TerminalAction::Continue{}};
        }
    }
    log_rule_trace(RuleExecutionTrace{rule.id, true, rule.stop_after_matched, false,
                                      std::string(terminal_action_label(*bundle.terminal_action)),
                                      std::move(state.skipped)});
    if (log.enabled()) {
        log.debug("[规则应用] 规则应用完成: 请求修改数={}, 响应修改数={}, 终止动作={}",
                  bundle.modify_requests.size(), bundle.modify_responses.size(),
                  debug_text(bundle.terminal_action));
    }
    return std::move(bundle);
}

}  // namespace kestrow::rules::forward_engine
