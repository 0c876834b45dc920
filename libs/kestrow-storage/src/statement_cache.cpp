#include "kestrow/storage/statement_cache.hpp"

namespace kestrow::storage {

StatementCache::Lease& StatementCache::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        give_back();
        cache_ = std::exchange(other.cache_, nullptr);
        entry_ = other.entry_;
    }
    return *this;
}

void StatementCache::Lease::give_back() noexcept {
    if (auto* cache = std::exchange(cache_, nullptr))
        cache->give_back(entry_);
}

std::expected<StatementCache::Lease, std::string> StatementCache::acquire(std::string_view sql) {
    const auto found = index_.find(sql);
    if (found != index_.end() && !found->second->leased) {
        const auto entry = found->second;
        entries_.splice(entries_.begin(), entries_, entry);
        entry->leased = true;
        return Lease(*this, entry);
    }
    auto statement = SqliteStatement::prepare(db_, sql, SQLITE_PREPARE_PERSISTENT);
    if (!statement)
        return std::unexpected(std::move(statement.error()));
    const bool keep = found == index_.end();
    entries_.push_front(Entry{std::string(sql), std::move(*statement), true, keep});
    if (keep)
        index_.emplace(entries_.front().sql, entries_.begin());
    trim();
    return Lease(*this, entries_.begin());
}

void StatementCache::give_back(Entries::iterator entry) noexcept {
    entry->statement.reset();
    entry->leased = false;
    if (!entry->kept) {
        entries_.erase(entry);
        return;
    }
    trim();
}

void StatementCache::trim() noexcept {
    auto it = entries_.end();
    while (entries_.size() > capacity_ && it != entries_.begin()) {
        --it;
        if (it->leased)
            continue;
        if (it->kept)
            index_.erase(it->sql);
        it = entries_.erase(it);
    }
}

}  // namespace kestrow::storage
