#include <fmt/format.h>

#include "debug_forms.hpp"
#include "kestrow/rules/forward_engine/rule_match.hpp"
#include "kestrow/utils/json_debug.hpp"
#include "kestrow/utils/log.hpp"
#include "log_text.hpp"
#include "text_case.hpp"

namespace kestrow::rules::forward_engine {

namespace {

using forward_config::OriginProtocolConfig;

std::optional<std::map<std::string, StringMatcher>> matchers_of(
    const std::optional<std::map<std::string, forward_config::StringMatcherConfig>>& stored) {
    if (!stored || stored->empty()) {
        return std::nullopt;
    }
    std::map<std::string, StringMatcher> out;
    for (const auto& [name, config] : *stored) {
        out.emplace(name, StringMatcher::from_config(config));
    }
    return out;
}

std::string debug_list(const std::vector<StringMatcher>& matchers) {
    std::string out = "[";
    for (std::size_t i = 0; i < matchers.size(); ++i) {
        out += i > 0 ? ", " : "";
        out += debug_text(matchers[i]);
    }
    return out + "]";
}

// Writes one trace line; the values are only formatted when debug lines are wanted.
class MatchTrace {
  public:
    MatchTrace() : log_(utils::logger()), enabled_(log_->should_log(spdlog::level::debug)) {}

    template <class... Args>
    void debug(utils::LocatedFormat<std::type_identity_t<Args>...> format, Args&&... args) const {
        if (enabled_) {
            log_->debug(format, std::forward<Args>(args)...);
        }
    }
    bool enabled() const { return enabled_; }
    const std::shared_ptr<const utils::Logger>& logger() const { return log_; }

