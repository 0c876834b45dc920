// Rows per second of the session writer's save path on a real database file, per band of 100k rows
// as the table grows. Disabled: it measures, it does not check. Run it from an optimised build with
//   bench/session_store_bench.sh [batch...]
// or directly
//   kestrow-storage-tests --gtest_also_run_disabled_tests --gtest_filter='*SessionSaveThroughput*'
// After the writes it times the five session statistics over the full table, then clearing it.
// (KESTROW_THROUGHPUT_ROWS overrides the row count, 600000 by default; KESTROW_WAL_BOUND_MIB the bound
// on the write-ahead log, KESTROW_WAL_PASSIVE_MIB the log size that starts a PASSIVE checkpoint;
// KESTROW_THROUGHPUT_RULE_EVERY=N gives every Nth session a matched rule).

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrow/storage/domain_repo.hpp"
#include "test_dir.hpp"

namespace kestrow::storage {
namespace {

using testing::TempDir;
namespace ip = boost::asio::ip;

constexpr std::size_t kSessionsPerConnection = 8;

std::size_t row_count() {
    if (const char* text = std::getenv("KESTROW_THROUGHPUT_ROWS")) {
        const auto rows = std::strtoull(text, nullptr, 10);
        if (rows > 0)
            return static_cast<std::size_t>(rows);
    }
    return 600000;
}

constexpr std::size_t kBandRows = 100000;

// CPU time of this thread: the writer's cost without the waits on the disk.
std::chrono::duration<double> thread_cpu_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// KESTROW_THROUGHPUT_RULE_EVERY=N gives every Nth session one of eight matched rules (none by default).
std::size_t rule_every() {
    static const std::size_t every = [] {
        const char* text = std::getenv("KESTROW_THROUGHPUT_RULE_EVERY");
        return text == nullptr ? std::size_t{0} : static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
    }();
    return every;
}

std::string hex_id(std::string_view prefix, std::size_t n) {
    return fmt::format("{}{:032X}", prefix, n * 0x9E3779B97F4A7C15ULL);
}

core::Connection connection(std::size_t n) {
    core::Connection c;
    c.id = hex_id("CON", n);
    c.client_addr =
        ip::tcp::endpoint(ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(40000 + n % 20000));
    c.server_addr = ip::tcp::endpoint(ip::make_address("93.184.216.34"), 443);
    c.protocol = "https";
    c.created_at = 1'700'000'000 + static_cast<std::int64_t>(n);
    return c;
}

// What an ordinary HTTPS exchange through the proxy leaves behind: about a dozen headers each
// way, a small inline response body, timing and TLS facts, client and process details.
core::Session session(std::size_t n) {
    const std::uint64_t created = 1'700'000'000'000 + n * 7;
    core::Session s;
    s.id = hex_id("SES", n);
    s.connection_id = hex_id("CON", n / kSessionsPerConnection);
    s.protocol = "https";
    s.method = n % 5 == 0 ? "POST" : "GET";
    s.url = fmt::format("https://api.example.test/v1/items/{}?page={}&fields=id,name,updated_at", n, n % 17);
    s.status_code = n % 11 == 0 ? 404 : 200;
    s.status_message = s.status_code == 200 ? "OK" : "Not Found";
    s.domain = "api.example.test";
    s.request_headers = {{"Host", "api.example.test"},
                         {"User-Agent", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15"},
                         {"Accept", "application/json, text/plain, */*"},
                         {"Accept-Language", "en-GB,en;q=0.9"},
                         {"Accept-Encoding", "gzip, deflate, br"},
                         {"Connection", "keep-alive"},
                         {"Referer", "https://app.example.test/dashboard"},
                         {"Cookie", "session=0123456789abcdef0123456789abcdef; theme=dark"},
                         {"X-Request-Id", hex_id("", n)},
                         {"Sec-Fetch-Mode", "cors"}};
    s.response_headers = {{"content-type", "application/json; charset=utf-8"},
                          {"content-length", "512"},
                          {"cache-control", "private, max-age=0, no-cache"},
                          {"date", "Tue, 14 Nov 2023 22:13:20 GMT"},
                          {"server", "nginx"},
                          {"vary", "Accept-Encoding, Origin"},
                          {"x-frame-options", "DENY"},
                          {"strict-transport-security", "max-age=31536000; includeSubDomains"},
                          {"etag", fmt::format("W/\"{}\"", hex_id("", n + 1))},
                          {"set-cookie", "seen=1; Path=/; Secure; HttpOnly"}};
    if (s.method == "POST") {
        s.request_body = core::BodyStorage::memory(std::vector<std::uint8_t>(96, 'q'));
        s.request_body_size = 96;
    }
    s.response_body = core::BodyStorage::memory(std::vector<std::uint8_t>(512, 'r'));
    s.response_body_size = 512;
    s.response_set_cookies = {"seen=1; Path=/; Secure; HttpOnly"};
    s.client_ip = "127.0.0.1";
    s.client_port = std::to_string(40000 + n % 20000);
    s.server_ip = "93.184.216.34";
    s.server_port = "443";
    s.proxy_protocol = "https";
    s.process_id = "4242";
    s.process_name = "Safari";
    s.process_icon_path = "/tmp/icons/safari.png";
    s.user_agent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15";
    s.dns_source = "system_resolver";
    s.tls_info =
        core::TlsInfo{.sni = "api.example.test",
                      .alpn = "http/1.1",
                      .handshake_duration_ms = 14,
                      .handshake_started_at_ms = created + 2,
                      .handshake_completed_at_ms = created + 16,
                      .client =
                          core::TlsConnectionInfo{
                              .version = "TLSv1_3", .cipher = "TLS13_AES_128_GCM_SHA256", .alpn = "http/1.1"},
                      .server = core::TlsConnectionInfo{
                          .version = "TLSv1_3", .cipher = "TLS13_AES_256_GCM_SHA384", .alpn = "http/1.1"}};
    s.resource_type = "json";
    s.timing = metrics::Timing{.timestamp_accepted_ms = created,
                               .timestamp_mitm_cert_ready_ms = created + 1,
                               .timestamp_upstream_connect_start_ms = created + 2,
                               .timestamp_upstream_connected_ms = created + 9,
                               .timestamp_tls_handshake_start_ms = created + 9,
                               .timestamp_tls_handshake_end_ms = created + 23,
                               .dns_ms = 1,
                               .tcp_ms = 7,
                               .tls_ms = 14,
                               .ttfb_ms = 31,
                               .download_ms = 2,
                               .total_ms = 58};
    if (rule_every() != 0 && n % rule_every() == 0) {
        s.matched_rules = {rules::MatchedRule{.rule_id = fmt::format("rule-{}", n % 8),
                                              .rule_name = fmt::format("Rule {}", n % 8),
                                              .matched_conditions = {"host"},
                                              .action_type = "forward"}};
    }
    s.created_at = created;
    s.completed_at = created + 58;
    s.state = core::SessionState::Completed;
    return s;
}

// Batches made ahead by a producer thread, so that building the test sessions is not timed.
template <class Batch>
class BatchPipe {
  public:
    void push(Batch batch) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return ready_.size() < kAhead; });
        ready_.push_back(std::move(batch));
        filled_.notify_one();
    }
    Batch pop() {
        std::unique_lock lock(mutex_);
        filled_.wait(lock, [&] { return !ready_.empty(); });
        Batch batch = std::move(ready_.front());
        ready_.pop_front();
        room_.notify_one();
        return batch;
    }

