// The five session statistics read counts kept beside the sessions table. Here each is compared with
// the same statistic worked out from the sessions table itself, the way it was computed before the
// counts existed, on a real database file after every kind of write of the repository, after
// reopening the file, and after an existing file is upgraded.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <map>
#include <random>
#include <set>
#include <unordered_set>

#include "kestrow/storage/migration.hpp"
#include "kestrow/storage/schema.hpp"
#include "repo_fixture.hpp"

namespace kestrow::storage {

// Readable failures: the rows instead of their bytes.
void PrintTo(const StorageStatItem& item, std::ostream* out) {
    *out << '{' << item.value << ", " << item.label << ", " << item.count << '}';
}

namespace {

using StatRows = std::vector<StorageStatItem>;

// The statistics over every row of the sessions table.
namespace from_sessions {

constexpr std::string_view kDomains =
    "SELECT domain as value, domain as label, COUNT(*) as count FROM sessions WHERE domain IS NOT NULL "
    "GROUP BY domain ORDER BY count DESC LIMIT 100";
constexpr std::string_view kProcesses =
    "SELECT process_name as value, process_name as label, COUNT(*) as count FROM sessions WHERE process_name "
    "IS NOT NULL GROUP BY process_name ORDER BY count DESC LIMIT 100";
constexpr std::string_view kDnsSources =
    "SELECT dns_source as value, dns_source as label, COUNT(*) as count FROM sessions WHERE dns_source IS "
    "NOT NULL AND TRIM(dns_source) != '' GROUP BY dns_source ORDER BY count DESC LIMIT 100";
constexpr std::string_view kClientIps =
    "SELECT client_ip as value, client_ip as label, COUNT(*) as count FROM sessions WHERE client_ip IS NOT "
    "NULL AND TRIM(client_ip) != '' GROUP BY client_ip";
constexpr std::string_view kUnaddressed =
    "SELECT connections.client_addr FROM sessions INNER JOIN connections ON connections.id = "
    "sessions.connection_id WHERE sessions.client_ip IS NULL OR sessions.client_ip = ''";

StatRows grouped(SqliteConnection& connection, std::string_view sql) {
    auto rows = connection.query(sql, {}, [](SqliteStatement& row) {
        return StorageStatItem{row.text(0), row.text(1), row.int64(2)};
    });
    EXPECT_TRUE(rows.has_value()) << rows.error();
    return rows ? *rows : StatRows{};
}

std::vector<std::string> texts(SqliteConnection& connection, std::string_view sql) {
    auto rows = connection.query(sql, {}, [](SqliteStatement& row) { return row.text(0); });
    EXPECT_TRUE(rows.has_value()) << rows.error();
    return rows ? *rows : std::vector<std::string>{};
}

StatRows top(StatRows items) {
    std::sort(items.begin(), items.end(), [](const StorageStatItem& a, const StorageStatItem& b) {
        return a.count != b.count ? a.count > b.count : a.label < b.label;
    });
    if (items.size() > 100)
        items.resize(100);
    return items;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

std::optional<std::string> ip_text(std::string_view text, bool (boost::asio::ip::address::*kind)() const) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(text), ec);
    if (ec || (kind != nullptr && !(address.*kind)()))
        return std::nullopt;
    return address.to_string();
}

bool is_port(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::stoul(std::string(text)) <= 65535;
}

// "a.b.c.d:port", "[v6]:port", else a bare address.
std::optional<std::string> client_ip_of(std::string_view text) {
    using boost::asio::ip::address;
    if (text.starts_with('[')) {
        if (const auto close = text.find("]:");
            close != std::string_view::npos && is_port(text.substr(close + 2)))
            if (auto ip = ip_text(text.substr(1, close - 1), &address::is_v6))
                return ip;
    } else if (const auto colon = text.rfind(':');
               colon != std::string_view::npos && is_port(text.substr(colon + 1))) {
        if (auto ip = ip_text(text.substr(0, colon), &address::is_v4))
            return ip;
    }
    return ip_text(text, nullptr);
}

StatRows devices(SqliteConnection& connection) {
    std::map<std::string, std::int64_t> counts;
    for (const auto& item : grouped(connection, kClientIps))
        counts[item.value] += item.count;
    for (const auto& addr : texts(connection, kUnaddressed)) {
        if (const auto ip = client_ip_of(trimmed(addr)))
            counts[*ip] += 1;
    }
    StatRows items;
    for (const auto& [value, count] : counts)
        items.push_back({value, value, count});
    return top(items);
}

// The (id, name) pairs of a stored list; anything but a well-formed list names no rule.
std::vector<std::pair<std::string, std::string>> rules_of(const std::string& text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_array())
        return {};
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& item : json) {
        if (item.is_object() && item.contains("rule_id") && item["rule_id"].is_string()) {
            const auto name = item.value("rule_name", nlohmann::json());
            if (!name.is_null() && !name.is_string())
                return {};
            out.emplace_back(item["rule_id"].get<std::string>(),
                             name.is_string() ? name.get<std::string>() : "");
        } else if (item.is_array() && item.size() == 4 && item[0].is_string()) {
            out.emplace_back(item[0].get<std::string>(),
                             item[1].is_string() ? item[1].get<std::string>() : "");
        } else {
            return {};
        }
    }
    return out;
}

