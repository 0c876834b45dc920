#include "kestrow/utils/sni.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace kestrow::utils {
namespace {

using Bytes = std::vector<std::uint8_t>;

void append_u16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// server_name extension data with one entry of the given type.
Bytes server_name_data(const Bytes& name, std::uint8_t name_type = 0) {
    Bytes entry{name_type};
    append_u16(entry, name.size());
    append(entry, name);
    Bytes data;
    append_u16(data, entry.size());
    append(data, entry);
    return data;
}

Bytes extension(std::uint16_t type, const Bytes& data) {
    Bytes out;
    append_u16(out, type);
    append_u16(out, data.size());
    append(out, data);
    return out;
}

// A syntactically complete ClientHello record; `extensions` is empty or the whole extension list.
Bytes client_hello(const std::optional<Bytes>& extensions, std::size_t session_id_length = 32) {
    Bytes body{0x01, 0, 0, 0, 0x03, 0x03};
    body.resize(body.size() + 32, 0xAB);  // random
    body.push_back(static_cast<std::uint8_t>(session_id_length));
    body.resize(body.size() + session_id_length, 0x11);
    append(body, {0x00, 0x04, 0x13, 0x01, 0x13, 0x02});  // two cipher suites
    append(body, {0x01, 0x00});                          // one compression method
    if (extensions) {
        append_u16(body, extensions->size());
        append(body, *extensions);
    }
    const std::size_t handshake_length = body.size() - 4;
    body[1] = static_cast<std::uint8_t>(handshake_length >> 16);
    body[2] = static_cast<std::uint8_t>(handshake_length >> 8);
    body[3] = static_cast<std::uint8_t>(handshake_length);
    Bytes record{0x16, 0x03, 0x01};
    append_u16(record, body.size());
    append(record, body);
    return record;
}

Bytes read_fixture(const char* name) {
    std::ifstream in(std::string(KESTROW_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Sni, ReadsNameFromRealClientHello) {
    const auto hello = read_fixture("client_hello_example_test.bin");
    ASSERT_GT(hello.size(), 100u);
    const auto result = extract_sni_from_client_hello(hello);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, std::optional<std::string>("example.test"));

    // Bytes behind the first record are ignored; a record cut short waits for more data.
    auto longer = hello;
    append(longer, {0x17, 0x03, 0x03, 0xFF});
    EXPECT_EQ(extract_sni_from_client_hello(longer).value(), std::optional<std::string>("example.test"));
    const Bytes cut(hello.begin(), hello.end() - 1);
    EXPECT_EQ(extract_sni_from_client_hello(cut).error(),
              HttpError::TlsHandshakeFailed("Incomplete ClientHello"));
}

struct SniRow {
    std::string_view name;
    Bytes data;
    std::optional<std::string> sni;
    std::string_view error;  // non-empty: expected failure message
};

Bytes record_declaring(std::size_t length, std::size_t present) {
    Bytes out{0x16, 0x03, 0x01};
    append_u16(out, length);
    out.push_back(0x01);
    out.resize(5 + present, 0);
    return out;
}

Bytes with_extensions_length(Bytes hello, std::size_t declared) {
    // The extensions length sits right after the one compression method of client_hello().
    const std::size_t offset = 5 + 4 + 2 + 32 + 1 + 32 + 2 + 4 + 2;
    hello[offset] = static_cast<std::uint8_t>(declared >> 8);
    hello[offset + 1] = static_cast<std::uint8_t>(declared);
    return hello;
}

std::vector<SniRow> sni_rows() {
    const auto named = [](std::string_view host) {
        return client_hello(extension(0, server_name_data(text_bytes(host))));
    };
    Bytes long_sni_ext = extension(0, server_name_data(text_bytes("a.test")));
    long_sni_ext[3] = 0x40;  // the extension claims 64 bytes more than the list holds
    Bytes two_names;
    append(two_names, extension(0, server_name_data(text_bytes("first.test"))));
    append(two_names, extension(0, server_name_data(text_bytes("second.test"))));
    Bytes after_others;
    append(after_others, extension(0x000b, {0x01, 0x00}));
    append(after_others, extension(0x0010, {}));
    append(after_others, extension(0, server_name_data(text_bytes("later.test"))));
    Bytes short_list = server_name_data(text_bytes("x.test"));
    short_list[1] = 0x20;  // list length larger than the extension
    Bytes name_too_long = server_name_data(text_bytes("x.test"));
    name_too_long[4] = 0x20;

    return {
        {"four bytes", {0x16, 0x03, 0x01, 0x00}, std::nullopt, "ClientHello too short"},
        {"empty", {}, std::nullopt, "ClientHello too short"},
        {"application data record",
         {23, 3, 3, 0, 1, 0},
         std::nullopt,
         "Expected handshake record, got type 23"},
        {"512 declared, 100 present", record_declaring(512, 100), std::nullopt, "Incomplete ClientHello"},
        {"empty record, nothing behind", {22, 3, 1, 0, 0}, std::nullopt, "Incomplete ClientHello"},
        {"server hello", {22, 3, 3, 0, 1, 2}, std::nullopt, "Expected ClientHello, got handshake type 2"},
        {"record too short for a hello", record_declaring(38, 38), std::nullopt, ""},
        {"no extensions block", client_hello(std::nullopt), std::nullopt, ""},
        {"empty extensions", client_hello(Bytes{}), std::nullopt, ""},
        {"only other extensions", client_hello(extension(0x000a, {0x00, 0x02, 0x00, 0x1d})), std::nullopt,
         ""},
        {"name", named("example.test"), "example.test", ""},
        {"upper case kept", named("WWW.Example.TEST"), "WWW.Example.TEST", ""},
        {"empty name", named(""), "", ""},
        {"no session id", client_hello(extension(0, server_name_data(text_bytes("a.test"))), 0), "a.test",
         ""},
        {"after other extensions", client_hello(after_others), "later.test", ""},
        {"first of two wins", client_hello(two_names), "first.test", ""},
        {"name type 1", client_hello(extension(0, server_name_data(text_bytes("a.test"), 1))), std::nullopt,
         ""},
        {"not utf-8", client_hello(extension(0, server_name_data({'a', 0xFF, 'b'}))), std::nullopt,
         "Invalid SNI hostname encoding: invalid utf-8 sequence of 1 bytes from index 1"},
        {"extension longer than its block", client_hello(long_sni_ext), std::nullopt, ""},
        {"list length past extension", client_hello(extension(0, short_list)), std::nullopt, ""},
        {"name length past extension", client_hello(extension(0, name_too_long)), std::nullopt, ""},
        {"extension data too short", client_hello(extension(0, {0, 1, 0, 0})), std::nullopt, ""},
        {"extensions length past record", with_extensions_length(named("a.test"), 0x4000), std::nullopt, ""},
        {"large session id past record", client_hello(Bytes{}, 200), std::nullopt, ""},
    };
}

TEST(Sni, TableOfRecords) {
    for (const auto& row : sni_rows()) {
        const auto result = extract_sni_from_client_hello(row.data);
        if (!row.error.empty()) {
            ASSERT_FALSE(result.has_value()) << row.name;
            EXPECT_EQ(result.error(), HttpError::TlsHandshakeFailed(std::string(row.error))) << row.name;
        } else {
            ASSERT_TRUE(result.has_value()) << row.name << ": " << result.error();
            EXPECT_EQ(*result, row.sni) << row.name;
        }
    }
}

TEST(Sni, EveryTruncationOfARealHelloIsHandledWithoutOverread) {
    // Run under the sanitizers this proves no prefix makes the reader look past the data.
    const auto hello = read_fixture("client_hello_example_test.bin");
    for (std::size_t n = 0; n < hello.size(); ++n) {
        const Bytes prefix(hello.begin(), hello.begin() + static_cast<std::ptrdiff_t>(n));
        const auto result = extract_sni_from_client_hello(prefix);
        ASSERT_FALSE(result.has_value()) << n;
    }
    // Shrinking the declared record length instead leaves complete but cut records: no name, no failure.
    for (std::size_t length = 1; length < hello.size() - 5; ++length) {
        auto cut = hello;
        cut[3] = static_cast<std::uint8_t>(length >> 8);
        cut[4] = static_cast<std::uint8_t>(length);
        cut.resize(5 + length);
        const auto result = extract_sni_from_client_hello(cut);
        ASSERT_TRUE(result.has_value()) << length;
    }
}

TEST(Sni, ParseExtensionDirectly) {
    EXPECT_EQ(parse_sni_extension(server_name_data(text_bytes("h.test"))).value(),
              std::optional<std::string>("h.test"));
    EXPECT_EQ(parse_sni_extension(Bytes{0, 1, 0, 0}).value(), std::nullopt);
}

}  // namespace
}  // namespace kestrow::utils
