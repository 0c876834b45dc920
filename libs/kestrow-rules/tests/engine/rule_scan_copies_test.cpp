#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "engine_test_support.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"

// A request that matches a rule must not copy the rule: a rule may carry megabytes (a long
// description, a large made-up answer), and a copy per request makes every request pay for them.
// The bytes allocated on the scanning thread during one scan are counted here.

namespace {
thread_local std::size_t* rule_scan_allocated_bytes = nullptr;

void count_rule_scan_allocation(std::size_t size) {
    if (rule_scan_allocated_bytes != nullptr)
        *rule_scan_allocated_bytes += size;
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface (its header does not come with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
// The address sanitizer owns operator new; it reports every allocation to hooks instead.
void rule_scan_malloc_hook(const volatile void*, std::size_t size) {
    count_rule_scan_allocation(size);
}
void rule_scan_free_hook(const volatile void*) {}
const bool rule_scan_hooks_installed =
    __sanitizer_install_malloc_and_free_hooks(&rule_scan_malloc_hook, &rule_scan_free_hook) != 0;
}  // namespace
#else
void* operator new(std::size_t size) {
    count_rule_scan_allocation(size);
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
#endif

namespace kestrow::rules::forward_engine {
namespace {

using engine_testing::rule_from_json;
using engine_testing::run_to_completion;

TEST(RuleScanCopies, AMatchedRuleIsAppliedWithoutACopyOfIt) {
#if defined(__SANITIZE_ADDRESS__)
    ASSERT_TRUE(rule_scan_hooks_installed);
#endif
    const std::string long_text(8u << 20, 'd');
    // Actions out of their fixed order, so the scan applies them in an order other than the stored one.
    auto rule = rule_from_json(R"({"id":"big","description":"","enabled":true,
        "match":{"domain":{"type":"exact","value":"api.test"}},
        "actions":[{"type":"delay_response","delayMs":1},{"type":"reject","status":403}]})");
    rule.description = long_text;
    const auto engine = ForwardRuleEngine::with_rules({rule});
    const auto request = ForwardRequestInfo::create("http", "api.test", 80, "/", {});

    std::size_t allocated = 0;
    rule_scan_allocated_bytes = &allocated;
    const auto outcome = run_to_completion(engine.match_and_apply_with_info(request));
    rule_scan_allocated_bytes = nullptr;

    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->second.size(), 1u);
    ASSERT_TRUE(outcome->first.has_value());
    // Applied in the fixed order: the reject first, then the response delay of the same rule.
    EXPECT_TRUE(std::holds_alternative<TerminalAction::Reject>(outcome->first->terminal_action->kind));
    // The matched record and the rule's response group each hold the description: that is what they
    // show. Nothing else of the rule may be copied.
    EXPECT_LT(allocated, 2 * long_text.size() + (1u << 20)) << allocated;
}

}  // namespace
}  // namespace kestrow::rules::forward_engine
