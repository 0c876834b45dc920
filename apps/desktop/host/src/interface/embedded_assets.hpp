#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrow::host::interface {

// One file of the interface: its path below the interface's root ("/index.html") and its bytes as
// one brotli stream.
struct AssetFile {
    std::string key;
    std::string_view brotli;
};

// The hash of one inline script of one page, written "'sha256-...'".
struct PageHash {
    std::string_view page;
    std::string_view hash;
};

// The interface's files as the build packed them, with the hashes the content security policy needs.
struct AssetTable {
    std::vector<AssetFile> files;
    // One per script file, over its decompressed bytes; they enter the policy of every page.
    std::vector<std::string> script_hashes;
    // The inline scripts of each page; they enter that page's policy only.
    std::vector<PageHash> page_hashes;
    // SHA-256 of the packed blob.
    std::string_view digest;

    const AssetFile* find(std::string_view key) const {
        for (const auto& file : files) {
            if (file.key == key) {
                return &file;
            }
        }
        return nullptr;
    }
};

// The table compiled into this program (generated at build time).
const AssetTable& embedded_assets();

}  // namespace kestrow::host::interface
