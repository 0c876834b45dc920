#include "interface/page_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kestrow/test_support/temp_dir.hpp"

namespace kestrow::host::interface {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct PageFileCase {
    const char* name;
    const char* path;  // relative to the test's directory, unless absolute is wanted
    std::optional<PageFileRefusal> refusal;
    const char* content_type;
};

class PageFileTest : public ::testing::TestWithParam<PageFileCase> {
  protected:
    void SetUp() override {
        write_file(root() / "icon.png", "png bytes");
        write_file(root() / "nested" / "site.ico", "ico bytes");
        write_file(root() / "notes.txt", "text");
        write_file(dir_.path() / "outside" / "secret.png", "secret");
        fs::create_symlink(dir_.path() / "outside" / "secret.png", root() / "link.png");
        fs::create_directories(root() / "folder.png");
        write_file(dir_.path() / "cache-sibling" / "x.png", "sibling");
        std::ofstream(root() / "huge.png", std::ios::binary).seekp(kPageFileSizeLimit) << 'x';
    }
    fs::path root() const { return dir_.path() / "cache"; }

    test_support::TempDir dir_;
};

TEST_P(PageFileTest, ServesOnlyImagesInsideTheRoots) {
    const auto& given = GetParam();
    const std::string text = given.path;
    const fs::path path = text.starts_with("rel:") ? fs::path(text.substr(4)) : dir_.path() / text;
    const std::vector<fs::path> roots{root()};
    const auto read = read_page_file(path, roots);
    if (given.refusal) {
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), *given.refusal);
    } else {
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->content_type, given.content_type);
        EXPECT_FALSE(read->body.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PageFileTest,
    ::testing::Values(
        PageFileCase{"Png", "cache/icon.png", std::nullopt, "image/png"},
        PageFileCase{"NestedIco", "cache/nested/site.ico", std::nullopt, "image/x-icon"},
        PageFileCase{"Missing", "cache/none.png", PageFileRefusal::NotFound, ""},
        PageFileCase{"NotAnImage", "cache/notes.txt", PageFileRefusal::Forbidden, ""},
        PageFileCase{"Outside", "outside/secret.png", PageFileRefusal::Forbidden, ""},
        PageFileCase{"DotDotOut", "cache/../outside/secret.png", PageFileRefusal::Forbidden, ""},
        PageFileCase{"LinkOut", "cache/link.png", PageFileRefusal::Forbidden, ""},
        PageFileCase{"SiblingWithTheRootsName", "cache-sibling/x.png", PageFileRefusal::Forbidden, ""},
        PageFileCase{"Directory", "cache/folder.png", PageFileRefusal::NotFound, ""},
        PageFileCase{"TooLarge", "cache/huge.png", PageFileRefusal::Forbidden, ""},
        PageFileCase{"Relative", "rel:cache/icon.png", PageFileRefusal::Forbidden, ""}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(PageFileRootsTest, NothingIsServedWithoutRoots) {
    test_support::TempDir dir;
    write_file(dir.path() / "icon.png", "png");
    const auto read = read_page_file(dir.path() / "icon.png", {});
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), PageFileRefusal::Forbidden);
}

}  // namespace
}  // namespace kestrow::host::interface
