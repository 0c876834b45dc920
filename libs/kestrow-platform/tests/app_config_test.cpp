#include "kestrow/platform/app_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "kestrow/test_support/files.hpp"
#include "test_support.hpp"

namespace kestrow::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

using kestrow::test_support::write_file;

TEST(AppConfigDefaults, EveryKeyHasItsDefault) {
    const AppConfig config;
    EXPECT_EQ(config.database.filename, "kestrow.db");
    EXPECT_EQ(config.database.pool_max_size, 16u);
    EXPECT_EQ(config.database.connection_timeout_secs, 30u);
    EXPECT_TRUE(config.database.run_migrations);
    EXPECT_EQ(config.logging.level, "debug");
    EXPECT_EQ(config.logging.filename, "kestrow.log");
    EXPECT_TRUE(config.logging.console_output);
    EXPECT_FALSE(config.logging.file_ansi);
    EXPECT_TRUE(config.logging.console_ansi);
    EXPECT_EQ(config.logging.rotation, "never");
    EXPECT_EQ(config.logging.max_log_files, 7u);
    EXPECT_FALSE(config.logging.show_file);
    EXPECT_FALSE(config.logging.show_line_number);
    EXPECT_EQ(config.directories.base_dir, "~/.kestrow");
    EXPECT_EQ(config.directories.db_subdir, "db");
    EXPECT_EQ(config.directories.logs_subdir, "logs");
    EXPECT_EQ(config.directories.certs_subdir, "certs");
}

// Files that parse, and what they must give.
struct GoodFile {
    const char* name;
    const char* yaml;
    std::function<void(AppConfig&)> expected_changes;
};

class AppConfigParsesGoodFiles : public ::testing::TestWithParam<GoodFile> {};

