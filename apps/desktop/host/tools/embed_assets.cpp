// Build step: packs the built web interface into the program. Every file is compressed with brotli
// into one blob (included into the binary by the generated source), every script file is hashed for
// the content security policy, and every page's inline scripts are hashed for that page alone.
//
// usage: kestrow-embed-assets <root dir> <output .cpp> <output .bin> [<key>=<file>]...
//   <key>=<file>  adds a file under that key when the root has none; a key ending in ".html" gets the
//                 style-nonce placeholder on its first bare <style> element (the check pages).
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "interface/asset_markers.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string encoded(4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, SHA256_DIGEST_LENGTH);
    encoded.resize(static_cast<std::size_t>(length));
    return "'sha256-" + encoded + "'";
}

std::string brotli_compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t out_size = out.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                              reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
        std::cerr << "brotli compression failed\n";
        std::exit(1);
    }
    out.resize(out_size);
    return out;
}

bool is_script(const std::string& key) {
    return key.ends_with(".js") || key.ends_with(".mjs");
}

// The text between the tags of every inline script element (those without a src attribute).
std::vector<std::string> inline_scripts(const std::string& page) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while ((at = page.find("<script", at)) != std::string::npos) {
        const auto open_end = page.find('>', at);
        if (open_end == std::string::npos) {
            break;
        }
        const auto open_tag = page.substr(at, open_end - at);
        const auto close = page.find("</script>", open_end);
        if (close == std::string::npos) {
            break;
        }
        if (open_tag.find(" src=") == std::string::npos) {
            const auto text = page.substr(open_end + 1, close - open_end - 1);
            if (!text.empty()) {
                found.push_back(text);
            }
        }
        at = close + 9;
    }
    return found;
}

std::string with_style_nonce(std::string page) {
    const auto at = page.find("<style>");
    if (at != std::string::npos) {
        page.replace(at, 7,
                     std::string("<style nonce=\"") +
                         std::string(kestrow::host::interface::kStyleNoncePlaceholder) + "\">");
    }
    return page;
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: kestrow-embed-assets <root> <out.cpp> <out.bin> [key=file]...\n";
        return 2;
    }
    const fs::path root = argv[1];
    std::map<std::string, std::string> files;
    if (fs::is_directory(root)) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                files["/" + fs::relative(entry.path(), root).generic_string()] = read_bytes(entry.path());
            }
        }
    }
    for (int i = 4; i < argc; ++i) {
        const std::string extra = argv[i];
        const auto eq = extra.find('=');
        const auto key = extra.substr(0, eq);
        if (!files.contains(key)) {
            auto bytes = read_bytes(extra.substr(eq + 1));
            files[key] = key.ends_with(".html") ? with_style_nonce(std::move(bytes)) : std::move(bytes);
        }
    }

    std::string blob;
    std::ostringstream table;
    std::vector<std::string> script_hashes;
    std::vector<std::pair<std::string, std::string>> page_hashes;
    for (const auto& [key, bytes] : files) {
        const auto compressed = brotli_compress(bytes);
        table << "    {" << cpp_string(key) << ", " << blob.size() << "u, " << compressed.size() << "u},\n";
        blob += compressed;
        if (is_script(key)) {
            script_hashes.push_back(sha256_source(bytes));
        }
        if (key.ends_with(".html")) {
            for (const auto& script : inline_scripts(bytes)) {
                page_hashes.emplace_back(key, sha256_source(script));
            }
        }
    }

    std::ofstream bin(argv[3], std::ios::binary);
    bin << blob;
    bin.close();

    std::ostringstream cpp;
    cpp << "// Generated by kestrow-embed-assets; do not edit.\n"
        << "#include \"interface/embedded_assets.hpp\"\n\n"
        << "__asm__(\".section .rodata\\n.balign 16\\nkestrow_interface_blob:\\n.incbin \\\""
        << fs::absolute(argv[3]).string() << "\\\"\\n.byte 0\\n.previous\\n\");\n"
        << "extern \"C\" const unsigned char kestrow_interface_blob[];\n"
        << "__asm__(\".globl kestrow_interface_blob\");\n\n"
        << "namespace kestrow::host::interface {\nnamespace {\n"
        << "// Blob digest, so that a changed blob always changes this source.\n"
        << "constexpr const char* kBlobDigest = " << cpp_string(sha256_source(blob)) << ";\n"
        << "struct AssetRow { std::string_view key; std::size_t offset; std::size_t size; };\n"
        << "constexpr AssetRow kAssetRows[] = {\n"
        << table.str() << "};\n"
        << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& hash : script_hashes) {
        cpp << "    " << cpp_string(hash) << ",\n";
    }
    cpp << "    \"\"};\nconstexpr PageHash kPageHashes[] = {\n";
    for (const auto& [page, hash] : page_hashes) {
        cpp << "    {" << cpp_string(page) << ", " << cpp_string(hash) << "},\n";
    }
    cpp << "    {\"\", \"\"}};\n}  // namespace\n\n"
        << "const AssetTable& embedded_assets() {\n"
        << "    static const AssetTable table = [] {\n"
        << "        AssetTable built;\n"
        << "        built.digest = kBlobDigest;\n"
        << "        for (const auto& row : kAssetRows) {\n"
        << "            built.files.push_back({std::string(row.key), std::string_view(reinterpret_cast<const "
           "char*>(kestrow_interface_blob) + row.offset, row.size)});\n"
        << "        }\n"
        << "        for (std::size_t i = 0; i + 1 < std::size(kScriptHashes); ++i) {\n"
        << "            built.script_hashes.emplace_back(kScriptHashes[i]);\n"
        << "        }\n"
        << "        for (std::size_t i = 0; i + 1 < std::size(kPageHashes); ++i) {\n"
        << "            built.page_hashes.push_back(kPageHashes[i]);\n"
        << "        }\n"
        << "        return built;\n"
        << "    }();\n"
        << "    return table;\n"
        << "}\n\n}  // namespace kestrow::host::interface\n";
    std::ofstream out(argv[2]);
    out << cpp.str();
    return out ? 0 : 1;
}
