#include <gtest/gtest.h>

#include "kestrow/core/process_info.hpp"

namespace kestrow::core {
namespace {

TEST(ProcessInfoJson, WritesTenKeysAndReadsBack) {
    const ProcessInfo info{
        "curl",      4242, "dev", "7u", "IPv4", "0xabc", "0t0", "TCP", "127.0.0.1:5->127.0.0.1:8800",
        std::nullopt};
    const std::string text = utils::to_json_text(info);
    EXPECT_EQ(text,
              R"({"command":"curl","pid":4242,"user":"dev","fd":"7u","type":"IPv4","device":"0xabc",)"
              R"("size_off":"0t0","node":"TCP","name":"127.0.0.1:5->127.0.0.1:8800","icon_path":null})");
    const auto read = utils::read_json_text<ProcessInfo>(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, info);
}

TEST(ProcessInfoJson, ReadingRules) {
    const auto without_icon = utils::read_json_text<ProcessInfo>(
        R"({"command":"a","pid":1,"user":"u","fd":"f","type":"t","device":"d","size_off":"s","node":"n","name":"x"})");
    ASSERT_TRUE(without_icon) << without_icon.error().message;
    EXPECT_FALSE(without_icon->icon_path);

    const auto missing = utils::read_json_text<ProcessInfo>(R"({"command":"a","pid":1})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `user`");

    const auto wrong = utils::read_json_text<ProcessInfo>("true");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "invalid type: boolean `true`, expected struct ProcessInfo");
}

}  // namespace
}  // namespace kestrow::core
