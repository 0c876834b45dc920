#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <brotli/encode.h>

#include <deque>
#include <optional>

#include "interface/asset_markers.hpp"
#include "interface/asset_server.hpp"
#include "kestrow/utils/base64.hpp"

namespace kestrow::host::interface {
namespace {

std::string compress_for_test(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t size = out.size();
    EXPECT_EQ(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())),
              BROTLI_TRUE);
    out.resize(size);
    return out;
}

std::string sha256_source_for_test(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return "'sha256-" +
           utils::vec_to_base64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) + "'";
}

// A table of four files built the way the build step builds it.
class AssetServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        add("/index.html", "<!doctype html><title>Kestrow Desktop</title><div id=\"root\"></div>");
        add("/assets/app.js", "console.log('app');");
        add("/success.html",
            std::string("<style nonce=\"") + std::string(kStyleNoncePlaceholder) +
                "\">b{}</style><script type=\"application/json\" id=\"zoruzuze\">{ \"zoruzuze\": "
                "true }</script>");
        add("/docs/index.html", "<p>docs</p>");
        table_.script_hashes.push_back(sha256_source_for_test("console.log('app');"));
        table_.page_hashes.push_back({"/success.html", island_hash_});
    }

    void add(std::string key, std::string bytes) {
        storage_.push_back(compress_for_test(bytes));
        table_.files.push_back({std::move(key), storage_.back()});
    }

    std::deque<std::string> storage_;
    AssetTable table_;
    std::string island_hash_ = sha256_source_for_test("{ \"zoruzuze\": true }");
    NonceSource fixed_nonces_ = [] { return std::uint64_t{42}; };
};

TEST_F(AssetServerTest, ScriptGoesOutCompressedWhenBrotliIsAccepted) {
    const auto served = serve_asset(table_, "/assets/app.js", true);
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->brotli);
    EXPECT_EQ(served->body, table_.find("/assets/app.js")->brotli);
    EXPECT_EQ(brotli_decompress(served->body).value(), "console.log('app');");
    EXPECT_EQ(served->content_type, "text/javascript;charset=utf-8");
    EXPECT_FALSE(served->policy);
}

TEST_F(AssetServerTest, ScriptGoesOutDecompressedOtherwise) {
    const auto served = serve_asset(table_, "/assets/app.js", false);
    ASSERT_TRUE(served);
    EXPECT_FALSE(served->brotli);
    EXPECT_EQ(served->body, "console.log('app');");
}

struct FallbackCase {
    const char* path;
    const char* key;
};