// Every session in turn, oldest row first.
StatRows matched_rules(SqliteConnection& connection) {
    std::map<std::string, StorageStatItem> entries;
    for (const auto& text : texts(connection, "SELECT matched_rules FROM sessions ORDER BY rowid")) {
        std::set<std::string> seen;
        for (const auto& [raw_id, raw_name] : rules_of(text)) {
            const std::string id(trimmed(raw_id));
            if (id.empty() || !seen.insert(id).second)
                continue;
            const std::string name(trimmed(raw_name));
            auto [it, added] = entries.try_emplace(id, StorageStatItem{id, name.empty() ? id : name, 0});
            it->second.count += 1;
            if (!name.empty() && it->second.label == id)
                it->second.label = name;
        }
    }
    StatRows items;
    for (const auto& [id, entry] : entries)
        items.push_back(entry);
    return top(items);
}

}  // namespace from_sessions

std::string matched_rule(std::string_view id, std::optional<std::string_view> name) {
    nlohmann::json item = {
        {"rule_id", id}, {"matched_conditions", nlohmann::json::array()}, {"action_type", "x"}};
    item["rule_name"] = name ? nlohmann::json(*name) : nlohmann::json();
    return item.dump();
}

std::string rule_list(std::initializer_list<std::string> rules) {
    std::string text = "[";
    for (const auto& r : rules)
        text += (text.size() > 1 ? "," : "") + r;
    return text + "]";
}

struct FixtureSession {
    std::string id;
    std::string connection_id;
    std::optional<std::string> domain;
    std::optional<std::string> process;
    std::optional<std::string> client_ip;
    std::optional<std::string> dns_source;
    std::string matched_rules = "[]";
};

// Ties, NULL, empty and blank values, sessions without a client IP, duplicate and blank rule ids,
// and one rule stored under several names.
const std::vector<FixtureSession>& fixture_sessions() {
    static const std::vector<FixtureSession> rows = {
        {"S01", "C1", "b.test", "curl", "10.0.0.1", "system", rule_list({matched_rule("r1", std::nullopt)})},
        {"S02", "C1", "a.test", "curl", "10.0.0.1", "rule",
         rule_list({matched_rule(" r1 ", "First"), matched_rule("r1", "Again")})},
        {"S03", "C2", "a.test", "", std::nullopt, " ",
         rule_list({matched_rule("r2", "r2"), matched_rule("  ", "blank")})},
        {"S04", "C2", "b.test", "Safari", "", "",
         rule_list({matched_rule("r2", " Second "), matched_rule("r3", "")})},
        {"S05", "C3", std::nullopt, "Safari", "   ", std::nullopt, "not json"},
        {"S06", "C3", "c.test", std::nullopt, std::nullopt, "system",
         rule_list({matched_rule("r1", "Later")})},
        {"S07", "C4", "c.test", "curl", "::1", "rule", R"([["r4", "Four", [], "x"]])"},
        {"S08", "C4", "", "Safari", std::nullopt, "doh", "[]"},
        {"S09", "C5", "d.test", "wget", "10.0.0.2", "doh",
         rule_list({matched_rule("r1", std::nullopt), matched_rule("r3", "Three")})},
        {"S10", "C9", "d.test", "wget", std::nullopt, "system", R"([{"rule_id":"r5","rule_name":7}])"},
        {"S11", "C1", "a.test", "curl", "10.0.0.1", "system", rule_list({matched_rule("r7", "Alpha")})},
        {"S12", "C1", "b.test", "curl", "10.0.0.1", "system", rule_list({matched_rule("r7", "Beta")})},
        {"S13", "C1", "c.test", "curl", "10.0.0.1", "system", rule_list({matched_rule("r7", "Alpha")})},
    };
    return rows;
}

