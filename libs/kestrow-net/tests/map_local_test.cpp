#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "kestrow/net/map_local.hpp"
#include "net_test_support.hpp"

namespace kestrow::net {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Runs the action and loads a streamed file body so the bytes can be compared.
TerminalActionResponse serve(MapLocalRequest request) {
    return net_testing::run(
        [request = std::move(request)]() mutable -> boost::asio::awaitable<TerminalActionResponse> {
            auto response = co_await execute_map_local_action(std::move(request));
            const auto loaded = co_await load_file_body(response, 1 << 30);
            EXPECT_TRUE(loaded.has_value());
            co_return response;
        }());
}

std::string map_local_body_text(const TerminalActionResponse& response) {
    return std::string(response.body.begin(), response.body.end());
}

std::string listing_page(const std::string& directory, const std::string& items) {
    const std::string title = "Index of " + directory;
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><h1>" + title + "</h1><hr><ul>" + items + "</ul><hr></body></html>";
}

MapLocalRequest request_for(const fs::path& path, std::string request_path = "/asked/for.txt") {
    MapLocalRequest request;
    request.path = path.string();
    request.request_path = std::move(request_path);
    return request;
}

TEST(MapLocalTest, ServesAFileWithItsType) {
    const net_testing::TempDir dir;
    write_file(dir.path() / "data.json", "{\"ok\":true}");
    auto request = request_for(dir.path() / "data.json");
    request.status = 201;
    const auto response = serve(request);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(map_local_body_text(response), "{\"ok\":true}");
    EXPECT_EQ(response.headers.at("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(response.headers.at("Content-Length"), "11");
    EXPECT_EQ(response.headers.at("Connection"), "close");
    EXPECT_FALSE(response.is_error);
    EXPECT_FALSE(response.message.has_value());
}

TEST(MapLocalTest, StreamsFilesInPieces) {
    const net_testing::TempDir dir;
    std::string content;
    for (int i = 0; i < 20000; ++i)
        content += static_cast<char>('a' + i % 26);
    write_file(dir.path() / "big.bin", content);
    const auto response = net_testing::run(execute_map_local_action(request_for(dir.path() / "big.bin")));
    ASSERT_NE(response.file_body, nullptr);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.headers.at("Content-Length"), "20000");
    std::string received;
    std::vector<std::size_t> pieces;
    const auto sent = net_testing::run(for_each_body_piece(
        response, [&](std::span<const std::uint8_t> piece) -> boost::asio::awaitable<utils::Result<void>> {
            received.append(piece.begin(), piece.end());
            pieces.push_back(piece.size());
            co_return utils::Result<void>{};
        }));
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(received, content);
    EXPECT_EQ(pieces, (std::vector<std::size_t>{8192, 8192, 3616}));

    auto limited = response;
    const auto too_big = net_testing::run(load_file_body(limited, 1000));
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(too_big.error().kind(), utils::HttpError::Kind::BodyTooLarge);
}

TEST(MapLocalTest, ServesTheIndexOfADirectory) {
    const net_testing::TempDir dir;
    write_file(dir.path() / "index.html", "<h1>home</h1>");
    auto response = serve(request_for(dir.path()));
    EXPECT_EQ(map_local_body_text(response), "<h1>home</h1>");
    EXPECT_EQ(response.headers.at("Content-Type"), "text/html; charset=utf-8");

    auto plain = request_for(dir.path());
    plain.mime_type = "text/plain";
    EXPECT_EQ(serve(plain).headers.at("Content-Type"), "text/plain");
}

TEST(MapLocalTest, ListsADirectoryInByteOrder) {
    const net_testing::TempDir dir;
    write_file(dir.path() / "b.txt", "b");
    write_file(dir.path() / "a.txt", "a");
    write_file(dir.path() / ".hidden", "h");
    fs::create_directory(dir.path() / "a");
    const auto response = serve(request_for(dir.path()));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.at("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(map_local_body_text(response),
              listing_page(dir.path().string(),
                           "<li><a href=\".hidden\">.hidden</a></li><li><a href=\"a.txt\">a.txt</a></li>"
                           "<li><a href=\"a/\">a/</a></li><li><a href=\"b.txt\">b.txt</a></li>"));
    EXPECT_EQ(response.headers.at("Content-Length"), std::to_string(response.body.size()));
}

TEST(MapLocalTest, EmptyDirectoryAndEscapedTitle) {
    const net_testing::TempDir dir;
    EXPECT_EQ(map_local_body_text(serve(request_for(dir.path()))), listing_page(dir.path().string(), ""));

    const fs::path odd = dir.path() / "x<y";
    fs::create_directory(odd);
    const std::string page = map_local_body_text(serve(request_for(odd)));
    EXPECT_NE(page.find("<title>Index of " + dir.path().string() + "/x&lt;y</title>"), std::string::npos)
        << page;
}

TEST(MapLocalTest, IndexThatIsADirectoryIsIgnored) {
    const net_testing::TempDir dir;
    fs::create_directory(dir.path() / "index.html");
    EXPECT_EQ(map_local_body_text(serve(request_for(dir.path()))),
              listing_page(dir.path().string(), "<li><a href=\"index.html/\">index.html/</a></li>"));
}

TEST(MapLocalTest, LinkToADirectoryIsListedAsAName) {
    const net_testing::TempDir dir;
    fs::create_directory(dir.path() / "real");
    write_file(dir.path() / "real" / "f.txt", "f");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    EXPECT_EQ(map_local_body_text(serve(request_for(dir.path()))),
              listing_page(dir.path().string(),
                           "<li><a href=\"link\">link</a></li><li><a href=\"real/\">real/</a></li>"));
    // Requesting the link serves the linked directory.
    EXPECT_EQ(map_local_body_text(serve(request_for(dir.path() / "link"))),
              listing_page((dir.path() / "link").string(), "<li><a href=\"f.txt\">f.txt</a></li>"));
}

TEST(MapLocalTest, MissingPathAnswersAnError) {
    const net_testing::TempDir dir;
    const fs::path missing = dir.path() / "nope.txt";
    auto response = serve(request_for(missing));
    EXPECT_EQ(response.status, 404);
    // The client learns which of its paths is missing, not where the machine keeps its files.
    EXPECT_EQ(map_local_body_text(response), "MapLocal文件不存在: /asked/for.txt");
    EXPECT_EQ(map_local_body_text(response).find(dir.path().string()), std::string::npos);
    EXPECT_EQ(response.message, "MapLocal文件读取失败: No such file or directory");
    EXPECT_EQ(response.headers.at("Content-Type"), "text/plain");
    EXPECT_TRUE(response.is_error);

    auto gone = request_for(missing);
    gone.missing_status = 410;
    gone.headers = RuleHeaders{{"Content-Type", "application/json"}};
    response = serve(gone);
    EXPECT_EQ(response.status, 410);
    EXPECT_EQ(response.headers.at("Content-Type"), "application/json");
}

TEST(MapLocalTest, EmptyFileHasZeroLength) {
    const net_testing::TempDir dir;
    write_file(dir.path() / "empty.txt", "");
    auto request = request_for(dir.path() / "empty.txt");
    request.status = 202;
    const auto response = serve(request);
    EXPECT_EQ(response.status, 202);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.headers.at("Content-Length"), "0");
}

TEST(MapLocalTest, UnreadableFileAnswersAReadError) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const net_testing::TempDir dir;
    const fs::path locked = dir.path() / "locked.txt";
    write_file(locked, "secret");
    fs::permissions(locked, fs::perms::none);
    const auto response = serve(request_for(locked));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(map_local_body_text(response), "MapLocal文件读取失败: /asked/for.txt");
    EXPECT_EQ(response.message, "MapLocal文件读取失败: Permission denied");
}

