#include "kestrow/utils/private_file_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrow/test_support/temp_dir.hpp"

namespace kestrow::utils {
namespace {

namespace fs = std::filesystem;

std::string replacement_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> replacement_dir_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PrivateFileReplacement, CommitPutsTheWholeFileInPlaceWithOwnerOnlyAccess) {
    test_support::TempDir dir;
    const auto target = dir.path() / "export.txt";
    std::ofstream(target) << "old content";
    ::chmod(target.c_str(), 0644);
    auto file = PrivateFileReplacement::open(target);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(file->write(std::string_view("new ")).has_value());
    const std::vector<std::uint8_t> tail = {'c', 'o', 'n', 't', 'e', 'n', 't'};
    ASSERT_TRUE(file->write(tail).has_value());
    // Until the commit the old file is what readers see.
    EXPECT_EQ(replacement_file_text(target), "old content");
    ASSERT_TRUE(file->commit().has_value());
    EXPECT_EQ(replacement_file_text(target), "new content");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(replacement_dir_names(dir.path()), std::vector<std::string>{"export.txt"});
    EXPECT_FALSE(file->write(std::string_view("late")).has_value());
}

TEST(PrivateFileReplacement, DroppedWithoutCommitLeavesNothingBehind) {
    test_support::TempDir dir;
    const auto target = dir.path() / "export.txt";
    std::ofstream(target) << "kept";
    {
        auto file = PrivateFileReplacement::open(target);
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(file->write(std::string_view("partial")).has_value());
        EXPECT_EQ(replacement_dir_names(dir.path()).size(), 2u);
    }
    EXPECT_EQ(replacement_file_text(target), "kept");
    EXPECT_EQ(replacement_dir_names(dir.path()), std::vector<std::string>{"export.txt"});
}

// A process killed between open and commit leaves its temporary copy; the next start removes such
// copies of that file only.
TEST(PrivateFileReplacement, LeftoversOfAKilledReplacementAreRemoved) {
    test_support::TempDir dir;
    const auto target = dir.path() / "kestrow.dat";
    std::ofstream(target) << "{}";
    const std::vector<std::string> leftovers = {".kestrow.dat.0f8c9a2e-6d1b-4c3e-9a7f-2b5d8e1c4a60.tmp",
                                                ".kestrow.dat.AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE.tmp"};
    const std::vector<std::string> others = {".kestrow.dat.notes.tmp",
                                             ".other.dat.0f8c9a2e-6d1b-4c3e-9a7f-2b5d8e1c4a60.tmp",
                                             "kestrow.dat.0f8c9a2e-6d1b-4c3e-9a7f-2b5d8e1c4a60.tmp"};
    for (const auto& name : leftovers)
        std::ofstream(dir.path() / name) << "{\"partial\": ";
    for (const auto& name : others)
        std::ofstream(dir.path() / name) << "kept";
    EXPECT_EQ(PrivateFileReplacement::remove_leftovers(target), leftovers.size());
    auto expected = others;
    expected.push_back("kestrow.dat");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(replacement_dir_names(dir.path()), expected);
    EXPECT_EQ(PrivateFileReplacement::remove_leftovers(target), 0u);
}

TEST(PrivateFileReplacement, ALinkAtTheTargetIsReplacedNotFollowed) {
    test_support::TempDir dir;
    const auto elsewhere = dir.path() / "elsewhere.txt";
    std::ofstream(elsewhere) << "not to be touched";
    const auto target = dir.path() / "export.txt";
    fs::create_symlink(elsewhere, target);
    auto file = PrivateFileReplacement::open(target);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write(std::string_view("export")).has_value());
    ASSERT_TRUE(file->commit().has_value());
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(replacement_file_text(target), "export");
    EXPECT_EQ(replacement_file_text(elsewhere), "not to be touched");
}

TEST(PrivateFileReplacement, ADirectoryThatIsMissingOrATargetThatIsADirectoryFails) {
    test_support::TempDir dir;
    EXPECT_FALSE(PrivateFileReplacement::open(dir.path() / "missing" / "x").has_value());
    fs::create_directory(dir.path() / "taken");
    auto file = PrivateFileReplacement::open(dir.path() / "taken");
    ASSERT_TRUE(file.has_value());
    EXPECT_FALSE(file->commit().has_value());
    EXPECT_TRUE(fs::is_directory(dir.path() / "taken"));
    EXPECT_EQ(replacement_dir_names(dir.path()), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace kestrow::utils
