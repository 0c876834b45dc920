#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrow/rules/forward_engine/template_vars.hpp"

namespace kestrow::rules::forward_engine {
namespace {

using Strings = std::vector<std::string>;

MatchCaptures captures(Strings ordered, std::map<std::string, std::string> named = {}) {
    MatchCaptures c;
    c.ordered = std::move(ordered);
    c.named = std::move(named);
    return c;
}

TEST(TemplateVars, Table) {
    struct Row {
        const char* text;
        MatchCaptures captures;
        const char* expected;
    };
    const Row rows[] = {
        {"/api/$1/$2", captures({"a", "b"}), "/api/a/b"},
        {"/api/$1/$2", captures({"a"}), "/api/a/"},
        {"$0-$3", captures({"a", "b"}), "-"},
        {"$01", captures({"a"}), "a"},
        {"$name", captures({}, {{"name", "x"}}), "x"},
        {"$Name", captures({}, {{"name", "x"}}), ""},
        {"$1abc", captures({"a"}), "aabc"},
        {"$abc1", captures({}, {{"abc1", "n"}}), "n"},
        {"$_x", captures({}, {{"_x", "u"}}), "u"},
        {"$ $- $", captures({"a"}), "$ $- $"},
        {"no variables", captures({"a"}), "no variables"},
        {"$99999999999999999999999", captures({"a"}), ""},
        {"$1$1", captures({"$2", "b"}), "$2$2"},  // replacements are not searched again
        {"$été", captures({}, {{"été", "v"}}), "$été"},
        {"$e\xcc\x81t", captures({}, {{"e\xcc\x81t", "v"}}), "v"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(apply_template_vars(row.text, row.captures), row.expected);
    }
}

TEST(TemplateVars, UrlCapturesAreEncodedForTheirPlace) {
    struct Row {
        const char* name;
        const char* target;
        Strings ordered;
        const char* expected;
    };
    const Row rows[] = {
        {"path keeps slashes", "http://backend/api/$1", {"v1/users"}, "http://backend/api/v1/users"},
        {"path encodes query start",
         "http://backend/api/$1",
         {"x?admin=1#f"},
         "http://backend/api/x%3Fadmin=1%23f"},
        {"path keeps escapes", "http://backend/$1", {"a%20b"}, "http://backend/a%20b"},
        {"path encodes blanks", "http://backend/$1", {"a b"}, "http://backend/a%20b"},
        {"literal host cannot be extended",
         "http://backend$1/x",
         {"@evil.com"},
         "http://backend%40evil.com/x"},
        {"no port from a capture", "http://backend$1/x", {":1"}, "http://backend%3A1/x"},
        {"host from a capture", "https://$1.internal/", {"api"}, "https://api.internal/"},
        {"host capture cannot add a path", "https://$1/", {"a/b"}, "https://a%2Fb/"},
        {"query value stays one value",
         "http://b/p?id=$1",
         {"1&admin=true"},
         "http://b/p?id=1%26admin%3Dtrue"},
        {"template without scheme", "$1/x", {"evil.com/"}, "evil.com%2F/x"},
        {"path template", "/api/$1", {"http://evil.com"}, "/api/http://evil.com"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(apply_template_vars_to_url(row.target, captures(row.ordered)), row.expected);
    }
}

TEST(AppendPathCaptures, Table) {
    struct Row {
        const char* url;
        Strings captures;
        const char* expected;
    };
    const Row rows[] = {
        {"http://backend:8080", {"a", "b"}, "http://backend:8080/a/b"},
        {"https://h/docs/", {"x"}, "https://h/docs/x"},
        {"https://h/docs?q=1#top", {"x"}, "https://h/docs/x?q=1#top"},
        {"https://h/a", {}, "https://h/a"},
        {"https://h/a", {""}, "https://h/a"},
        {"https://h/a", {"/", ""}, "https://h/a"},
        {"https://h/a", {"x y?z#w"}, "https://h/a/x%20y%3Fz%23w"},
        {"HTTPS://H:443/a", {"b"}, "https://h/a/b"},
        {"word", {"a"}, "word/a"},
        {"word///", {"/a"}, "word/a"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(append_path_captures_to_url(row.url, row.captures), row.expected);
    }
}

TEST(DirectoryFilePath, Table) {
    struct Row {
        const char* directory;
        const char* request_path;
        Strings captures;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"/srv/site", "/index.html", {}, "/srv/site/index.html"},
        {"/srv/site", "/", {}, "/srv/site"},
        {"/srv/site", "/ignored", {"docs", "a.txt"}, "/srv/site/docs/a.txt"},
        {"/srv/site", "/fallback", {"", ""}, "/srv/site"},
        {"/srv/site/", "/x", {}, "/srv/site/x"},
        {"/srv/site", "/a/./b", {}, "/srv/site/a/./b"},
        {"/srv/site", "/%2e%2e/x", {}, "/srv/site/%2e%2e/x"},
        {"/srv/site", "/a/../b", {}, std::nullopt},
        {"/srv/site", "/x", {"..", "etc"}, std::nullopt},
        {"", "/x", {}, "x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request_path);
        const auto result =
            build_directory_file_path_from_captures(row.directory, row.request_path, row.captures);
        if (row.expected) {
            ASSERT_TRUE(result.has_value()) << result.error().to_string();
            EXPECT_EQ(*result, *row.expected);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().to_string(), "Invalid HTTP request: 非法路径: 包含上级目录");
        }
    }
}

class ConfinedPath : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("kestrow-confine-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "mock" / "sub");
        std::filesystem::create_directories(root_ / "secret");
        std::ofstream(root_ / "secret" / "key") << "k";
        std::filesystem::create_symlink(root_ / "secret", root_ / "mock" / "link");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::filesystem::path root_;
};

TEST_F(ConfinedPath, StaysInsideTheLiteralDirectory) {
    const std::string tpl = (root_ / "mock").string() + "/$1.json";
    const auto fill = [&](const std::string& capture) {
        return confine_filled_path(tpl, apply_template_vars(tpl, captures({capture})));
    };
    EXPECT_EQ(fill("users").value(), (root_ / "mock").string() + "/users.json");
    EXPECT_EQ(fill("sub/a").value(), (root_ / "mock").string() + "/sub/a.json");
    EXPECT_FALSE(fill("../secret/key").has_value());
    EXPECT_FALSE(fill("sub/../../secret/key").has_value());
    EXPECT_FALSE(fill("link/key").has_value());  // a link that leads out
    EXPECT_EQ(fill("../x").error().message(), "非法路径: 包含上级目录");

    EXPECT_EQ(confine_filled_path("/etc/hosts", "/etc/hosts").value(), "/etc/hosts");  // no variable
    EXPECT_FALSE(confine_filled_path("$1", "/etc/passwd").has_value());
    EXPECT_FALSE(confine_filled_path("$1", "../x").has_value());
}

}  // namespace
}  // namespace kestrow::rules::forward_engine
