#include "kestrow/utils/mime.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace kestrow::utils {
namespace {

constexpr std::string_view kOctet = "application/octet-stream";

TEST(Mime, ExtensionTable) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 24> rows{{
        {"json", "application/json; charset=utf-8"},
        {"JSON", "application/json; charset=utf-8"},
        {"Json", "application/json; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"md", "text/markdown; charset=utf-8"},
        {"markdown", "text/markdown; charset=utf-8"},
        {"mjs", "application/javascript; charset=utf-8"},
        {"yml", "application/x-yaml"},
        {"jpeg", "image/jpeg"},
        {"woff2", "font/woff2"},
        {"7z", "application/x-7z-compressed"},
        {"gzip", "application/gzip"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"jsonld", "application/ld+json; charset=utf-8"},
        {"ogv", "video/ogg"},
        {"bin", kOctet},
        {"exe", kOctet},
        {"dmg", kOctet},
        {"iso", kOctet},
        {"x", kOctet},          // shorter than 2
        {"markdowns", kOctet},  // longer than 8
        {"", kOctet},
        {"unknown", kOctet},
    }};
    for (const auto& [extension, type] : rows)
        EXPECT_EQ(mime_from_extension(extension), type) << extension;
}

const MimeTypesFile& fixture_database() {
    static const MimeTypesFile database = MimeTypesFile::parse(
        "# comment line\n"
        "application/octet-stream\tbin deploy\n"
        "application/x-apple-diskimage  dmg\n"
        "application/x-iso9660-image iso   # trailing comment\n"
        "\n"
        "text/x-readme README\n"
        "image/heic heic\r\n"
        "image/other heic\n"  // later lines do not replace an earlier type
        "application/x-lonely\n");
    return database;
}

TEST(Mime, MimeTypesFileFormat) {
    const auto& db = fixture_database();
    EXPECT_EQ(db.type_for_extension("dmg"), "application/x-apple-diskimage");
    EXPECT_EQ(db.type_for_extension("ISO"), "application/x-iso9660-image");
    EXPECT_EQ(db.type_for_extension("readme"), "text/x-readme");
    EXPECT_EQ(db.type_for_extension("heic"), "image/heic");
    EXPECT_EQ(db.type_for_extension("comment"), std::nullopt);
    EXPECT_EQ(db.type_for_extension(""), std::nullopt);
    EXPECT_EQ(db.size(), 6u);
}

TEST(Mime, ResolveForFile) {
    const auto& db = fixture_database();
    struct Row {
        std::optional<std::string> given;
        std::string_view path;
        std::string_view type;
    };
    const std::vector<Row> rows{
        {std::nullopt, "/srv/site/index.HTML", "text/html; charset=utf-8"},
        {std::nullopt, "/srv/a.b/data.json", "application/json; charset=utf-8"},
        {std::nullopt, "/srv/disk.dmg", "application/x-apple-diskimage"},  // table says octet-stream: ask on
        {std::nullopt, "/srv/image.iso", "application/x-iso9660-image"},
        {std::nullopt, "/srv/photo.heic", "image/heic"},  // outside the table
        {std::nullopt, "/srv/file.bin", kOctet},
        {std::nullopt, "/srv/.heic", kOctet},     // only dot leads the name: no extension
        {std::nullopt, "/srv/Makefile", kOctet},  // no dot
        {std::nullopt, "/srv/dir.heic/plain", kOctet},
        {std::nullopt, "/srv/trailing.", kOctet},
        {std::nullopt, "/srv/unknown.zzz", kOctet},
        {std::string("text/x-custom"), "/srv/a.json", "text/x-custom"},
        {std::string(""), "/srv/a.json", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(resolve_mime_for_file(row.given, row.path, db), row.type) << row.path;
    }
    const std::string bad_name = "/srv/a.\xFF\xFE";
    EXPECT_EQ(resolve_mime_for_file(std::nullopt, bad_name, db), kOctet);
}

TEST(Mime, SystemDatabaseIsReadOnceAndShared) {
    if (!std::filesystem::exists("/etc/mime.types"))
        GTEST_SKIP() << "no system media-type database";
    std::vector<const MediaTypeDatabase*> seen(8);
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &system_media_type_database(); });
    }
    threads.clear();
    for (const auto* db : seen)
        EXPECT_EQ(db, seen.front());
    EXPECT_EQ(resolve_mime_for_file(std::nullopt, "/tmp/x.dmg"), "application/x-apple-diskimage");
    EXPECT_EQ(resolve_mime_for_file(std::nullopt, "/tmp/x.json"), "application/json; charset=utf-8");
}

TEST(Mime, LoadReportsMissingFile) {
    const auto missing = MimeTypesFile::load("/nonexistent/mime.types");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "cannot open /nonexistent/mime.types");
}

TEST(Mime, GuessFromContent) {
    struct Row {
        std::string_view name;
        std::string_view content;
        std::string_view type;
    };
    const std::vector<Row> rows{
        {"object", R"({"a": 1})", "application/json"},
        {"array", "[1, 2]", "application/json"},
        {"object with leading spaces", "  \n\t{\"a\": 1}", "application/json"},
        // Unicode blanks are skipped for the shape test, but the JSON parser sees the whole text.
        {"unicode blank before json", "\xE3\x80\x80\xC2\xA0{}", "text/plain"},
        {"unicode blank before doctype", "\xE3\x80\x80\xC2\xA0<!DOCTYPE html>", "text/html"},
        {"object then line break", "{\"a\": 1}\n", "text/plain"},
        {"braces but not json", "{not json}", "text/plain"},
        {"mismatched brackets", "[1}", "text/plain"},
        {"doctype", "<!DOCTYPE html><p>", "text/html"},
        {"lower-case doctype", "<!doctype html>", "text/plain"},
        {"html tag", "  <html>", "text/html"},
        {"upper html tag", "<HTML>", "text/html"},
        {"xml", "<?xml version=\"1.0\"?><a/>", "application/xml"},
        {"empty", "", "text/plain"},
        {"white space only", " \n ", "text/plain"},
        {"plain", "hello", "text/plain"},
        {"invalid utf-8 start", "\xFF{}", "text/plain"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(guess_text_mime_from_content(row.content), row.type) << row.name;
}

TEST(Mime, ResolveForContent) {
    EXPECT_EQ(resolve_mime_for_content(std::string("text/css"), "{\"a\":1}"), "text/css");
    EXPECT_EQ(resolve_mime_for_content(std::nullopt, "{\"a\":1}"), "application/json");
    EXPECT_EQ(resolve_mime_for_content(std::nullopt, ""), "text/plain");
}

}  // namespace
}  // namespace kestrow::utils