class SessionStatistics : public testing::RepoFixture {
  protected:
    // Each of the five statistics as the store gives it, beside the same from the sessions table.
    void expect_statistics_match_the_sessions(std::string_view when) {
        SCOPED_TRACE(when);
        auto connection = pool_->get();
        ASSERT_TRUE(connection.has_value());
        auto& raw = **connection;
        const auto stored = [&](std::string_view sql) {
            auto items = sessions_->run_stat_query(sql, "statistics");
            EXPECT_TRUE(items.has_value()) << items.error().to_string();
            return items ? *items : StatRows{};
        };
        EXPECT_EQ(stored(kDomainStatsSql), from_sessions::grouped(raw, from_sessions::kDomains)) << "domain";
        EXPECT_EQ(stored(kProcessStatsSql), from_sessions::grouped(raw, from_sessions::kProcesses))
            << "process";
        EXPECT_EQ(stored(kDnsSourceStatsSql), from_sessions::grouped(raw, from_sessions::kDnsSources))
            << "dns";
        auto devices = sessions_->get_device_stats();
        ASSERT_TRUE(devices.has_value());
        EXPECT_EQ(*devices, from_sessions::devices(raw)) << "device";
        auto rules = sessions_->get_matched_rule_stats();
        ASSERT_TRUE(rules.has_value());
        EXPECT_EQ(*rules, from_sessions::matched_rules(raw)) << "matched rule";
    }

    void connection_at(const std::string& id, const std::string& client_addr) {
        auto c = connection_record(id);
        c.client_addr = client_addr;
        ASSERT_TRUE(connections_->save(c).has_value());
    }

    // C9 is removed once its sessions are stored: they have no address to fall back on.
    void store_fixture_connections() {
        connection_at("C1", "10.0.0.1:5000");
        connection_at("C2", " 192.168.1.9:443 ");
        connection_at("C3", "[::1]:8080");
        connection_at("C4", "not-an-address");
        connection_at("C5", "10.0.0.2");
        connection_at("C9", "10.0.0.99:1");
    }

    // A connection row gone while sessions still name it, as in files written without the
    // foreign key check.
    void forget_connection(std::string_view id) {
        run(
            fmt::format("PRAGMA foreign_keys = OFF; DELETE FROM connections WHERE id = '{}'; "
                        "PRAGMA foreign_keys = ON;",
                        id));
    }

    void save(const SessionRecord& record) {
        auto saved = sessions_->save(record);
        ASSERT_TRUE(saved.has_value()) << saved.error().to_string();
    }

    void run(std::string_view sql) {
        auto connection = pool_->writer();
        ASSERT_TRUE(connection.has_value());
        ASSERT_TRUE((*connection)->execute_batch(sql).has_value()) << sql;
    }

    static SessionRecord record_of(const FixtureSession& row) {
        auto r = session_record(row.id, row.connection_id);
        r.domain = row.domain;
        r.process_name = row.process;
        r.client_ip = row.client_ip;
        r.dns_source = row.dns_source;
        r.matched_rules = row.matched_rules;
        return r;
    }

    void reopen() {
        sessions_.reset();
        connections_.reset();
        pool_.reset();
        SetUp();
    }
};

