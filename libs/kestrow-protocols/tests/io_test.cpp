#include "http1_test_support.hpp"

#include "kestrow/protocols/engines/http1/capture_file.hpp"
#include "kestrow/protocols/engines/http1/head_writer.hpp"
#include "kestrow/protocols/engines/http1/line_io.hpp"
#include "kestrow/protocols/engines/http1/throttled_write.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <fstream>
#include <sstream>

namespace kestrow::protocols::http1 {
namespace {

using testing::bytes_of;
using testing::RecordingLimiter;
using testing::run;
using testing::ScriptedStream;
using testing::TempDir;
using testing::text_of;
namespace asio = boost::asio;

template <class T>
std::string io_error_of(const utils::Result<T>& r) {
    return r ? std::string() : r.error().to_string();
}

std::string io_buffered_text(const ReadBuffer& buffer) {
    return text_of(Bytes(buffer.data().begin(), buffer.data().end()));
}

std::string io_file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---------------------------------------------------------------------------------------------
// read_line_bytes / read_exact_bytes

TEST(ReadLineBytes, LineAlreadyBufferedNeedsNoRead) {
    asio::io_context io;
    ScriptedStream stream(io.get_executor(), {"zzz"});
    ReadBuffer buffer;
    buffer.append(as_bytes("abc\r\ndef"));
    const auto line = run(io, read_line_bytes(stream, buffer));
    ASSERT_TRUE(line);
    EXPECT_EQ(text_of(*line), "abc\r\n");
    EXPECT_EQ(io_buffered_text(buffer), "def");
    EXPECT_EQ(stream.reads, 0u);
}

TEST(ReadLineBytes, LoneLineFeedOrCarriageReturnIsRefusedAtOnce) {
    for (const std::string_view held : {"abc\ndef", "abc\rdef"}) {
        asio::io_context io;
        ScriptedStream stream(io.get_executor(), {"\r\n"});
        ReadBuffer buffer;
        buffer.append(as_bytes(held));
        const auto line = run(io, read_line_bytes(stream, buffer, MessageSide::Request));
        ASSERT_FALSE(line) << held;
        EXPECT_EQ(line.error().to_string(),
                  "Invalid HTTP request: Chunk line ends in a bare CR or LF instead of CR LF");
        EXPECT_EQ(stream.reads, 0U) << "nothing more is waited for";
    }
}

TEST(ReadLineBytes, ErrorTable) {
    struct Row {
        const char* name;
        std::size_t prefilled;
        std::vector<std::string> pieces;
        boost::system::error_code final_error;
        const char* expected;
        std::size_t expected_reads;
    };
    const Row rows[] = {
        {"full_buffer_fails_without_reading",
         8192,
         {"\r\n"},
         {},
         "Invalid HTTP response: Chunk size line exceeds maximum size",
         0},
        {"one_short_reads_once_more", 8191, {"\r\n"}, {}, "", 1},
        {"stream_ends",
         2,
         {},
         {},
         "Invalid HTTP response: Connection closed before chunked body complete",
         1},
        {"read_error", 0, {}, asio::error::connection_reset, "IO error: Connection reset by peer", 1},
    };
    for (const auto& row : rows) {
        asio::io_context io;
        ScriptedStream stream(io.get_executor(), row.pieces);
        stream.final_error = row.final_error;
        ReadBuffer buffer;
        buffer.append(as_bytes(std::string(row.prefilled, 'x')));
        const auto line = run(io, read_line_bytes(stream, buffer));
        EXPECT_EQ(io_error_of(line), row.expected) << row.name;
        EXPECT_EQ(stream.reads, row.expected_reads) << row.name;
    }
}

TEST(ReadExactBytes, TakesFromBufferThenReadsInPieces) {
    asio::io_context io;
    ScriptedStream stream(io.get_executor(), {std::string(20000, 'r')});
    ReadBuffer buffer;
    buffer.append(as_bytes("0123456789"));
    auto r = run(io, read_exact_bytes(stream, buffer, 0));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    r = run(io, read_exact_bytes(stream, buffer, 4));
    EXPECT_EQ(text_of(*r), "0123");
    EXPECT_EQ(io_buffered_text(buffer), "456789");
    EXPECT_EQ(stream.reads, 0u);
    r = run(io, read_exact_bytes(stream, buffer, 20006));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 20006u);
    EXPECT_LE(stream.largest_read_request, 8192u);
}

TEST(ReadExactBytes, Errors) {
    asio::io_context io;
    ScriptedStream ended(io.get_executor(), {"ab"});
    ReadBuffer buffer;
    EXPECT_EQ(io_error_of(run(io, read_exact_bytes(ended, buffer, 5))),
              "Connection failed: Connection closed before body complete");
    ScriptedStream broken(io.get_executor(), {});
    broken.final_error = asio::error::connection_reset;
    EXPECT_EQ(io_error_of(run(io, read_exact_bytes(broken, buffer, 5))),
              "Connection failed: Failed to read chunk body: Connection reset by peer");
}

// ---------------------------------------------------------------------------------------------
// Throttled writes and capture

struct CaptureFixture {
    TempDir dir;
    asio::io_context io;
    std::optional<BodyFile> file;

