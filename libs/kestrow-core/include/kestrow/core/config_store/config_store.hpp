#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "kestrow/core/config_store/config_store_interface.hpp"
#include "kestrow/core/config_store/json_config_repository.hpp"

namespace kestrow::core::config_store {

// The one implementation of the store interface: every operation reads (and a save rewrites)
// the data file. Each operation holds the data-file lock for its whole read-change-write. The
// last snapshot read is kept with the file's identity (device, inode, size, change times) and given
// again while the file on disk is still that file: every accepted connection asks for the DNS
// settings, and parsing the whole document each time cost more than the rest of its set-up.
// A file that cannot be read or parsed as a whole (a syntax error while someone edits it) does
// not replace what was last read from it: loads give that last good snapshot, with one warning
// per version of the broken file, until the file reads again. Only without any good read (a
// file broken from the start) do the per-section fallbacks apply.
//
// A save keeps the document it wrote: the next save changes that document instead of reading and
// parsing the file again, and the next load builds its snapshot from it. A rule can be megabytes
// long, and each parse or serialisation of the whole file costs as much. Because a write within the
// file system's time granularity could keep the stamp, the text written is compared with the file
// until the stamp has settled.
class ConfigStore final : public ConfigStoreInterface {
  public:
    // Creates the directory and an empty document when the file is missing. The built-in forward
    // rules answer from the check pages under `base_dir`.
    static utils::Result<std::shared_ptr<ConfigStore>> create(std::filesystem::path path,
                                                              std::filesystem::path base_dir);

    boost::asio::awaitable<utils::Result<PersistedConfig>> load_config() override;
    boost::asio::awaitable<utils::Result<void>> save_config(const PersistedConfig& config) override;
    boost::asio::awaitable<utils::Result<RuleStoreSnapshot>> load_rule_store() override;
    boost::asio::awaitable<utils::Result<rules::dns::DnsConfigs>> load_dns_configs() override;
    boost::asio::awaitable<utils::Result<void>> save_rule_store(const RuleStoreSnapshot& snapshot) override;
    std::optional<std::uint64_t> rule_store_version() const override;
    std::filesystem::path store_path() const override { return path_; }
    std::filesystem::path base_dir() const override { return base_dir_; }

    // The same operations for callers that may block (start-up, tests).
    RuleStoreSnapshot load_rule_store_blocking() const;
    utils::Result<void> save_rule_store_blocking(const RuleStoreSnapshot& snapshot) const;
    utils::Result<void> save_config_blocking(const PersistedConfig& config) const;

    ConfigStore(JsonConfigRepository repository, std::filesystem::path base_dir)
        : repository_(std::move(repository)), path_(repository_.path()), base_dir_(std::move(base_dir)) {}

  private:
    // The file's rule store (from memory while the file is unchanged), handed to `pick` under the
    // cache's lock: a caller that needs one section copies only that section.
    template <class Pick>
    auto read_rule_store(const Pick& pick) const;

    // What identifies one version of the data file on disk; any write changes at least one field.
    struct FileStamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified_ns = 0;
        std::int64_t changed_ns = 0;
        bool operator==(const FileStamp&) const = default;
    };
    // One version of the file as read or written here.
    struct Cached {
        FileStamp stamp;
        std::uint64_t version = 0;
        // The parsed document; the snapshot is built from it when a load first asks.
        utils::Result<utils::Json> document;
        std::shared_ptr<const RuleStoreSnapshot> snapshot;
        // What a save wrote, until the file is seen to hold it under a settled stamp.
        std::shared_ptr<const std::string> unconfirmed_text;
    };
    // The stamp of the file as it is now; none when it cannot be read.
    std::optional<FileStamp> current_stamp() const;
    // Whether a write within the file system's time granularity could no longer keep the stamp.
    static bool settled(const FileStamp& stamp);
    // The kept version when the file on disk is still that version (the cache lock held).
    Cached* kept_version_locked(const std::optional<FileStamp>& now) const;

    JsonConfigRepository repository_;
    std::filesystem::path path_;
    std::filesystem::path base_dir_;
    mutable std::mutex cache_lock_;
    mutable std::optional<Cached> cached_;
    mutable std::uint64_t last_version_ = 0;
    // The snapshot of the last load whose document could be read.
    mutable std::shared_ptr<const RuleStoreSnapshot> last_good_;
};

}  // namespace kestrow::core::config_store
