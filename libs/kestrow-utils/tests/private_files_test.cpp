#include "kestrow/utils/private_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow::utils {
namespace {

class PrivateFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrow-private-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static unsigned mode_of(const std::filesystem::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    }

    std::filesystem::path dir_;
};

TEST_F(PrivateFiles, DirectoriesAreCreatedPrivateAndExistingOnesLeftAlone) {
    ::chmod(dir_.c_str(), 0755);
    ASSERT_TRUE(create_private_directories(dir_ / "a" / "b").has_value());
    EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
    EXPECT_EQ(mode_of(dir_ / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(dir_), 0755u);
    EXPECT_TRUE(create_private_directories(dir_ / "a" / "b").has_value());
    ASSERT_TRUE(write_private_file(dir_ / "file", "x").has_value());
    EXPECT_FALSE(create_private_directories(dir_ / "file" / "sub").has_value());
}

TEST_F(PrivateFiles, FilesAreOwnerOnly) {
    ASSERT_TRUE(write_private_file(dir_ / "w", "one").has_value());
    EXPECT_EQ(mode_of(dir_ / "w"), 0600u);
    ASSERT_TRUE(replace_private_file(dir_ / "r", "two").has_value());
    EXPECT_EQ(mode_of(dir_ / "r"), 0600u);
    EXPECT_EQ(*read_whole_file(dir_ / "r"), "two");
    ::chmod((dir_ / "w").c_str(), 0644);
    ASSERT_TRUE(ensure_private_file(dir_ / "w").has_value());
    EXPECT_EQ(mode_of(dir_ / "w"), 0600u);
    EXPECT_EQ(*read_whole_file(dir_ / "w"), "one");
    ASSERT_TRUE(ensure_private_file(dir_ / "new").has_value());
    EXPECT_EQ(*read_whole_file(dir_ / "new"), "");
}

TEST_F(PrivateFiles, ReplaceSwapsWholeContentAndLeavesNoTemporaryFiles) {
    ASSERT_TRUE(replace_private_file(dir_ / "f", std::string(100000, 'a')).has_value());
    ASSERT_TRUE(replace_private_file(dir_ / "f", "short").has_value());
    EXPECT_EQ(*read_whole_file(dir_ / "f"), "short");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()),
              1);
}

TEST_F(PrivateFiles, FailuresCarryTheSystemText) {
    auto missing = replace_private_file(dir_ / "no" / "f", "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_FALSE(write_private_file(dir_ / "no" / "f", "x").has_value());
    EXPECT_EQ(read_whole_file(dir_ / "absent").error(), "No such file or directory");
}

}  // namespace
}  // namespace kestrow::utils
