#include "kestrow/core/config_store/config_store.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <mutex>

#include "kestrow/core/config_store/config_store_globals.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/private_files.hpp"

namespace kestrow::core::config_store {

utils::Result<std::shared_ptr<ConfigStore>> ConfigStore::create(std::filesystem::path path,
                                                                std::filesystem::path base_dir) {
    auto repository = JsonConfigRepository::prepare(std::move(path));
    if (!repository)
        return std::unexpected(repository.error());
    return std::make_shared<ConfigStore>(std::move(*repository), std::move(base_dir));
}

namespace {

std::int64_t nanoseconds_of(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<ConfigStore::FileStamp> ConfigStore::current_stamp() const {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0)
        return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                     static_cast<std::int64_t>(info.st_size), nanoseconds_of(info.st_mtim),
                     nanoseconds_of(info.st_ctim)};
}

bool ConfigStore::settled(const FileStamp& stamp) {
    // File times advance in clock ticks: a second write within the same tick and of the same size
    // would leave the stamp as it was.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr std::int64_t kSettleNs = 100'000'000;
    return nanoseconds_of(now) - std::max(stamp.modified_ns, stamp.changed_ns) >= kSettleNs;
}

ConfigStore::Cached* ConfigStore::kept_version_locked(const std::optional<FileStamp>& now) const {
    if (!now || !cached_ || cached_->stamp != *now)
        return nullptr;
    if (cached_->unconfirmed_text) {
        // Written here moments ago: the stamp alone cannot tell whether someone wrote after us.
        const auto text = utils::read_whole_file(path_);
        if (!text || *text != *cached_->unconfirmed_text)
            return nullptr;
        if (settled(*now))
            cached_->unconfirmed_text.reset();
    }
    return &*cached_;
}

template <class Pick>
auto ConfigStore::read_rule_store(const Pick& pick) const {
    // Every writer of the file holds this lock, so the stamp taken after the load describes the
    // file that was loaded (a load may itself write normalised rules back).
    const std::lock_guard file_lock(JsonConfigRepository::write_lock());
    const auto now = current_stamp();
    std::optional<utils::Result<utils::Json>> document;
    std::uint64_t kept_version = 0;
    std::shared_ptr<const std::string> unconfirmed;
    {
        const std::lock_guard lock(cache_lock_);
        if (Cached* kept = kept_version_locked(now)) {
            if (kept->snapshot)
                return pick(*kept->snapshot);
            // Saved here: the snapshot is built from the document written, without reading it back.
            document = std::move(kept->document);
            kept_version = kept->version;
            unconfirmed = std::move(kept->unconfirmed_text);
            cached_.reset();
        }
    }
    const auto before = now && settled(*now) ? now : std::nullopt;
    if (!document)
        document = repository_.load_document();
    std::shared_ptr<const RuleStoreSnapshot> kept;
    if (!*document) {
        const std::lock_guard lock(cache_lock_);
        kept = last_good_;
    }
    std::shared_ptr<const RuleStoreSnapshot> snapshot;
    if (kept) {
        // The rules and settings in force stay; the process-wide values are left as they are.
        utils::logger()->warn("Failed to load rule store, keeping the rules and settings in force: {}",
                              document->error().to_string());
        snapshot = std::move(kept);
    } else {
        snapshot = std::make_shared<const RuleStoreSnapshot>(
            load_rule_snapshot_from_document(*document, repository_, base_dir_));
    }
    const auto after = current_stamp();
    const std::lock_guard lock(cache_lock_);
    if (*document)
        last_good_ = snapshot;
    if (*document && after && (kept_version != 0 ? after == now : before && after == before)) {
        // Kept only while the file is the one read (or written) and nothing wrote it back since.
        cached_ = Cached{*after, kept_version != 0 ? kept_version : ++last_version_, std::move(*document),
                         snapshot, std::move(unconfirmed)};
    } else {
        cached_.reset();
    }
    return pick(*snapshot);
}

RuleStoreSnapshot ConfigStore::load_rule_store_blocking() const {
    return read_rule_store([](const RuleStoreSnapshot& snapshot) { return snapshot; });
}

utils::Result<void> ConfigStore::save_rule_store_blocking(const RuleStoreSnapshot& snapshot) const {
    const std::lock_guard file_lock(JsonConfigRepository::write_lock());
    const auto now = current_stamp();
    std::optional<utils::Result<utils::Json>> document;
    std::optional<Cached> kept_before;
    {
        const std::lock_guard lock(cache_lock_);
        if (Cached* kept = kept_version_locked(now)) {
            // The document as this store last read or wrote it: no second read and parse of the file.
            document = std::move(kept->document);
            kept_before = Cached{kept->stamp, kept->version, utils::Json(), std::move(kept->snapshot),
                                 std::move(kept->unconfirmed_text)};
        }
        cached_.reset();
    }
    if (!document)
        document = repository_.load_document();
    // A document that cannot be read is never overwritten.
    if (!*document)
        return std::unexpected(document->error());
    bool changed = false;
    for (auto& [key, value] : rule_snapshot_values_to_write(snapshot)) {
        auto& slot = (**document)[key];
        if (slot != value) {
            slot = std::move(value);
            changed = true;
        }
    }
    // Rewriting the same content would still change the file's stamp, and every reader would load it
    // again.
    std::shared_ptr<const std::string> written;
    if (changed) {
        std::string text;
        try {
            text = (*document)->dump(2);
        } catch (const std::exception& error) {
            return std::unexpected(utils::HttpError::ConfigSaveFailed(
                fmt::format("Failed to serialize config document {}: {}", path_.string(), error.what())));
        }
        if (auto saved = repository_.write_document_text(text); !saved)
            return saved;
        written = std::make_shared<const std::string>(std::move(text));
    }
    sync_globals_from_snapshot(snapshot);
    utils::logger()->info("Rule snapshot saved to store");
    const auto after = current_stamp();
    const std::lock_guard lock(cache_lock_);
    if (changed && after) {
        cached_ = Cached{*after, ++last_version_, std::move(*document), nullptr, std::move(written)};
    } else if (kept_before && after == now) {
        // Nothing written: the version kept before stays as it was.
        kept_before->document = std::move(*document);
        cached_ = std::move(kept_before);
    }
    return {};
}

utils::Result<void> ConfigStore::save_config_blocking(const PersistedConfig& config) const {
    // Load, apply and save under one lock: a concurrent save of another section is kept.
    const std::lock_guard lock(JsonConfigRepository::write_lock());
    auto snapshot = load_rule_store_blocking();
    snapshot.apply_proxy_config(config);
    return save_rule_store_blocking(snapshot);
}

// The file is small and the work short: it runs within the call, as the interface promises,
// rather than on another thread.
boost::asio::awaitable<utils::Result<PersistedConfig>> ConfigStore::load_config() {
    co_return read_rule_store([](const RuleStoreSnapshot& snapshot) { return snapshot.proxy_config; });
}

boost::asio::awaitable<utils::Result<void>> ConfigStore::save_config(const PersistedConfig& config) {
    co_return save_config_blocking(config);
}

boost::asio::awaitable<utils::Result<RuleStoreSnapshot>> ConfigStore::load_rule_store() {
    co_return load_rule_store_blocking();
}

boost::asio::awaitable<utils::Result<rules::dns::DnsConfigs>> ConfigStore::load_dns_configs() {
    co_return read_rule_store([](const RuleStoreSnapshot& snapshot) { return snapshot.dns_configs; });
}

boost::asio::awaitable<utils::Result<void>> ConfigStore::save_rule_store(const RuleStoreSnapshot& snapshot) {
    co_return save_rule_store_blocking(snapshot);
}

std::optional<std::uint64_t> ConfigStore::rule_store_version() const {
    const auto now = current_stamp();
    const std::lock_guard lock(cache_lock_);
    const Cached* kept = kept_version_locked(now);
    if (!kept)
        return std::nullopt;
    return kept->version;
}

}  // namespace kestrow::core::config_store