TEST_F(SessionStatistics, FollowEveryKindOfWriteAndSurviveReopening) {
    store_fixture_connections();
    expect_statistics_match_the_sessions("empty");

    for (const auto& row : fixture_sessions())
        save(record_of(row));
    forget_connection("C9");
    expect_statistics_match_the_sessions("after inserts");
    EXPECT_EQ(*sessions_->get_matched_rule_stats(), (StatRows{{"r1", "First", 4},
                                                              {"r7", "Alpha", 3},
                                                              {"r2", "Second", 2},
                                                              {"r3", "Three", 2},
                                                              {"r4", "Four", 1}}));

    // The completion of an exchange saves its row again: the result columns change, the rest stays.
    auto completed = record_of(fixture_sessions()[7]);
    completed.dns_source = "system";
    completed.matched_rules = rule_list({matched_rule("r2", "Earliest now"), matched_rule("r6", "Six")});
    completed.domain = "ignored.test";
    save(completed);
    expect_statistics_match_the_sessions("after a completion");
    ASSERT_TRUE(sessions_->update_session_info("S03", SessionMarks{.note = std::string("keep")}).has_value());
    // Saved again, a row takes the new DNS source and rule list and keeps its place in the order.
    auto resaved = record_of(fixture_sessions()[0]);
    resaved.dns_source = std::nullopt;
    resaved.matched_rules = rule_list({matched_rule("r1", "Renamed"), matched_rule("r6", "Six again")});
    save(resaved);
    resaved = record_of(fixture_sessions()[1]);
    resaved.matched_rules = "[]";
    resaved.dns_source = " ";
    save(resaved);
    expect_statistics_match_the_sessions("after updates");

    // The first session holding a name goes: the next one names the rule.
    ASSERT_TRUE(sessions_->delete_session("S04").has_value());
    ASSERT_TRUE(sessions_->delete_session("S11").has_value());
    expect_statistics_match_the_sessions("after a delete");
    const auto rules = sessions_->get_matched_rule_stats();
    ASSERT_TRUE(rules.has_value());
    EXPECT_NE(std::find(rules->begin(), rules->end(), StorageStatItem{"r7", "Beta", 2}), rules->end());
    ASSERT_TRUE(sessions_->delete_session("S06").has_value());
    ASSERT_TRUE(sessions_->delete_session("S07").has_value());
    expect_statistics_match_the_sessions("after a delete of several");

    reopen();
    expect_statistics_match_the_sessions("after reopening");
    for (const auto& row : fixture_sessions())
        save(record_of(row));
    expect_statistics_match_the_sessions("after reopening and inserting");

    auto unsaved = sessions_->delete_unsaved();
    ASSERT_TRUE(unsaved.has_value());
    EXPECT_EQ(*unsaved, 12u);
    expect_statistics_match_the_sessions("after clearing the unsaved");
    EXPECT_EQ(*sessions_->run_stat_query(kDomainStatsSql, "statistics"), (StatRows{{"a.test", "a.test", 1}}));

    ASSERT_TRUE(sessions_->delete_all().has_value());
    expect_statistics_match_the_sessions("after clearing");
    auto connection = pool_->get();
    for (const auto* table :
         {"session_domain_counts", "session_process_counts", "session_client_ip_counts",
          "session_dns_source_counts", "session_unaddressed_counts", "session_rule_list_counts"}) {
        auto rows =
            (*connection)->query(fmt::format("SELECT COUNT(*) FROM {}", table), {}, [](SqliteStatement& row) {
                return row.int64(0);
            });
        EXPECT_EQ(rows->front(), 0) << table;
    }
}

