#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrow::utils {

// A general extension-to-media-type lookup, asked for extensions the program's own table does not
// know.
class MediaTypeDatabase {
  public:
    virtual ~MediaTypeDatabase() = default;
    // The media type registered for an extension (without the dot, ASCII case ignored), if any.
    virtual std::optional<std::string> type_for_extension(std::string_view extension) const = 0;
};

// A database in the classic "mime.types" format: one media type per line followed by its
// extensions, "#" starting a comment. The first type naming an extension wins.
class MimeTypesFile final : public MediaTypeDatabase {
  public:
    MimeTypesFile() = default;
    static MimeTypesFile parse(std::string_view text);
    static std::expected<MimeTypesFile, std::string> load(const std::filesystem::path& path);

    std::optional<std::string> type_for_extension(std::string_view extension) const override;
    std::size_t size() const noexcept { return types_.size(); }

  private:
    std::unordered_map<std::string, std::string> types_;
};

// The system's database, /etc/mime.types, read once on first use (thread-safe). A missing or
// unreadable file gives an empty database.
const MediaTypeDatabase& system_media_type_database();

}  // namespace kestrow::utils