  private:
    static constexpr std::size_t kAhead = 6;
    std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable filled_;
    std::deque<Batch> ready_;
};

std::uintmax_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// The five statistics the session page asks for when it opens, each read a few times over the
// full table: the median and slowest read in milliseconds.
void print_statistics_read_times(const SqliteSessionRepository& sessions) {
    using Read = utils::Result<std::vector<core::StatItem>> (SqliteSessionRepository::*)() const;
    constexpr std::pair<std::string_view, Read> kReads[] = {
        {"domain", &SqliteSessionRepository::get_domain_stats},
        {"process", &SqliteSessionRepository::get_process_stats},
        {"device", &SqliteSessionRepository::get_device_stats},
        {"matched rule", &SqliteSessionRepository::get_matched_rule_stats},
        {"DNS source", &SqliteSessionRepository::get_dns_source_stats},
    };
    constexpr std::size_t kRuns = 7;
    for (const auto& [name, read] : kReads) {
        std::vector<double> millis;
        for (std::size_t run = 0; run < kRuns; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const auto rows = (sessions.*read)();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            EXPECT_TRUE(rows.has_value());
            millis.push_back(took.count());
        }
        std::sort(millis.begin(), millis.end());
        std::printf("%-12s statistics: %8.2f ms median, %8.2f ms slowest of %zu reads\n",
                    std::string(name).c_str(), millis[kRuns / 2], millis.back(), kRuns);
    }
}