// Many random rows with small sets of values: ties at the cut of 100 rows, every write that changes
// the counts, and the order of equal counts.
TEST_F(SessionStatistics, RandomWritesKeepEveryStatisticAndItsOrderOfTies) {
    std::mt19937 random(20261216);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::vector<std::string> addrs = {"10.1.0.1:1", "[fe80::2]:443", "junk", " 10.1.0.3 ", "10.1.0.4"};
    for (std::size_t c = 0; c < 45; ++c)
        connection_at(fmt::format("C{}", c), addrs[c % addrs.size()]);
    const std::vector<std::string> lists = {"[]",
                                            "[]",
                                            "[]",
                                            rule_list({matched_rule("r1", std::nullopt)}),
                                            rule_list({matched_rule("r1", "One")}),
                                            rule_list({matched_rule("r1", "Uno"), matched_rule("r2", "Two")}),
                                            rule_list({matched_rule("r2", " "), matched_rule("r2", "Deux")}),
                                            "{}",
                                            rule_list({matched_rule("r3", "r3")}),
                                            rule_list({matched_rule("r3", "Three")})};
    const auto maybe = [&](std::string text) -> std::optional<std::string> {
        const auto roll = pick(10);
        return roll == 0 ? std::nullopt : roll == 1 ? std::optional<std::string>("") : std::optional(text);
    };
    const auto random_row = [&](std::size_t n) {
        auto r = session_record(fmt::format("S{:05}", n), fmt::format("C{}", pick(45)));
        r.domain = maybe(fmt::format("d{}.test", pick(3) == 0 ? pick(6) : pick(240)));
        r.process_name = maybe(fmt::format("p{}", pick(130)));
        r.client_ip =
            pick(4) == 0 ? std::optional<std::string>(" ") : maybe(fmt::format("10.2.0.{}", pick(150)));
        r.dns_source = maybe(pick(8) == 0 ? "  " : fmt::format("dns{}", pick(160)));
        // Named lists are rare, so that the first session of one list often comes after another's.
        r.matched_rules = pick(20) < 17 ? "[]" : lists[pick(lists.size())];
        return r;
    };
    std::vector<SessionRecord> batch;
    for (std::size_t n = 0; n < 3000; ++n)
        batch.push_back(random_row(n));
    for (const auto& outcome : sessions_->save_all(batch))
        ASSERT_TRUE(outcome.has_value());
    for (std::size_t c = 40; c < 45; ++c)
        forget_connection(fmt::format("C{}", c));
    expect_statistics_match_the_sessions("after batch inserts");

    for (std::size_t i = 0; i < 400; ++i) {
        auto again = random_row(pick(3000));
        save(again);
    }
    expect_statistics_match_the_sessions("after saving rows again");

    for (std::size_t i = 0; i < 900; ++i)
        ASSERT_TRUE(sessions_->delete_session(fmt::format("S{:05}", pick(3000))).has_value());
    expect_statistics_match_the_sessions("after deletes");

    // The oldest session of each list gives its list up, then goes: the lists' order changes.
    const auto oldest_of_each_list = [&] {
        auto connection = pool_->get();
        auto ids = (*connection)
                       ->query(
                           "SELECT id FROM sessions WHERE rowid IN (SELECT MIN(rowid) FROM sessions WHERE "
                           "matched_rules != '[]' "
                           "GROUP BY matched_rules)",
                           {}, [](SqliteStatement& row) { return row.text(0); });
        EXPECT_TRUE(ids.has_value());
        return ids ? *ids : std::vector<std::string>{};
    };
    for (const auto& id : oldest_of_each_list()) {
        auto stored = sessions_->find_by_id(id);
        ASSERT_TRUE(stored.has_value() && stored->has_value());
        auto emptied = **stored;
        emptied.matched_rules = "[]";
        save(emptied);
    }
    expect_statistics_match_the_sessions("after the oldest session of each list changed its list");
    for (const auto& id : oldest_of_each_list())
        ASSERT_TRUE(sessions_->delete_session(id).has_value());
    expect_statistics_match_the_sessions("after the oldest session of each list went");

    reopen();
    expect_statistics_match_the_sessions("after reopening");
}

// A database written before the counts existed gets them filled from its rows.
TEST_F(SessionStatistics, AnExistingDatabaseIsCountedWhenUpgraded) {
    store_fixture_connections();
    for (const auto& row : fixture_sessions())
        save(record_of(row));
    forget_connection("C9");
    auto resaved = record_of(fixture_sessions()[1]);
    resaved.matched_rules = "[]";
    save(resaved);
    const auto counts = embedded_migrations().back();
    run(counts.down);
    run(fmt::format("DELETE FROM __kestrow_schema_migrations WHERE version = '{}'",
                    migration_version(counts.name)));

    reopen();
    expect_statistics_match_the_sessions("after the upgrade");
    ASSERT_TRUE(sessions_->delete_session("S01").has_value());
    expect_statistics_match_the_sessions("after a delete on the upgraded file");
}

}  // namespace
}  // namespace kestrow::storage
