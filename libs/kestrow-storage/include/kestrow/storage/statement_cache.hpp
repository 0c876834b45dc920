#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <expected>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kestrow/storage/sqlite_statement.hpp"

namespace kestrow::storage {

// Prepared statements of one database handle, kept by their SQL text so that a statement run
// for every row is parsed once. Bounded: past `capacity` the least recently used idle statement
// is finalized. Like its connection, used by one thread at a time.
//
// Statements are prepared with sqlite3_prepare_v3, so a schema change (a migration, ALTER
// TABLE on any connection) makes SQLite recompile them on their next step; nothing here has
// to notice.
class StatementCache {
    struct Entry {
        std::string sql;
        SqliteStatement statement;
        bool leased{false};
        // False for a second copy prepared while the kept one was on loan; such a copy is
        // finalized when it comes back.
        bool kept{true};
    };
    using Entries = std::list<Entry>;

  public:
    // A statement on loan from the cache. When the lease goes, the statement is reset and its
    // parameters cleared (so it holds no pointer to the caller's text), whatever its last step
    // did. A lease must be returned before its cache goes.
    class Lease {
      public:
        Lease(Lease&& other) noexcept : cache_(std::exchange(other.cache_, nullptr)), entry_(other.entry_) {}
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { give_back(); }

        SqliteStatement& operator*() const { return entry_->statement; }
        SqliteStatement* operator->() const { return &entry_->statement; }

      private:
        friend class StatementCache;
        Lease(StatementCache& cache, Entries::iterator entry) : cache_(&cache), entry_(entry) {}
        void give_back() noexcept;

        StatementCache* cache_;
        Entries::iterator entry_;
    };

    StatementCache(sqlite3* db, std::size_t capacity) : db_(db), capacity_(capacity) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement for `sql`, prepared on first use. When the kept statement is already on
    // loan (a nested use of the same text), a separate one is prepared for this lease.
    std::expected<Lease, std::string> acquire(std::string_view sql);

    // Statements held, idle and on loan.
    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return capacity_; }

  private:
    void give_back(Entries::iterator entry) noexcept;
    // Finalizes idle statements, least recently used first, until the bound holds (statements
    // on loan are skipped and may keep the count above it until they come back).
    void trim() noexcept;

    sqlite3* db_;
    std::size_t capacity_;
    // Most recently used first. A list, so that entries never move while leased.
    Entries entries_;
    // Keys view the `sql` of their entry.
    std::unordered_map<std::string_view, Entries::iterator> index_;
};

}  // namespace kestrow::storage