TEST(MapLocalTest, LinksThatLeaveTheMappedDirectoryAreRefused) {
    const net_testing::TempDir outside;
    write_file(outside.path() / "secret.txt", "secret");
    const net_testing::TempDir mapped;
    write_file(mapped.path() / "ok.txt", "ok");
    fs::create_symlink(outside.path() / "secret.txt", mapped.path() / "escape.txt");
    fs::create_directory_symlink(outside.path(), mapped.path() / "escape-dir");
    fs::create_symlink(mapped.path() / "ok.txt", mapped.path() / "inside.txt");

    const auto with_root = [&](const fs::path& path) {
        auto request = request_for(path);
        request.root = mapped.path().string();
        return serve(request);
    };
    EXPECT_EQ(map_local_body_text(with_root(mapped.path() / "ok.txt")), "ok");
    EXPECT_EQ(map_local_body_text(with_root(mapped.path() / "inside.txt")), "ok");
    for (const char* name : {"escape.txt", "escape-dir", "escape-dir/secret.txt"}) {
        SCOPED_TRACE(name);
        const auto refused = with_root(mapped.path() / name);
        EXPECT_EQ(refused.status, 404);
        EXPECT_TRUE(refused.is_error);
        EXPECT_EQ(refused.message, "MapLocal文件读取失败: path leads outside the mapped directory");
        EXPECT_EQ(map_local_body_text(refused), "MapLocal文件不存在: /asked/for.txt");
    }
    // An index.html that links out is not served; the listing is.
    fs::create_directory(mapped.path() / "sub");
    fs::create_symlink(outside.path() / "secret.txt", mapped.path() / "sub" / "index.html");
    EXPECT_EQ(
        map_local_body_text(with_root(mapped.path() / "sub")),
        listing_page((mapped.path() / "sub").string(), "<li><a href=\"index.html\">index.html</a></li>"));
}

TEST(MapLocalTest, FindsMapLocalResponseSteps) {
    using namespace rules::forward_engine;
    RuleActionBundle bundle;
    EXPECT_FALSE(has_map_local_response_step(bundle));
    bundle.response_steps.push_back(ResponsePipelineStep{ResponsePipelineStep::Delay{}});
    EXPECT_FALSE(has_map_local_response_step(bundle));
    bundle.response_steps.push_back(ResponsePipelineStep{ResponsePipelineStep::MapLocal{}});
    EXPECT_TRUE(has_map_local_response_step(bundle));
    RuleActionBundle kept_apart;
    kept_apart.map_local_step = ResponsePipelineStep{ResponsePipelineStep::Delay{}};
    EXPECT_TRUE(has_map_local_response_step(kept_apart));
}

TEST(MapLocalTest, RequestFromTheRulePayload) {
    rules::forward_engine::ForwardActionResult::MapLocal payload;
    payload.file_path = "/srv/site";
    payload.content_type = "text/plain";
    payload.status_code = 203;
    payload.missing_status_code = 410;
    payload.headers = RuleHeaders{{"X-A", "1"}};
    const auto request = map_local_request(payload, std::string("/srv"), "/site/page");
    EXPECT_EQ(request.path, "/srv/site");
    EXPECT_EQ(request.request_path, "/site/page");
    EXPECT_EQ(request.root, "/srv");
    EXPECT_EQ(request.mime_type, "text/plain");
    EXPECT_EQ(request.status, 203);
    EXPECT_EQ(request.missing_status, 410);
    EXPECT_EQ(request.headers, payload.headers);
    payload.root = "/srv/site";
    EXPECT_EQ(map_local_request(payload).root, "/srv/site");
}

}  // namespace
}  // namespace kestrow::net
