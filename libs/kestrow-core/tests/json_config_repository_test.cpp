#include "kestrow/core/config_store/json_config_repository.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::core::config_store {
namespace {

using utils::HttpError;
using utils::Json;

class DataFileDir {
  public:
    DataFileDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrow-dat-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~DataFileDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path file() const { return path_ / "kestrow.dat"; }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::string read_repository_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(JsonConfigRepository, PrepareCreatesThePrivateDirectoryAndAnEmptyDocument) {
    DataFileDir dir;
    const auto path = dir.path() / "home" / ".kestrow" / "kestrow.dat";
    auto repo = JsonConfigRepository::prepare(path);
    ASSERT_TRUE(repo.has_value());
    EXPECT_EQ(read_repository_file(path), "{}");
    struct stat st {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An existing file is left as it is.
    write_text(path, R"({"keep": 1})");
    ASSERT_TRUE(JsonConfigRepository::prepare(path).has_value());
    EXPECT_EQ(read_repository_file(path), R"({"keep": 1})");
    write_text(dir.path() / "blocker", "x");
    auto failed = JsonConfigRepository::prepare(dir.path() / "blocker" / "kestrow.dat");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message().rfind("Failed to create config directory ", 0), 0u);
}

TEST(JsonConfigRepository, MissingAndBlankFilesAreEmptyDocuments) {
    DataFileDir dir;
    JsonConfigRepository repo(dir.file());
    EXPECT_EQ(*repo.load_document(), Json::object());
    write_text(dir.file(), " \n\t ");
    EXPECT_EQ(*repo.load_document(), Json::object());
}

TEST(JsonConfigRepository, UnreadableFilesGiveTheirTexts) {
    DataFileDir dir;
    JsonConfigRepository repo(dir.file());
    struct Case {
        std::string content;
        std::string prefix;
    };
    const Case cases[] = {
        {"[1,2]", fmt::format("Config file {} is not a JSON object", dir.file().string())},
        {"{\"a\": ", fmt::format("Failed to parse config file {}: ", dir.file().string())},
        {"{\"a\": \"\xff\"}", fmt::format("Failed to read config file {}: ", dir.file().string())},
    };
    for (const auto& c : cases) {
        write_text(dir.file(), c.content);
        auto loaded = repo.load_document();
        ASSERT_FALSE(loaded.has_value()) << c.content;
        EXPECT_EQ(loaded.error().kind(), HttpError::Kind::ConfigLoadFailed);
        EXPECT_EQ(loaded.error().message().rfind(c.prefix, 0), 0u) << loaded.error().message();
        // A save never overwrites a file it cannot read.
        EXPECT_FALSE(repo.save_json_values({{"proxyConfig", Json::object()}}).has_value());
        EXPECT_EQ(read_repository_file(dir.file()), c.content);
    }
}

TEST(JsonConfigRepository, WritesPrettyTextWithoutTrailingNewlinePrivately) {
    DataFileDir dir;
    JsonConfigRepository repo(dir.file());
    ASSERT_TRUE(repo.write_document(Json::object()).has_value());
    EXPECT_EQ(read_repository_file(dir.file()), "{}");
    ASSERT_TRUE(
        repo.save_json_values({{"proxyConfig", Json{{"proxy_port", 8800}}}, {"forwardRules", Json::array()}})
            .has_value());
    EXPECT_EQ(read_repository_file(dir.file()),
              "{\n  \"proxyConfig\": {\n    \"proxy_port\": 8800\n  },\n  \"forwardRules\": []\n}");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary files are left behind.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
        1);
}

TEST(JsonConfigRepository, UnknownKeysKeepTheirPlace) {
    DataFileDir dir;
    JsonConfigRepository repo(dir.file());
    write_text(dir.file(),
               R"({"first": 1, "proxyConfig": {"old": true}, "custom": {"x": [1]}, "last": "z"})");
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(
            repo.save_json_values({{"proxyConfig", Json{{"new", round}}}, {"dnsConfigs", Json::object()}})
                .has_value());
    }
    const auto document = *repo.load_document();
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"first", "proxyConfig", "custom", "last", "dnsConfigs"}));
    EXPECT_EQ(document["custom"], Json::parse(R"({"x": [1]})"));
    EXPECT_EQ(document["proxyConfig"]["new"], 2);
}

TEST(JsonConfigRepository, ConcurrentWritersNeitherTearNorLoseUpdates) {
    DataFileDir dir;
    JsonConfigRepository repo(dir.file());
    ASSERT_TRUE(repo.write_document(Json::object()).has_value());
    constexpr int kWriters = 8;
    constexpr int kRounds = 15;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const auto text = read_repository_file(dir.file());
            if (!utils::parse_json(text).has_value())
                ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Each writer owns one key and bumps it; a lost update would show a smaller count.
            for (int i = 1; i <= kRounds; ++i) {
                ASSERT_TRUE(repo.save_json_values({{fmt::format("writer{}", w), Json(i)}}).has_value());
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    const auto document = *repo.load_document();
    ASSERT_EQ(document.size(), static_cast<std::size_t>(kWriters));
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(document[fmt::format("writer{}", w)], kRounds);
}

TEST(JsonConfigRepository, UnwritableDestinationFails) {
    DataFileDir dir;
    JsonConfigRepository repo(dir.path() / "missing" / "kestrow.dat");
    auto written = repo.write_document(Json::object());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), HttpError::Kind::ConfigSaveFailed);
    EXPECT_EQ(written.error().message().rfind("Failed to write config file ", 0), 0u);
}

}  // namespace
}  // namespace kestrow::core::config_store