    CaptureFixture() {
        auto created = run(io, create_body_file(dir.path()));
        EXPECT_TRUE(created) << created.error().to_string();
        file.emplace(std::move(*created));
    }
    // What the file holds once everything queued for it is written.
    std::string captured() {
        EXPECT_TRUE(run(io, file->file.finish()));
        return io_file_text(dir.path() / file->name);
    }
};

TEST(WriteThrottled, CaptureBudgetTable) {
    struct Row {
        const char* name;
        BodyCaptureState start;
        std::vector<std::string> pieces;
        std::string captured;
        BodyCaptureState end;
    };
    const Row rows[] = {
        {"limit_cuts_second_piece",
         {10, 0, 0, false, false},
         {"aaaaaa", "bbbbbb"},
         "aaaaaabbbb",
         {10, 12, 10, true, false}},
        {"limit_zero", {0, 0, 0, false, false}, {"abc"}, "", {0, 3, 0, true, false}},
        {"unlimited", {0, 0, 0, false, true}, {"abc", "def"}, "abcdef", {0, 6, 6, false, true}},
        {"exactly_at_limit", {6, 0, 0, false, false}, {"abc", "def"}, "abcdef", {6, 6, 6, false, false}},
        {"preset_truncation_stays", {100, 0, 0, true, false}, {"abc"}, "abc", {100, 3, 3, true, false}},
    };
    for (const auto& row : rows) {
        CaptureFixture fx;
        ScriptedStream writer(fx.io.get_executor(), {});
        RecordingLimiter limiter;
        BodyCaptureState state = row.start;
        for (const auto& piece : row.pieces) {
            const auto r =
                run(fx.io, write_throttled(writer, limiter, as_bytes(piece), &fx.file->file, &state));
            ASSERT_TRUE(r) << row.name;
        }
        EXPECT_EQ(fx.captured(), row.captured) << row.name;
        EXPECT_EQ(state, row.end) << row.name;
        EXPECT_EQ(writer.written(), [&] {
            std::string all;
            for (const auto& p : row.pieces)
                all += p;
            return all;
        }()) << row.name;
        EXPECT_EQ(limiter.calls.size(), row.pieces.size()) << row.name;
    }
}

TEST(WriteThrottled, FileWithoutStateTakesWholePieces) {
    CaptureFixture fx;
    ScriptedStream writer(fx.io.get_executor(), {});
    NoWriteLimit limiter;
    ASSERT_TRUE(run(fx.io, write_throttled(writer, limiter, as_bytes("whole"), &fx.file->file, nullptr)));
    EXPECT_EQ(fx.captured(), "whole");
}

TEST(WriteThrottled, StateWithoutFileIsUntouched) {
    asio::io_context io;
    ScriptedStream writer(io.get_executor(), {});
    NoWriteLimit limiter;
    BodyCaptureState state{10, 0, 0, false, false};
    ASSERT_TRUE(run(io, write_throttled(writer, limiter, as_bytes("abc"), nullptr, &state)));
    EXPECT_EQ(state, (BodyCaptureState{10, 0, 0, false, false}));
}

TEST(WriteThrottled, FailedStreamWriteLeavesCaptureAlone) {
    CaptureFixture fx;
    ScriptedStream writer(fx.io.get_executor(), {});
    writer.fail_writes_after = 0;
    RecordingLimiter limiter;
    BodyCaptureState state{10, 0, 0, false, false};
    const auto r = run(fx.io, write_throttled(writer, limiter, as_bytes("abc"), &fx.file->file, &state));
    EXPECT_EQ(io_error_of(r), "Connection failed: Failed to write body data: Broken pipe");
    EXPECT_TRUE(r.error().is_peer_disconnect());
    EXPECT_EQ(fx.captured(), "");
    EXPECT_EQ(state.total, 0u);
    EXPECT_EQ(limiter.calls, std::vector<std::uint64_t>{3}) << "the limiter is asked before the write";
}

TEST(WriteThrottled, FailedCaptureWriteMarksTheCaptureIncomplete) {
    // /dev/full accepts opening and fails every write with ENOSPC.
    asio::io_context io;
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CaptureFile full(fd, "/dev/full");
    ScriptedStream writer(io.get_executor(), {});
    NoWriteLimit limiter;
    BodyCaptureState state{100, 0, 0, false, false};
    ASSERT_TRUE(run(io, write_throttled(writer, limiter, as_bytes("abc"), &full, &state)))
        << "the relay goes on";
    ASSERT_TRUE(run(io, write_throttled(writer, limiter, as_bytes("def"), &full, &state)));
    EXPECT_EQ(writer.written(), "abcdef");
    EXPECT_EQ(state.total, 6u);
    EXPECT_EQ(run(io, full.finish()).error(), "No space left on device");
    EXPECT_TRUE(full.failed());
    EXPECT_TRUE(full.opened());
    // A descriptor handed in names someone else's file: dropping the capture leaves it alone.
    EXPECT_FALSE(run(io, finish_capture(full)));
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// Raises SIGXFSZ to ignored and lowers the file size limit for the scope, so a write past `bytes`
// fails with EFBIG as on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        applied_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool applied() const { return applied_; }

  private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_DFL;
    bool applied_ = false;
};

TEST(CaptureFiles, FailedWriteRemovesTheFile) {
    TempDir dir;
    asio::io_context io;
    auto created = run(io, create_body_file(dir.path()));
    ASSERT_TRUE(created);
    const auto path = dir.path() / created->name;
    {
        FileSizeLimit limit(1000);
        ASSERT_TRUE(limit.applied());
        const std::string body(200 * 1024, 'b');
        static_cast<void>(run(io, created->file.write(as_bytes(body))));
        EXPECT_FALSE(run(io, finish_capture(created->file))) << "the body has no file";
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "no empty or cut-short file is left behind";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_FALSE(run(io, created->file.write(as_bytes("more")))) << "a removed capture takes nothing more";
}

TEST(WriteBufferWithLimiter, PiecesOf8192AndFailureLabel) {
    asio::io_context io;
    ScriptedStream writer(io.get_executor(), {});
    RecordingLimiter limiter;
    const std::string data(20000, 'd');
    ASSERT_TRUE(run(io, write_buffer_with_limiter(writer, limiter, as_bytes(data), "response body")));
    EXPECT_EQ(limiter.calls, (std::vector<std::uint64_t>{8192, 8192, 3616}));
    EXPECT_EQ(writer.written(), data);

    RecordingLimiter untouched;
    ASSERT_TRUE(run(io, write_buffer_with_limiter(writer, untouched, {}, "response body")));
    EXPECT_TRUE(untouched.calls.empty());

    ScriptedStream failing(io.get_executor(), {});
    failing.fail_writes_after = 1;
    const auto r =
        run(io, write_buffer_with_limiter(failing, limiter, as_bytes(data), "patched response body"));
    EXPECT_EQ(io_error_of(r), "Connection failed: Failed to write patched response body: Broken pipe");
    EXPECT_EQ(failing.writes.size(), 1u) << "later pieces are not written";
}

// ---------------------------------------------------------------------------------------------
// Capture files

TEST(CaptureFiles, NameModeAndMissingDirectory) {
    TempDir dir;
    asio::io_context io;
    auto a = run(io, create_body_file(dir.path()));
    const auto b = run(io, create_body_file(dir.path()));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(run(io, a->file.finish()));
    EXPECT_NE(a->name, b->name);
    EXPECT_EQ(a->name.size(), 36u + 1 + std::to_string(std::time(nullptr)).size() + 5) << a->name;
    EXPECT_EQ(a->name.substr(36, 1), "_");
    EXPECT_TRUE(a->name.ends_with(".body"));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / a->name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_TRUE(body_file_name(-5).ends_with("_0.body"));

    // The file is created behind the relay: a missing directory shows when the capture is finished,
    // and the capture is dropped rather than kept as cut short.
    auto missing = run(io, create_body_file(dir.path() / "nope"));
    ASSERT_TRUE(missing);
    // Refused already when the failed creation has run by now; queued otherwise.
    static_cast<void>(run(io, missing->file.write(as_bytes("abc"))));
    EXPECT_EQ(run(io, missing->file.finish()).error(),
              "Failed to create body file: No such file or directory");
    EXPECT_FALSE(missing->file.opened());
    EXPECT_FALSE(run(io, missing->file.write(as_bytes("def")))) << "a failed capture takes nothing more";
    EXPECT_FALSE(run(io, finish_capture(missing->file)));

    EXPECT_EQ(io_error_of(run(io, create_body_file({}))),
              "Internal error: Failed to create body file: no body directory");
}

TEST(CaptureFiles, SmallCaptureIsTakenFromMemoryAtItsOwnSize) {
    TempDir dir;
    asio::io_context io;
    auto small = run(io, create_body_file(dir.path()));
    ASSERT_TRUE(small);
    ASSERT_TRUE(run(io, small->file.write(as_bytes("hello "))));
    ASSERT_TRUE(run(io, small->file.write(as_bytes("world"))));
    EXPECT_FALSE(small->file.take_if_small(10)) << "over the limit the capture goes on";
    auto body = small->file.take_if_small(1024);
    ASSERT_TRUE(body);
    EXPECT_EQ(text_of(*body), "hello world");
    // Kept with its session for a long time: no room reserved for a large body comes along.
    EXPECT_EQ(body->capacity(), body->size());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / small->name)) << "the file is never created";