  private:
    std::shared_ptr<const utils::Logger> log_;
    bool enabled_;
};

// The captures of the first of the rule's host conditions that `host` meets: none when it meets none
// of them, empty when the rule has none.
std::optional<MatchCaptures> host_condition_captures(const RuleMatch& match, std::string_view host) {
    if (match.domains) {
        for (const auto& domain : *match.domains) {
            if (auto found = domain.matches_with_captures(host))
                return found;
        }
        return std::nullopt;
    }
    if (match.domain)
        return match.domain->matches_with_captures(host);
    return MatchCaptures{};
}

}  // namespace

RuleMatch RuleMatch::from_config(const forward_config::RuleMatchConfig& config) {
    RuleMatch match;
    if (config.domains) {
        std::vector<StringMatcher> domains;
        domains.reserve(config.domains->size());
        for (const auto& domain : *config.domains) {
            domains.push_back(StringMatcher::from_config(domain));
        }
        match.domains = std::move(domains);
    } else if (config.domain) {
        match.domain = StringMatcher::from_config(*config.domain);
    }
    match.origin_protocol = config.origin_protocol;
    if (config.port) {
        match.port = PortMatcher::from_config(*config.port);
    }
    if (config.path) {
        match.path = StringMatcher::from_config(*config.path);
    }
    if (config.method) {
        match.method = MethodMatcher::from_config(*config.method);
    }
    match.query = matchers_of(config.query);
    match.headers = matchers_of(config.headers);
    return match;
}

bool host_may_match(const RuleMatch& match, std::string_view host) {
    return host_condition_captures(match, host).has_value();
}

std::optional<MatchCaptures> rule_matches(const forward_config::ForwardRuleConfig& rule,
                                          const ForwardRequestInfo& request) {
    return rule_matches(rule, RuleMatch::from_config(rule.match), request);
}

std::optional<MatchCaptures> rule_matches(const forward_config::ForwardRuleConfig& rule,
                                          const RuleMatch& match, const ForwardRequestInfo& request) {
    const MatchTrace trace;
    trace.debug("[规则匹配] 开始匹配规则: id={}, description={}", rule.id,
                description_for_log(rule.description));
    if (!rule.enabled) {
        trace.debug("[规则匹配] 规则未启用，跳过: id={}", rule.id);
        return std::nullopt;
    }
    MatchCaptures total;
    const auto& host = request.host;

    if (match.domains || match.domain) {
        if (match.domains) {
            trace.debug("[规则匹配] 检查域名列表: 请求={}, 规则={}", host,
                        trace.enabled() ? debug_list(*match.domains) : "");
        } else {
            trace.debug("[规则匹配] 检查域名: 请求={}, 规则={}", host, debug_text(*match.domain));
        }
        auto found = host_condition_captures(match, host);
        if (!found) {
            trace.debug("[规则匹配] 域名不匹配: {} 不符合规则", host);
            return std::nullopt;
        }
        found->domain_captures = found->ordered;
        total.merge(*found);
        trace.debug("[规则匹配] 域名匹配成功");
    }

    if (match.origin_protocol) {
        const bool ok = *match.origin_protocol == OriginProtocolConfig::All ||
                        (*match.origin_protocol == OriginProtocolConfig::Http &&
                         equal_ignoring_ascii_case(request.scheme, "http")) ||
                        (*match.origin_protocol == OriginProtocolConfig::Https &&
                         equal_ignoring_ascii_case(request.scheme, "https"));
        if (!ok) {
            trace.debug("[规则匹配] 协议不匹配: {}", request.scheme);
            return std::nullopt;
        }
        trace.debug("[规则匹配] 协议匹配成功");
    }

    if (match.port) {
        // Without a port the scheme's default; only the exact lower-case "https" means 443.
        const std::uint16_t port = request.port.value_or(request.scheme == "https" ? 443 : 80);
        trace.debug("[规则匹配] 检查端口: 请求={}, 规则={}", port, debug_text(*match.port));
        if (!match.port->matches(port)) {
            trace.debug("[规则匹配] 端口不匹配: {}", port);
            return std::nullopt;
        }
        trace.debug("[规则匹配] 端口匹配成功");
    }

    if (match.path) {
        trace.debug("[规则匹配] 检查路径: 请求={}, 规则={}", request.path, debug_text(*match.path));
        auto found = match.path->matches_with_captures(request.path);
        if (!found) {
            trace.debug("[规则匹配] 路径不匹配: {}", request.path);
            return std::nullopt;
        }
        found->path_captures = found->ordered;
        total.merge(*found);
        trace.debug("[规则匹配] 路径匹配成功");
    }

    if (match.method) {
        trace.debug("[规则匹配] 检查方法: 请求={}, 规则={}", request.method, debug_text(*match.method));
        if (!match.method->matches(request.method)) {
            trace.debug("[规则匹配] 方法不匹配: {}", request.method);
            return std::nullopt;
        }
        trace.debug("[规则匹配] 方法匹配成功");
    }

    if (match.query) {
        const std::string rule_query = trace.enabled() ? debug_forms::pretty_matcher_map(*match.query) : "";
        const std::string request_query = trace.enabled() ? debug_forms::pretty_text_map(request.query) : "";
        trace.debug("[规则匹配] 检查 Query: 请求={}, 规则={}", request_query, rule_query);
        for (const auto& [name, matcher] : *match.query) {
            const auto parameter = request.query.find(name);
            if (matcher.matcher_type == StringMatcherType::Exists) {
                trace.debug("[规则匹配] 检查 Query: 请求={}, 规则={}", request_query, rule_query);
                if (parameter == request.query.end()) {
                    trace.debug("[规则匹配] Query 不存在: {}", name);
                    return std::nullopt;
                }
                continue;
            }
            if (parameter == request.query.end()) {
                trace.debug("[规则匹配] 检查 Query: 请求={}, 规则={}", request_query, rule_query);
                return std::nullopt;
            }
            trace.debug("[规则匹配] 检查 Query: 请求={}, 规则={}", utils::debug_quote(parameter->second),
                        rule_query);
            if (!matcher.matches(parameter->second)) {
                trace.debug("[规则匹配] Query 不匹配: {}", parameter->second);
                return std::nullopt;
            }
        }
        trace.debug("[规则匹配] ✓ Query 匹配成功");
    }

    if (match.headers) {
        const std::string rule_headers =
            trace.enabled() ? debug_forms::pretty_header_matcher_map(*match.headers) : "";
        const std::string request_headers =
            trace.enabled() ? debug_forms::pretty_header_map(request.headers) : "";
        trace.debug("[规则匹配] 检查 Headers: 请求={}, 规则={}", request_headers, rule_headers);
        for (const auto& [name, matcher] : *match.headers) {
            const std::string wanted = unicode_lower(name);
            const std::string* value = nullptr;
            for (const auto& [header_name, header_value] : request.headers) {
                if (unicode_lower(header_name) == wanted) {
                    value = &header_value;
                    break;
                }
            }
            trace.debug("[规则匹配] 检查 Header: 请求={}, 规则={}", request_headers, rule_headers);
            if (value == nullptr) {
                return std::nullopt;
            }
            if (matcher.matcher_type != StringMatcherType::Exists && !matcher.matches(*value)) {
                return std::nullopt;
            }
        }
        trace.debug("[规则匹配] ✓ Header 匹配成功");
    }

    trace.debug("[规则匹配] ✓ 规则匹配成功: id={}, description={}", rule.id,
                description_for_log(rule.description));
    if (!total.ordered.empty() || !total.named.empty()) {
        const auto& log = trace.logger();
        if (log->should_log(spdlog::level::info)) {
            log->info("{}",
                      fmt::format("[规则匹配] 捕获结果: ordered={} named={}",
                                  utils::to_debug_text(total.ordered), utils::to_debug_text(total.named)));
        }
    }
    return total;
}

}  // namespace kestrow::rules::forward_engine
