#pragma once

#include <string_view>

namespace kestrow::storage::detail {

// Session counts kept beside the sessions table, so that the statistics read a few small rows
// instead of the whole table; filled here from the rows already stored. The session record
// repository keeps them in step with every write of session rows, in the writing transaction
// (session_counts.hpp); triggers would do the same at a far higher cost per inserted row.
//
// A rule list's first_rowid is the lowest rowid of the sessions holding that list: a rule's label
// is the first name it was stored under, so the lists are read in that order. When the session
// holding it goes, the next one is found through an index over the lists other than the empty
// one (the empty list names no rule, its place in the order does not matter).
inline constexpr std::string_view kSessionCountsUp = R"sql(
CREATE TABLE session_domain_counts (
    domain TEXT PRIMARY KEY NOT NULL,
    sessions INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE session_process_counts (
    process_name TEXT PRIMARY KEY NOT NULL,
    sessions INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE session_client_ip_counts (
    client_ip TEXT PRIMARY KEY NOT NULL,
    sessions INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE session_dns_source_counts (
    dns_source TEXT PRIMARY KEY NOT NULL,
    sessions INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE session_unaddressed_counts (
    connection_id TEXT PRIMARY KEY NOT NULL,
    sessions INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE session_rule_list_counts (
    matched_rules TEXT PRIMARY KEY NOT NULL,
    sessions INTEGER NOT NULL,
    first_rowid INTEGER
) WITHOUT ROWID;
CREATE INDEX idx_sessions_matched_rules_listed ON sessions(matched_rules) WHERE matched_rules != '[]';

INSERT INTO session_domain_counts (domain, sessions)
    SELECT domain, COUNT(*) FROM sessions WHERE domain IS NOT NULL GROUP BY domain;
INSERT INTO session_process_counts (process_name, sessions)
    SELECT process_name, COUNT(*) FROM sessions WHERE process_name IS NOT NULL GROUP BY process_name;
INSERT INTO session_client_ip_counts (client_ip, sessions)
    SELECT client_ip, COUNT(*) FROM sessions WHERE client_ip IS NOT NULL GROUP BY client_ip;
INSERT INTO session_dns_source_counts (dns_source, sessions)
    SELECT dns_source, COUNT(*) FROM sessions WHERE dns_source IS NOT NULL GROUP BY dns_source;
INSERT INTO session_unaddressed_counts (connection_id, sessions)
    SELECT connection_id, COUNT(*) FROM sessions WHERE client_ip IS NULL OR client_ip = ''
    GROUP BY connection_id;
INSERT INTO session_rule_list_counts (matched_rules, sessions, first_rowid)
    SELECT matched_rules, COUNT(*), MIN(rowid) FROM sessions GROUP BY matched_rules;
)sql";

inline constexpr std::string_view kSessionCountsDown = R"sql(
DROP INDEX IF EXISTS idx_sessions_matched_rules_listed;
DROP TABLE IF EXISTS session_rule_list_counts;
DROP TABLE IF EXISTS session_unaddressed_counts;
DROP TABLE IF EXISTS session_dns_source_counts;
DROP TABLE IF EXISTS session_client_ip_counts;
DROP TABLE IF EXISTS session_process_counts;
DROP TABLE IF EXISTS session_domain_counts;
)sql";

}  // namespace kestrow::storage::detail
