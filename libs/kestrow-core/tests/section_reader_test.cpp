#include "kestrow/core/config_store/section_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace kestrow::core::config_store {
namespace {

using utils::Json;

struct Limits {
    std::uint32_t max{0};
    std::optional<std::uint32_t> burst;
};

constexpr auto json_record(std::type_identity<Limits>) {
    return utils::JsonRecordDesc{"struct Limits", utils::required_field("max", &Limits::max),
                                 utils::optional_field("burst", &Limits::burst)};
}

class SectionReader : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrow-section-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path file() const { return dir_ / "kestrow.dat"; }
    std::filesystem::path dir_;
};

TEST_F(SectionReader, AbsentValueAndError) {
    std::ofstream(file()) << R"({"good": {"max": 5}, "bad": {"max": "five"}})";
    JsonConfigRepository repo(file());
    auto good = read_section<Limits>(repo, "good");
    ASSERT_TRUE(good.value.has_value());
    EXPECT_EQ(good.value->max, 5u);
    EXPECT_TRUE(read_section<Limits>(repo, "missing").absent());
    auto bad = read_section<Limits>(repo, "bad");
    ASSERT_TRUE(bad.error.has_value());
    EXPECT_EQ(bad.error->kind(), utils::HttpError::Kind::ConfigLoadFailed);
    EXPECT_EQ(bad.error->message().rfind("Failed to deserialize 'bad': ", 0), 0u) << bad.error->message();
    EXPECT_EQ(bad.error->to_string().rfind("Failed to load configuration: Failed to deserialize 'bad'", 0),
              0u);
}

TEST_F(SectionReader, UnparsableFileIsAnErrorForEverySection) {
    std::ofstream(file()) << "{ not json";
    JsonConfigRepository repo(file());
    EXPECT_TRUE(read_section<Limits>(repo, "good").error.has_value());
}

// A damaged section survives a save of the other sections until someone sets a real value.
TEST_F(SectionReader, HeldBackSectionsAreNotOverwrittenWithFallbacks) {
    const std::string damaged = R"([{"id": "user-rule", "oops": true}])";
    std::ofstream(file()) << R"({"forwardRules": )" << damaged << R"(, "rateLimits": {}})";
    JsonConfigRepository repo(file());
    HeldBackSections held;
    const Json fallback = Json::parse(R"([{"id": "builtin"}])");
    held.hold("forwardRules", fallback);
    ASSERT_TRUE(
        repo.save_json_values(held.filter({{"forwardRules", fallback}, {"rateLimits", Json{{"x", 1}}}}))
            .has_value());
    auto document = *repo.load_document();
    EXPECT_EQ(document["forwardRules"], Json::parse(damaged));
    EXPECT_EQ(document["rateLimits"], (Json{{"x", 1}}));

    const Json chosen = Json::parse(R"([{"id": "new"}])");
    ASSERT_TRUE(repo.save_json_values(held.filter({{"forwardRules", chosen}})).has_value());
    EXPECT_EQ((*repo.load_document())["forwardRules"], chosen);
}

}  // namespace
}  // namespace kestrow::core::config_store