class SessionSaveThroughput : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SessionSaveThroughput, DISABLED_RowsPerSecond) {
    const std::size_t batch = GetParam();
    const std::size_t rows = row_count();
    TempDir dir;
    const auto db_path = dir / "db/kestrow.db";
    DbPoolSettings settings;
    if (const char* text = std::getenv("KESTROW_WAL_BOUND_MIB")) {
        const auto mib = std::strtoull(text, nullptr, 10);
        if (mib > 0)
            settings.wal.truncate_above_bytes = mib * 1024 * 1024;
    }
    if (const char* text = std::getenv("KESTROW_WAL_PASSIVE_MIB")) {
        const auto mib = std::strtoull(text, nullptr, 10);
        if (mib > 0)
            settings.wal.passive_after_bytes = mib * 1024 * 1024;
    }
    if (const char* text = std::getenv("KESTROW_PAGE_SIZE")) {
        // A database file made beforehand with another page size: the pool keeps a file's own size.
        std::filesystem::create_directories(db_path.parent_path());
        auto made = SqliteConnection::open(db_path.string());
        ASSERT_TRUE(made.has_value()) << made.error();
        ASSERT_TRUE(made->execute_batch(fmt::format("PRAGMA page_size = {}; PRAGMA journal_mode = WAL;",
                                                    std::strtoull(text, nullptr, 10))));
    }
    std::printf("write-ahead log bound %.0f MiB\n",
                static_cast<double>(settings.wal.truncate_above_bytes) / 1048576.0);
    auto pool = init_db_pool_with_config(db_path, settings);
    ASSERT_TRUE(pool.has_value()) << pool.error();
    if (const char* text = std::getenv("KESTROW_WRITER_PRAGMAS")) {
        auto writer = (*pool)->writer();
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE((*writer)->execute_batch(text).has_value());
    }
    const SqliteSessionRepository sessions(*pool, dir / "body_cache");
    const SqliteConnectionRepository connections(*pool);
    std::vector<core::Connection> connection_rows;
    for (std::size_t c = 0; c * kSessionsPerConnection < rows; ++c)
        connection_rows.push_back(connection(c));
    for (const auto& outcome : connections.save_all(connection_rows))
        ASSERT_TRUE(outcome.has_value());