    // A body of known length is gathered in a buffer of its own size, whole or in pieces.
    for (const std::size_t pieces : {1u, 2u}) {
        auto known = run(io, create_body_file(dir.path()));
        ASSERT_TRUE(known);
        known->file.expect_bytes(11);
        if (pieces == 1) {
            ASSERT_TRUE(run(io, known->file.write(as_bytes("hello world"))));
        } else {
            ASSERT_TRUE(run(io, known->file.write(as_bytes("hello "))));
            ASSERT_TRUE(run(io, known->file.write(as_bytes("world"))));
        }
        auto taken = known->file.take_if_small(1024);
        ASSERT_TRUE(taken);
        EXPECT_EQ(text_of(*taken), "hello world");
        EXPECT_EQ(taken->capacity(), taken->size());
    }
}

// ---------------------------------------------------------------------------------------------
// Head writers

TEST(HeadWriters, RequestHeadLeavesInOneWrite) {
    asio::io_context io;
    ScriptedStream writer(io.get_executor(), {});
    RecordingLimiter limiter;
    Http1Request request;
    request.method = "GET";
    request.uri = "/a?b";
    request.version = 0;
    request.headers.insert("Host", "h");
    request.headers.insert("x-Case", "Kept");
    ASSERT_TRUE(run(io, write_request_head_with_limiter(writer, limiter, request)));
    EXPECT_EQ(writer.writes,
              (std::vector<std::string>{"GET /a?b HTTP/1.1\r\nHost: h\r\nx-Case: Kept\r\n\r\n"}));
    EXPECT_EQ(limiter.calls, (std::vector<std::uint64_t>{44}));

    ScriptedStream empty(io.get_executor(), {});
    request.headers = {};
    ASSERT_TRUE(run(io, write_request_head_with_limiter(empty, limiter, request)));
    EXPECT_EQ(empty.written(), "GET /a?b HTTP/1.1\r\n\r\n");
}

