#include "interface/preference_store.hpp"

#include <fmt/format.h>

#include "kestrow/utils/private_files.hpp"

namespace kestrow::host::interface {

PreferenceStore::PreferenceStore(std::filesystem::path file) : file_(std::move(file)) {}

std::expected<void, std::string> PreferenceStore::load() {
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) {
        const std::lock_guard lock(mutex_);
        entries_ = utils::Json::object();
        return {};
    }
    auto text = utils::read_whole_file(file_);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto parsed = utils::Json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::unexpected(fmt::format("{} does not hold a JSON object", file_.string()));
    }
    const std::lock_guard lock(mutex_);
    entries_ = std::move(parsed);
    return {};
}

std::expected<void, std::string> PreferenceStore::save() const {
    std::string text;
    {
        const std::lock_guard lock(mutex_);
        text = entries_.dump(2);
    }
    if (auto made = utils::create_private_directories(file_.parent_path()); !made) {
        return made;
    }
    return utils::replace_private_file(file_, text);
}

std::optional<utils::Json> PreferenceStore::get(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return *found;
}

void PreferenceStore::set(const std::string& key, utils::Json value) {
    const std::lock_guard lock(mutex_);
    entries_[key] = std::move(value);
}

bool PreferenceStore::erase(const std::string& key) {
    const std::lock_guard lock(mutex_);
    return entries_.erase(key) > 0;
}

bool PreferenceStore::has(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    return entries_.contains(key);
}

void PreferenceStore::clear() {
    const std::lock_guard lock(mutex_);
    entries_ = utils::Json::object();
}

utils::Json PreferenceStore::entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
}

}  // namespace kestrow::host::interface