    // The producers stand for the connections that finish sessions: they build each row's text
    // forms (prepare) on their own threads, as the write queue's callers do, and the writer only
    // writes.
    using Prepared = std::vector<std::unique_ptr<core::storage::PreparedSession>>;
    BatchPipe<Prepared> pipe;
    constexpr std::size_t kProducers = 3;
    std::vector<std::thread> producers;
    for (std::size_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (std::size_t first = p * batch; first < rows; first += kProducers * batch) {
                Prepared part;
                part.reserve(std::min(batch, rows - first));
                for (std::size_t n = first; n < first + part.capacity(); ++n)
                    part.push_back(sessions.prepare(session(n)));
                pipe.push(std::move(part));
            }
        });
    }

    std::printf("batch %zu, %zu rows\n", batch, rows);
    std::size_t failed = 0;
    std::size_t written = 0;
    std::size_t band_start_rows = 0;
    std::chrono::duration<double> busy{0};
    std::chrono::duration<double> band_busy{0};
    auto band_cpu_start = thread_cpu_time();
    const auto cpu_start = band_cpu_start;
    while (written < rows) {
        auto part = pipe.pop();
        std::vector<const core::storage::PreparedSession*> view;
        view.reserve(part.size());
        for (const auto& item : part)
            view.push_back(item.get());
        const auto start = std::chrono::steady_clock::now();
        for (const auto& outcome : sessions.save_prepared(view))
            failed += outcome ? 0 : 1;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        busy += took;
        band_busy += took;
        written += part.size();
        if (written - band_start_rows >= kBandRows || written == rows) {
            const auto band_rows = written - band_start_rows;
            const auto cpu = thread_cpu_time() - band_cpu_start;
            std::printf("  %6zuk-%6zuk: %8.0f rows/s (%.1f us/row of writer CPU), WAL %.1f MiB\n",
                        band_start_rows / 1000, written / 1000,
                        static_cast<double>(band_rows) / band_busy.count(),
                        cpu.count() * 1e6 / static_cast<double>(band_rows),
                        static_cast<double>(file_size_or_zero(db_path.string() + "-wal")) / 1048576.0);
            band_start_rows = written;
            band_busy = {};
            band_cpu_start = thread_cpu_time();
        }
    }
    for (auto& producer : producers)
        producer.join();
    if (const auto* checkpointer = (*pool)->checkpointer()) {
        const auto counts = checkpointer->counts();
        std::printf(
            "checkpoints: %llu passive, %llu restart, %llu truncate, %llu failed; writers held back %.2f s\n",
            static_cast<unsigned long long>(counts.passive), static_cast<unsigned long long>(counts.restart),
            static_cast<unsigned long long>(counts.truncate), static_cast<unsigned long long>(counts.failed),
            static_cast<double>(counts.writers_held.count()) / 1e6);
    }
    if (auto writer = (*pool)->writer()) {
        // Pages of the writer's page cache: read from the file, written to the log, and written
        // in the middle of a transaction because the cache was full.
        auto status = [&](int op) {
            int current = 0;
            int highest = 0;
            sqlite3_db_status((*writer)->handle(), op, &current, &highest, 0);
            return current;
        };
        std::printf("writer pages: %d hits, %d misses, %d written, %d spilled\n",
                    status(SQLITE_DBSTATUS_CACHE_HIT), status(SQLITE_DBSTATUS_CACHE_MISS),
                    status(SQLITE_DBSTATUS_CACHE_WRITE), status(SQLITE_DBSTATUS_CACHE_SPILL));
    }
    const auto cpu = thread_cpu_time() - cpu_start;
    EXPECT_EQ(failed, 0u);
    std::printf("batch %zu overall: %zu rows in %.3f s = %.0f rows/s (%.1f us/row, %.1f us/row of CPU)\n",
                batch, rows, busy.count(), static_cast<double>(rows) / busy.count(),
                busy.count() * 1e6 / static_cast<double>(rows),
                cpu.count() * 1e6 / static_cast<double>(rows));
    print_statistics_read_times(sessions);
    const auto clear_start = std::chrono::steady_clock::now();
    const auto cleared = sessions.delete_all();
    const std::chrono::duration<double> clear_took = std::chrono::steady_clock::now() - clear_start;
    EXPECT_TRUE(cleared.has_value());
    std::printf("clearing all %zu rows: %.3f s\n", rows, clear_took.count());
}

// Writes `rows` sessions numbered from `first` in batches of 4096, building the rows on the calling
// thread; `stop` ends it early. Returns how many were written.
std::size_t write_sessions(const SqliteSessionRepository& sessions, std::size_t first, std::size_t rows,
                           const std::atomic<bool>& stop) {
    constexpr std::size_t kBatch = 4096;
    std::size_t written = 0;
    for (std::size_t n = first; n < first + rows && !stop.load(); n += kBatch) {
        std::vector<std::unique_ptr<core::storage::PreparedSession>> part;
        std::vector<const core::storage::PreparedSession*> view;
        for (std::size_t k = n; k < std::min(n + kBatch, first + rows); ++k) {
            part.push_back(sessions.prepare(session(k)));
            view.push_back(part.back().get());
        }
        for (const auto& outcome : sessions.save_prepared(view))
            EXPECT_TRUE(outcome.has_value());
        written += view.size();
    }
    return written;
}