TEST(HeadWriters, ResponseHeadWithCookies) {
    asio::io_context io;
    ScriptedStream writer(io.get_executor(), {});
    NoWriteLimit limiter;
    Http1Response response;
    response.status = 200;
    response.version = 0;
    response.reason = "";
    response.headers.insert("SET-COOKIE", "m1=1\r\n\nm2=2");
    response.headers.insert("Set-Cookie2", "legacy");
    response.set_cookies = {"l1=1", "  ", "l2=2"};
    ASSERT_TRUE(run(io, write_response_head_with_limiter(writer, limiter, response)));
    EXPECT_EQ(writer.written(),
              "HTTP/1.0 200 \r\nSet-Cookie2: legacy\r\nSet-Cookie: l1=1\r\nSet-Cookie: l2=2\r\n"
              "Set-Cookie: m1=1\r\nSet-Cookie: m2=2\r\n\r\n");

    ScriptedStream v11(io.get_executor(), {});
    response = Http1Response{};
    response.version = 7;
    response.status = 404;
    response.reason = "Not Found";
    ASSERT_TRUE(run(io, write_response_head_with_limiter(v11, limiter, response)));
    EXPECT_EQ(v11.written(), "HTTP/1.1 404 Not Found\r\n\r\n");
}

TEST(HeadWriters, FirstWriteFailureNamesTheLine) {
    asio::io_context io;
    NoWriteLimit limiter;
    ScriptedStream req_writer(io.get_executor(), {});
    req_writer.fail_writes_after = 0;
    Http1Request request{"GET", "/", 1, {{"A", "b"}}, std::nullopt};
    const auto r = run(io, write_request_head_with_limiter(req_writer, limiter, request));
    EXPECT_EQ(io_error_of(r), "Connection failed: Failed to write request line: Broken pipe");
    EXPECT_TRUE(r.error().is_retryable_request_head_write());

    // The whole head leaves in one write, so a writer that fails only its second write sees none.
    ScriptedStream one_write(io.get_executor(), {});
    one_write.fail_writes_after = 1;
    ASSERT_TRUE(run(io, write_request_head_with_limiter(one_write, limiter, request)));
    ASSERT_EQ(one_write.writes.size(), 1u);
    EXPECT_EQ(one_write.written(), "GET / HTTP/1.1\r\nA: b\r\n\r\n");

    ScriptedStream resp_writer(io.get_executor(), {});
    resp_writer.fail_writes_after = 0;
    const auto s = run(io, write_response_head_with_limiter(resp_writer, limiter, Http1Response{}));
    EXPECT_EQ(io_error_of(s), "Connection failed: Failed to write status line: Broken pipe");
    EXPECT_FALSE(s.error().is_retryable_request_head_write());
    EXPECT_TRUE(resp_writer.writes.empty());
}