class AssetFallbackTest : public AssetServerTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(AssetFallbackTest, PicksTheFileTheFallbacksName) {
    const auto served = serve_asset(table_, GetParam().path, true, fixed_nonces_);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(Paths, AssetFallbackTest,
                         ::testing::Values(FallbackCase{"/", "/index.html"}, FallbackCase{"", "/index.html"},
                                           FallbackCase{"/success", "/success.html"},
                                           FallbackCase{"/docs", "/docs/index.html"},
                                           FallbackCase{"/settings/general", "/index.html"},
                                           FallbackCase{"/assets/missing.js", "/index.html"}));

TEST_F(AssetServerTest, EntryPagePolicyEndsWithEveryScriptHashAndNoNonce) {
    const auto served = serve_asset(table_, "/", true, fixed_nonces_);
    ASSERT_TRUE(served && served->policy);
    EXPECT_FALSE(served->brotli) << "pages are completed, so they go out decompressed";
    EXPECT_EQ(served->content_type, "text/html;charset=utf-8");
    const auto& policy = *served->policy;
    const auto script_src = policy.substr(policy.find("script-src"));
    const auto directive = script_src.substr(0, script_src.find(';'));
    EXPECT_TRUE(directive.ends_with(table_.script_hashes.front())) << directive;
    EXPECT_TRUE(directive.starts_with("script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval' asset: 'sha256-"))
        << "the page's scripts come from its own files only: " << directive;
    EXPECT_EQ(policy.find("nonce-"), std::string::npos);
    EXPECT_NE(policy.find("default-src 'self' data: filesystem: blob: asset:"), std::string::npos);
    EXPECT_NE(policy.find("worker-src 'self' blob: asset:"), std::string::npos);
}

TEST_F(AssetServerTest, CheckPageGetsItsIslandHashAndOneStyleNonce) {
    const auto served = serve_asset(table_, "/success.html", false, fixed_nonces_);
    ASSERT_TRUE(served && served->policy);
    EXPECT_NE(served->body.find("<style nonce=\"42\">"), std::string::npos);
    EXPECT_EQ(served->body.find(kStyleNoncePlaceholder), std::string::npos);
    const auto& policy = *served->policy;
    const auto script_src = policy.substr(policy.find("script-src"));
    EXPECT_NE(script_src.substr(0, script_src.find(';')).find(island_hash_), std::string::npos);
    const auto style_src = policy.substr(policy.find("style-src"));
    EXPECT_EQ(style_src.substr(0, style_src.find(';')), "style-src 'unsafe-inline' 'self' asset: 'nonce-42'");
}

TEST_F(AssetServerTest, EachServingHasFreshNonces) {
    std::uint64_t next = 1;
    const NonceSource counting = [&next] { return next++; };
    const auto first = serve_asset(table_, "/success.html", false, counting);
    const auto second = serve_asset(table_, "/success.html", false, counting);
    EXPECT_NE(first->body, second->body);
    EXPECT_NE(first->policy, second->policy);
}

struct CacheControlCase {
    const char* path;
    bool accepts_brotli;
    std::optional<std::string_view> cache_control;
};

class AssetCacheControlTest : public AssetServerTest,
                              public ::testing::WithParamInterface<CacheControlCase> {};

TEST_P(AssetCacheControlTest, HashedFilesAreKeptForGoodAndPagesNever) {
    const auto served = serve_asset(table_, GetParam().path, GetParam().accepts_brotli, fixed_nonces_);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->cache_control, GetParam().cache_control);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AssetCacheControlTest,
    ::testing::Values(CacheControlCase{"/assets/app.js", true, kHashedAssetCacheControl},
                      CacheControlCase{"/assets/app.js", false, kHashedAssetCacheControl},
                      CacheControlCase{"/", true, "no-store"}, CacheControlCase{"/success", true, "no-store"},
                      // A missing hashed file answers with the entry page, which is never kept.
                      CacheControlCase{"/assets/missing.js", true, "no-store"}));

TEST(AcceptEncodingTest, RecognisesBrotli) {
    EXPECT_TRUE(accepts_brotli_encoding("gzip, deflate, br"));
    EXPECT_TRUE(accepts_brotli_encoding("BR;q=0.5"));
    EXPECT_FALSE(accepts_brotli_encoding("br;q=0"));
    EXPECT_FALSE(accepts_brotli_encoding("gzip"));
    EXPECT_FALSE(accepts_brotli_encoding(""));
}

TEST(EmbeddedAssetsTest, EveryScriptHashMatchesItsFileAndTheCheckPagesAreThere) {
    const auto& table = embedded_assets();
    ASSERT_NE(table.find("/index.html"), nullptr);
    ASSERT_NE(table.find("/success.html"), nullptr);
    ASSERT_NE(table.find("/failed.html"), nullptr);
    ASSERT_NE(table.find("/favicon.ico"), nullptr);
    std::vector<std::string> expected;
    for (const auto& file : table.files) {
        if (file.key.ends_with(".js") || file.key.ends_with(".mjs")) {
            expected.push_back(sha256_source_for_test(brotli_decompress(file.brotli).value()));
        }
    }
    EXPECT_EQ(table.script_hashes, expected);
    const auto success = brotli_decompress(table.find("/success.html")->brotli).value();
    EXPECT_NE(success.find(std::string("<style nonce=\"") + std::string(kStyleNoncePlaceholder) + "\">"),
              std::string::npos);
    EXPECT_NE(success.find("Kestrow is intercepting this connection"), std::string::npos);
    const auto pages_with_hash =
        std::count_if(table.page_hashes.begin(), table.page_hashes.end(),
                      [](const PageHash& hash) { return hash.page == "/success.html"; });
    EXPECT_EQ(pages_with_hash, 1);
}

}  // namespace
}  // namespace kestrow::host::interface