// One page of the session list, the first of its size: the reply text as the `list_sessions` command
// gets it, and the same bytes by the general path (summaries read, built as a JSON value, dumped).
struct PageTimes {
    double reply_ms;
    double general_read_ms;
    double general_encode_ms;
    std::size_t bytes;
};

PageTimes read_page(const SqliteSessionRepository& sessions, std::uint64_t page_size) {
    const core::SessionFilter filter{.page = 1, .page_size = page_size};
    const auto start = std::chrono::steady_clock::now();
    const auto reply = sessions.list_sessions_json(filter);
    const auto replied = std::chrono::steady_clock::now();
    const auto page = sessions.list_sessions(filter);
    const auto read = std::chrono::steady_clock::now();
    EXPECT_TRUE(reply.has_value() && page.has_value());
    const auto text = utils::dump_compact(utils::to_json_value(*page));
    const auto encoded = std::chrono::steady_clock::now();
    auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
    return {ms(start, replied), ms(replied, read), ms(read, encoded), reply ? reply->size() : 0};
}

// Reads pages of 200 and 1000 rows a number of times and prints the median and slowest reply, with
// the median of the general path's read and encoding.
void print_page_times(const SqliteSessionRepository& sessions, std::string_view when) {
    constexpr std::size_t kRuns = 15;
    for (const std::uint64_t page_size : {200, 1000}) {
        std::vector<double> replies;
        std::vector<double> reads;
        std::vector<double> encodes;
        std::size_t bytes = 0;
        for (std::size_t run = 0; run < kRuns; ++run) {
            const auto times = read_page(sessions, page_size);
            replies.push_back(times.reply_ms);
            reads.push_back(times.general_read_ms);
            encodes.push_back(times.general_encode_ms);
            bytes = times.bytes;
        }
        for (auto* list : {&replies, &reads, &encodes})
            std::sort(list->begin(), list->end());
        std::printf(
            "%-5s page of %4llu: reply %8.2f ms median, %8.2f ms slowest; general path %.2f ms (read %.2f, "
            "encode %.2f); %zu bytes\n",
            std::string(when).c_str(), static_cast<unsigned long long>(page_size), replies[kRuns / 2],
            replies.back(), reads[kRuns / 2] + encodes[kRuns / 2], reads[kRuns / 2], encodes[kRuns / 2],
            bytes);
    }
}

// The cost of one page of the session list over a large table (KESTROW_THROUGHPUT_ROWS rows, 300000
// by default here), idle and while the writer keeps saving batches.
TEST(SessionListPageCost, DISABLED_Milliseconds) {
    const std::size_t rows = std::getenv("KESTROW_THROUGHPUT_ROWS") ? row_count() : 300000;
    TempDir dir;
    auto pool = init_db_pool_with_config(dir / "db/kestrow.db", DbPoolSettings{});
    ASSERT_TRUE(pool.has_value()) << pool.error();
    const SqliteSessionRepository sessions(*pool, dir / "body_cache");
    const SqliteConnectionRepository connections(*pool);
    std::vector<core::Connection> connection_rows;
    for (std::size_t c = 0; c * kSessionsPerConnection < 2 * rows; ++c)
        connection_rows.push_back(connection(c));
    for (const auto& outcome : connections.save_all(connection_rows))
        ASSERT_TRUE(outcome.has_value());
    std::atomic<bool> stop{false};
    write_sessions(sessions, 0, rows, stop);
    std::printf("%zu rows stored\n", rows);
    print_page_times(sessions, "idle");

    std::atomic<std::size_t> rate{0};
    std::thread writer([&] {
        const auto start = std::chrono::steady_clock::now();
        const auto written = write_sessions(sessions, rows, rows, stop);
        rate = static_cast<std::size_t>(
            static_cast<double>(written) /
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    });
    // The writer is well under way before the first page is read.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    print_page_times(sessions, "busy");
    stop = true;
    writer.join();
    std::printf("writer: about %zu rows/s while the pages were read\n", rate.load());
}

INSTANTIATE_TEST_SUITE_P(Batches, SessionSaveThroughput,
                         ::testing::Values(std::size_t{512}, std::size_t{4096}),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return fmt::format("Batch{}", param.param);
                         });

}  // namespace
}  // namespace kestrow::storage
