#include "kestrow/rules/forward_engine/response_filter.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include "kestrow/utils/json_debug.hpp"
#include "kestrow/utils/redact.hpp"
#include "kestrow/utils/utf8.hpp"
#include "text_case.hpp"

namespace kestrow::rules::forward_engine {

namespace {

using forward_config::ResponseConditionConfig;
using Op = forward_config::ResponseFilterComparisonConfig;

std::string op_name(Op op) {
    return utils::to_debug_text(op);
}

std::optional<std::string_view> first_header(const ResponseFilterInput& response, std::string_view name) {
    for (const auto& [header_name, value] : response.headers) {
        if (equal_ignoring_ascii_case(header_name, name)) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

bool compare_status(std::int32_t status, Op op, std::int32_t value) {
    switch (op) {
        case Op::Eq:
        case Op::Equals:
            return status == value;
        case Op::Neq:
            return status != value;
        case Op::Gt:
            return status > value;
        case Op::Lt:
            return status < value;
        case Op::Gte:
            return status >= value;
        case Op::Lte:
            return status <= value;
        case Op::Contains:
        case Op::Exists:
        case Op::Regex:
            return false;
    }
    return false;
}

std::pair<bool, std::string> evaluate(const ResponseConditionConfig& condition,
                                      const ResponseFilterInput& response) {
    using C = ResponseConditionConfig;
    if (const auto* status = std::get_if<C::Status>(&condition.kind)) {
        const auto actual = static_cast<std::int32_t>(response.status);
        return {compare_status(actual, status->op, status->value),
                fmt::format("status {} {} (actual={})", op_name(status->op), status->value, response.status)};
    }
    if (const auto* header = std::get_if<C::Header>(&condition.kind)) {
        const auto actual = first_header(response, header->key);
        std::optional<std::string_view> expected;
        if (header->value) {
            expected = *header->value;
        }
        // The reason lines end up in logs: a credential header's expected value is not shown.
        const std::optional<std::string> shown = header->value && utils::is_sensitive_header(header->key)
                                                     ? std::optional<std::string>(utils::kRedacted)
                                                     : header->value;
        return {
            compare_string(actual, header->op, expected),
            fmt::format("header {} {} {}", header->key, op_name(header->op), utils::to_debug_text(shown))};
    }
    if (const auto* content_type = std::get_if<C::ContentType>(&condition.kind)) {
        const auto actual = first_header(response, "content-type");
        return {compare_string(actual, content_type->op, std::string_view(content_type->value)),
                fmt::format("content_type {} {}", op_name(content_type->op), content_type->value)};
    }
    if (const auto* body = std::get_if<C::Body>(&condition.kind)) {
        std::optional<std::string> text;
        if (response.body) {
            text = utils::utf8_lossy(std::string_view(*response.body));
        }
        std::optional<std::string_view> actual;
        if (text) {
            actual = *text;
        }
        return {compare_string(actual, body->op, std::string_view(body->value)),
                fmt::format("body {} {}", op_name(body->op), body->value)};
    }
    const auto& source = std::get<C::ResponseSource>(condition.kind);
    const bool same = (source.value == forward_config::ResponseSourceConfig::Local) ==
                      (response.source == RuleResponseSource::Local);
    bool result = false;
    if (source.op == Op::Eq || source.op == Op::Equals) {
        result = same;
    } else if (source.op == Op::Neq) {
        result = !same;
    }
    return {result,
            fmt::format("response_source {} {}", op_name(source.op), utils::to_debug_text(source.value))};
}

}  // namespace

bool compare_string(const std::optional<std::string_view>& actual, Op op,
                    const std::optional<std::string_view>& expected) {
    switch (op) {
        case Op::Eq:
        case Op::Equals:
            if (!actual) {
                return !expected;
            }
            return expected && *expected == *actual;
        case Op::Neq:
            if (!actual) {
                return expected.has_value();
            }
            return !(expected && *expected == *actual);
        case Op::Gt:
        case Op::Lt:
        case Op::Gte:
        case Op::Lte:
            return false;
        case Op::Contains:
            return actual && expected && actual->find(*expected) != std::string_view::npos;
        case Op::Exists:
            return actual.has_value();
        case Op::Regex: {
            if (!actual || !expected) {
                return false;
            }
            RE2::Options options;
            options.set_log_errors(false);
            const RE2 re(re2::StringPiece(expected->data(), expected->size()), options);
            return re.ok() && RE2::PartialMatch(re2::StringPiece(actual->data(), actual->size()), re);
        }
    }
    return false;
}

ResponseFilterEvalResult evaluate_response_filter(const forward_config::ResponseFilterConfig& filter,
                                                  const ResponseFilterInput& response) {
    if (filter.conditions.empty()) {
        return ResponseFilterEvalResult{true, {"empty_conditions"}};
    }
    ResponseFilterEvalResult result;
    bool all = true;
    bool any = false;
    for (const auto& condition : filter.conditions) {
        auto [ok, reason] = evaluate(condition, response);
        all = all && ok;
        any = any || ok;
        result.reasons.push_back(std::move(reason));
    }
    result.matched = filter.logic == forward_config::ResponseFilterLogicConfig::And ? all : any;
    return result;
}

}  // namespace kestrow::rules::forward_engine
