#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "kestrow/utils/json_value.hpp"

namespace kestrow::host::interface {

// The interface's key-value store "kestrow.dat" in the application data directory (not the proxy
// core's data file of the same name): one JSON object of keys and JSON values. Changes stay in memory
// until `save`, which replaces the file whole (temporary file, then rename). Safe from any thread.
class PreferenceStore {
  public:
    explicit PreferenceStore(std::filesystem::path file);

    static constexpr const char* kFileName = "kestrow.dat";

    const std::filesystem::path& file() const { return file_; }

    // Reads the file again; a missing file is an empty store. A broken file is an error and leaves
    // the entries as they were.
    std::expected<void, std::string> load();
    std::expected<void, std::string> save() const;

    std::optional<utils::Json> get(const std::string& key) const;
    void set(const std::string& key, utils::Json value);
    // True when the key was there.
    bool erase(const std::string& key);
    bool has(const std::string& key) const;
    void clear();
    // A copy of all entries as one JSON object.
    utils::Json entries() const;

  private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    utils::Json entries_ = utils::Json::object();
};

}  // namespace kestrow::host::interface