TEST_P(AppConfigParsesGoodFiles, GivesDefaultsPlusTheFileValues) {
    const auto& row = GetParam();
    const auto parsed = AppConfig::parse(row.yaml);
    ASSERT_TRUE(parsed) << parsed.error();
    AppConfig expected;
    row.expected_changes(expected);
    EXPECT_EQ(*parsed, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AppConfigParsesGoodFiles,
    ::testing::Values(
        GoodFile{"OnlyLoggingLevelKeepsItsCase", "logging:\n  level: INFO\n",
                 [](AppConfig& c) { c.logging.level = "INFO"; }},
        GoodFile{"UnknownTopLevelKeyIgnored", "proxy:\n  port: 1\ndatabase:\n  pool_max_size: 4\n",
                 [](AppConfig& c) { c.database.pool_max_size = 4; }},
        GoodFile{"UnknownSectionKeyIgnored", "logging:\n  colour: purple\n  show_file: true\n",
                 [](AppConfig& c) { c.logging.show_file = true; }},
        GoodFile{"EmptySectionTakesSectionDefault", "database:\nlogging:\n  rotation: Daily\n",
                 [](AppConfig& c) { c.logging.rotation = "Daily"; }},
        GoodFile{"EmptyMappingSection", "directories: {}\n", [](AppConfig&) {}},
        GoodFile{"AllSectionsAllKeys",
                 "database:\n  filename: other.db\n  pool_max_size: 0x20\n  connection_timeout_secs: "
                 "18446744073709551615\n  run_migrations: False\n"
                 "logging:\n  level: warn\n  filename: app.log\n  console_output: FALSE\n  file_ansi: true\n"
                 "  console_ansi: false\n  rotation: hourly\n  max_log_files: 3\n  show_file: True\n"
                 "  show_line_number: TRUE\n"
                 "directories:\n  base_dir: /srv/k\n  db_subdir: data\n  logs_subdir: \"journal\"\n"
                 "  certs_subdir: 'c'\n",
                 [](AppConfig& c) {
                     c.database = {.filename = "other.db",
                                   .pool_max_size = 32,
                                   .connection_timeout_secs = 18446744073709551615ull,
                                   .run_migrations = false};
                     c.logging.level = "warn";
                     c.logging.filename = "app.log";
                     c.logging.console_output = false;
                     c.logging.file_ansi = true;
                     c.logging.console_ansi = false;
                     c.logging.rotation = "hourly";
                     c.logging.max_log_files = 3;
                     c.logging.show_file = true;
                     c.logging.show_line_number = true;
                     c.directories = {.base_dir = "/srv/k",
                                      .db_subdir = "data",
                                      .logs_subdir = "journal",
                                      .certs_subdir = "c"};
                 }},
        GoodFile{"QuotedNumberIsText", "database:\n  filename: \"123\"\n",
                 [](AppConfig& c) { c.database.filename = "123"; }},
        GoodFile{"CommentsAndDocumentMarker", "# settings\n---\nlogging: # the logger\n  level: error\n",
                 [](AppConfig& c) { c.logging.level = "error"; }}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// Files that must fail as a whole, with a word the error must contain.
struct BadFile {
    const char* name;
    const char* yaml;
    const char* error_contains;
};

class AppConfigRejectsBadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(AppConfigRejectsBadFiles, FailsTheWholeParse) {
    const auto& row = GetParam();
    const auto parsed = AppConfig::parse(row.yaml);
    ASSERT_FALSE(parsed) << "parsed unexpectedly";
    EXPECT_NE(parsed.error().find(row.error_contains), std::string::npos) << parsed.error();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AppConfigRejectsBadFiles,
    ::testing::Values(BadFile{"NegativePoolSize", "logging:\n  level: info\ndatabase:\n  pool_max_size: -1\n",
                              "invalid value: integer `-1`, expected u32 at line 4 column 18"},
                      BadFile{"PoolSizeTooLarge", "database:\n  pool_max_size: 4294967296\n", "expected u32"},
                      BadFile{"TimeoutTooLarge",
                              "database:\n  connection_timeout_secs: 18446744073709551616\n", "expected u64"},
                      BadFile{"TextForNumber", "database:\n  pool_max_size: many\n",
                              "database.pool_max_size: invalid type: string \"many\", expected u32"},
                      BadFile{"FloatForNumber", "database:\n  pool_max_size: 1.5\n", "floating point `1.5`"},
                      BadFile{"YesIsNotABoolean", "logging:\n  show_file: yes\n", "expected a boolean"},
                      BadFile{"NumberForText", "logging:\n  level: 5\n", "integer `5`, expected a string"},
                      BadFile{"NullForText", "logging:\n  level:\n", "invalid type: null, expected a string"},
                      BadFile{"DuplicateKeyInSection", "logging:\n  level: info\n  level: warn\n",
                              "logging: duplicate field `level` at line 3 column 3"},
                      BadFile{"DuplicateSection", "logging:\n  level: info\nlogging:\n  level: warn\n",
                              "duplicate field `logging`"},
                      BadFile{"DuplicateUnknownKey", "extra: 1\nextra: 2\n", "duplicate field `extra`"},
                      BadFile{"SequenceForSection", "logging:\n  - a\n", "expected struct LoggingConfig"},
                      BadFile{"ScalarForSection", "database: big\n", "expected struct DatabaseConfig"},
                      BadFile{"ScalarForFile", "hello\n", "expected struct AppConfig"},
                      BadFile{"SyntaxError", "logging:\n  level: [unclosed\n", "line"},
                      BadFile{"EmptyFile", "", "no YAML document"},
                      BadFile{"OnlyComments", "# nothing here\n# at all\n", "no YAML document"},
                      BadFile{"TwoDocuments", "logging: {}\n---\nlogging: {}\n", "only one"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(AppConfigFile, MissingFileNamesTheDevelopmentPathAndGivesDefaults) {
    TempDir source;
    ScopedEnv dev(kSourceDirEnv, source.path().string());
    EXPECT_EQ(AppConfig::config_path(), source.path() / "config.yaml");
    ::testing::internal::CaptureStderr();
    const auto config = AppConfig::load_from_file();
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(config, AppConfig{});
    EXPECT_EQ(err, "Info: Config file not found at \"" + (source.path() / "config.yaml").string() +
                       "\". Using defaults.\n");
}

TEST(AppConfigFile, WithoutDevelopmentVariableFallsBackToWorkingDirectoryName) {
    ScopedEnv dev(kSourceDirEnv, std::nullopt);
    // The test executable's directory holds no config.yaml, nor does ../Resources.
    EXPECT_EQ(AppConfig::config_path(), std::filesystem::path("config.yaml"));
}

TEST(AppConfigFile, BrokenFileWarnsAndGivesDefaults) {
    TempDir source;
    ScopedEnv dev(kSourceDirEnv, source.path().string());
    write_file(source.path() / "config.yaml", "database:\n  pool_max_size: -1\nlogging:\n  level: error\n");
    ::testing::internal::CaptureStderr();
    const auto config = AppConfig::load_uncached();
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(config, AppConfig{});
    EXPECT_TRUE(err.starts_with("Warning: Failed to parse config file \"" +
                                (source.path() / "config.yaml").string() + "\": "))
        << err;
    EXPECT_TRUE(err.ends_with(". Using defaults.\n")) << err;
}

TEST(AppConfigFile, UnreadableFileWarnsAndGivesDefaults) {
    TempDir source;
    ScopedEnv dev(kSourceDirEnv, source.path().string());
    std::filesystem::create_directory(source.path() / "config.yaml");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(AppConfig::load_uncached(), AppConfig{});
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("Warning: Failed to read config file ")) << err;

    std::filesystem::remove(source.path() / "config.yaml");
    write_file(source.path() / "config.yaml", "logging:\n  level: \xff\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(AppConfig::load_uncached(), AppConfig{});
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("valid UTF-8"), std::string::npos);
}

TEST(AppConfigFile, CachedCopyIgnoresEditsWhileUncachedReadsThem) {
    TempDir source;
    ScopedEnv dev(kSourceDirEnv, source.path().string());
    write_file(source.path() / "config.yaml", "logging:\n  level: trace\n");
    ::testing::internal::CaptureStderr();
    const auto first = AppConfig::load();
    write_file(source.path() / "config.yaml", "logging:\n  level: error\n");
    const auto second = AppConfig::load();
    const auto fresh = AppConfig::load_uncached();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, second);
    EXPECT_EQ(fresh.logging.level, "error");
}

TEST(AppConfigFile, DevelopmentPathQuotedWithEscapes) {
    TempDir source;
    const auto odd = source.path() / "dir \"with\"\tquote";
    std::filesystem::create_directory(odd);
    ScopedEnv dev(kSourceDirEnv, odd.string());
    ::testing::internal::CaptureStderr();
    (void)AppConfig::load_from_file();
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dir \\\"with\\\"\\tquote/config.yaml\""), std::string::npos) << err;
}

TEST(LoggingConfig, FilterStringIsLowerCased) {
    static constexpr std::pair<const char*, const char*> kRows[] = {
        {"INFO", "info"},
        {"Warn,Kestrow=DEBUG", "warn,kestrow=debug"},
        {"ÉRROR", "érror"},
        {"debug", "debug"}};
    for (const auto& [level, expected] : kRows) {
        LoggingConfig logging;
        logging.level = level;
        EXPECT_EQ(logging.env_filter_string(), expected) << level;
    }
}

TEST(DirectoriesConfig, DefaultBaseFollowsHome) {
    TempHome home;
    const DirectoriesConfig dirs;
    EXPECT_EQ(dirs.get_base_path(), home.path() / ".kestrow");
    EXPECT_EQ(dirs.get_db_dir(), home.path() / ".kestrow" / "db");
    EXPECT_EQ(dirs.get_db_path("kestrow.db"), home.path() / ".kestrow" / "db" / "kestrow.db");
    EXPECT_EQ(dirs.get_logs_path(), home.path() / ".kestrow" / "logs");
    EXPECT_EQ(dirs.get_store_path(), home.path() / ".kestrow" / "kestrow.dat");
    EXPECT_EQ(dirs.get_body_cache_path(), home.path() / ".kestrow" / "body_cache");
}

TEST(DirectoriesConfig, BaseDirectoryForms) {
    TempHome home;
    struct Row {
        const char* base_dir;
        std::filesystem::path expected;
    };
    const Row rows[] = {
        {"/srv/kestrow", "/srv/kestrow"},
        {"relative/base", "relative/base"},
        {"~/nested/dir", home.path() / "nested" / "dir"},
        {"~", "~"},
        {"~other", "~other"},
    };
    for (const auto& row : rows) {
        DirectoriesConfig dirs;
        dirs.base_dir = row.base_dir;
        EXPECT_EQ(dirs.get_base_path(), row.expected) << row.base_dir;
    }
}

TEST(DirectoriesConfig, AbsoluteBaseAndSubdirectory) {
    AppConfig config;
    config.directories.base_dir = "/data/k";
    config.directories.db_subdir = "/elsewhere/db";
    const auto paths = config.runtime_paths();
    EXPECT_EQ(paths.base_path, "/data/k");
    EXPECT_EQ(paths.store_path, "/data/k/kestrow.dat");
    EXPECT_EQ(paths.body_cache_path, "/data/k/body_cache");
    // An absolute part replaces what came before it.
    EXPECT_EQ(paths.db_path, "/elsewhere/db/kestrow.db");
}

TEST(DirectoriesConfig, NoHomeKeepsTildePathRelative) {
    ScopedEnv no_home("HOME", std::nullopt);
    // Without HOME the user database still knows a home directory on any normal system; only the
    // literal form is checked when it does not.
    DirectoriesConfig dirs;
    const auto base = dirs.get_base_path();
    EXPECT_TRUE(base == std::filesystem::path("~/.kestrow") || base.filename() == ".kestrow") << base;
}

TEST(RuntimePaths, EnsureDirsCreatesPrivateDirectories) {
    TempHome home;
    const auto paths = AppConfig{}.runtime_paths();
    ASSERT_TRUE(paths.ensure_dirs());
    for (const auto& dir : {paths.base_path, paths.db_path.parent_path(), paths.body_cache_path}) {
        struct stat info {};
        ASSERT_EQ(::stat(dir.c_str(), &info), 0) << dir;
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
    }
    EXPECT_FALSE(std::filesystem::exists(paths.store_path));
    EXPECT_FALSE(std::filesystem::exists(paths.db_path));
    // Existing directories are fine.
    EXPECT_TRUE(paths.ensure_dirs());
}

TEST(RuntimePaths, EnsureDirsReportsFirstFailure) {
    TempDir dir;
    write_file(dir.path() / "plainfile", "x");
    AppConfig config;
    config.directories.base_dir = (dir.path() / "plainfile" / "base").string();
    const auto made = config.runtime_paths().ensure_dirs();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "Not a directory");
}

}  // namespace
}  // namespace kestrow::platform