TEST(HeadWriters, RefuseLineBreaksAndNul) {
    struct Row {
        const char* name;
        Http1Request request;
    };
    const Row rows[] = {
        {"method_crlf", {"GET\r\nX", "/", 1, {}, std::nullopt}},
        {"method_space", {"GET /", "/", 1, {}, std::nullopt}},
        {"target_lf", {"GET", "/a\nHost: evil", 1, {}, std::nullopt}},
        {"target_space", {"GET", "/a HTTP/1.0", 1, {}, std::nullopt}},
        {"target_empty", {"GET", "", 1, {}, std::nullopt}},
        {"name_crlf", {"GET", "/", 1, {{"X\r\nEvil", "1"}}, std::nullopt}},
        {"value_crlf", {"GET", "/", 1, {{"X", "1\r\nContent-Length: 0"}}, std::nullopt}},
        {"value_nul", {"GET", "/", 1, {{"X", std::string_view("a\0b", 3)}}, std::nullopt}},
    };
    for (const auto& row : rows) {
        asio::io_context io;
        ScriptedStream writer(io.get_executor(), {});
        NoWriteLimit limiter;
        const auto r = run(io, write_request_head_with_limiter(writer, limiter, row.request));
        ASSERT_FALSE(r) << row.name;
        EXPECT_EQ(r.error().kind(), utils::HttpError::Kind::InvalidHttpRequest) << row.name;
        EXPECT_FALSE(r.error().is_retryable_request_head_write()) << row.name;
        EXPECT_TRUE(writer.writes.empty()) << row.name << ": nothing is written";
    }

    asio::io_context io;
    ScriptedStream writer(io.get_executor(), {});
    NoWriteLimit limiter;
    Http1Response response;
    response.reason = "OK\r\nX: y";
    EXPECT_FALSE(run(io, write_response_head_with_limiter(writer, limiter, response)));
    response.reason = "OK";
    response.set_cookies = {"a=1\rb"};
    EXPECT_FALSE(run(io, write_response_head_with_limiter(writer, limiter, response)));
    response.set_cookies = {};
    response.headers.insert("X", std::string("a\0", 2));
    EXPECT_FALSE(run(io, write_response_head_with_limiter(writer, limiter, response)));
    EXPECT_TRUE(writer.writes.empty());
}

}  // namespace
}  // namespace kestrow::protocols::http1
