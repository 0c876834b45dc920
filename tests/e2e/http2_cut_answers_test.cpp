// HTTP/2 answers cut off on their way to an HTTP/2 client: an origin that resets its stream, or
// drops its connection, after a part of the body (the client sees a failed stream or an answer that
// says why, never a complete one, and the stored row carries the failure), and a client stream
// reset before the end of its answer went out (the row says the client cancelled it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "h2_nginx_origin.hpp"
#include "h2_proxy_client.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

// An HTTP/2 origin on TLS for "localhost" that answers every stream with a 200 head and a part of a
// body, then, by its mode (argument 4), resets the stream ("reset" with INTERNAL_ERROR,
// "reset-no-error" with NO_ERROR) or closes the connection ("close"). Frames are made by hand: the head is
// the static-table ":status: 200" and a literal content-type, so no header compression is needed.
constexpr std::string_view cut_origin_script = R"PY(
import socket, ssl, struct, sys, threading, time

key, certificate, port_file, mode = sys.argv[1:5]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
context.set_alpn_protocols(["h2"])
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)

def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload

def read_exact(connection, count):
    data = b""
    while len(data) < count:
        piece = connection.recv(count - len(data))
        if not piece:
            raise EOFError()
        data += piece
    return data

def answer(connection, stream):
    head = b"\x88" + b"\x00\x0ccontent-type\x0atext/plain"
    connection.sendall(frame(1, 4, stream, head) + frame(0, 0, stream, b"part of a body " * 64))
    # Time for the part to travel on, so that the cut comes mid-body (it is a failure either way).
    time.sleep(0.2)
    if mode.startswith("reset"):
        code = 0 if mode == "reset-no-error" else 2
        connection.sendall(frame(3, 0, stream, struct.pack(">I", code)))
        return True
    connection.shutdown(socket.SHUT_RDWR)
    connection.close()
    return False

def serve(raw):
    try:
        connection = context.wrap_socket(raw, server_side=True)
        read_exact(connection, 24)
        connection.sendall(frame(4, 0, 0))
        while True:
            head = read_exact(connection, 9)
            length = int.from_bytes(head[:3], "big")
            kind, flags = head[3], head[4]
            stream = int.from_bytes(head[5:9], "big") & 0x7FFFFFFF
            payload = read_exact(connection, length)
            if kind == 4 and not flags & 1:
                connection.sendall(frame(4, 1, 0))
            elif kind == 6 and not flags & 1:
                connection.sendall(frame(6, 1, 0, payload))
            elif kind in (1, 9) and flags & 4:
                if not answer(connection, stream):
                    return
    except (EOFError, OSError, ssl.SSLError):
        pass

with open(port_file, "w") as out:
    out.write(str(listener.getsockname()[1]))
while True:
    raw, _ = listener.accept()
    threading.Thread(target=serve, args=(raw,), daemon=True).start()
)PY";

class CutOrigin {
  public:
    CutOrigin(const std::filesystem::path& dir, const CertificateFiles& certificate, const std::string& mode)
        : dir_(dir) {
        std::ofstream(dir_ / "cut_origin.py") << cut_origin_script;
        const auto port_file = dir_ / "cut_port";
        pid_ = capture("/usr/bin/python3 '" + (dir_ / "cut_origin.py").string() + "' '" +
                       certificate.key.string() + "' '" + certificate.certificate.string() + "' '" +
                       port_file.string() + "' " + mode + " >'" + (dir_ / "cut_origin.log").string() +
                       "' 2>&1 & echo $!");
        for (int i = 0; i < 200 && read_file(port_file).empty(); ++i)
            std::this_thread::sleep_for(50ms);
        port_ = read_file(port_file);
    }
    ~CutOrigin() {
        if (!pid_.empty())
            capture("kill " + std::to_string(std::stoi(pid_)) + " 2>/dev/null");
    }
    CutOrigin(const CutOrigin&) = delete;
    CutOrigin& operator=(const CutOrigin&) = delete;

    std::string base() const { return "https://localhost:" + port_; }
    bool started() const { return !port_.empty(); }
    std::string log() const { return read_file(dir_ / "cut_origin.log"); }

  private:
    std::filesystem::path dir_;
    std::string pid_;
    std::string port_;
};

struct CutAnswerCase {
    std::string name;
    // How the origin cuts its answer: "reset", "reset-no-error" or "close".
    std::string mode;
    // Actions of a rule for the origin's path, none for no rule.
    Json actions;
    // What the client gets: a failed stream (curl's exit status is not 0), or a whole answer with
    // this status that says why.
    std::optional<int> answered;
    // The status the row records.
    std::string recorded_status;
};

void PrintTo(const CutAnswerCase& c, std::ostream* out) {
    *out << c.name;
}

const Json cut_throttle = {
    {"type", "rate_limit"}, {"mode", "throttle"}, {"responseSpeed", {{"max", 65536}, {"burst", 65536}}}};
const Json cut_body_edit = {
    {"type", "modify_response"},
    {"operations",
     Json::array({{{"type", "text_replace_response_body"}, {"find", "part"}, {"replace", "PART"}}})}};

class Http2CutAnswers : public testing::TestWithParam<CutAnswerCase> {};

TEST_P(Http2CutAnswers, AreRecordedAsFailed) {
    const auto& param = GetParam();
    TempHome origin_home;
    std::optional<CutOrigin> origin;
    H2Setup setup([&](const H2NginxOrigin& nginx) {
        origin.emplace(origin_home.path(), nginx.certificate(), param.mode);
        if (param.actions.empty())
            return Json::array();
        return Json::array({rule("cut", "localhost", "/cut", param.actions)});
    });
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    ASSERT_TRUE(origin->started()) << origin->log();
    const std::string url = origin->base() + "/cut";
    const auto out = setup.curl_h2("-o /dev/null -w '[%{http_code}]' " + url + "; printf '::exit=%d' $?");
    if (param.answered)
        EXPECT_EQ(out, "[" + std::to_string(*param.answered) + "]::exit=0") << setup.program.log();
    else
        EXPECT_EQ(out.find("::exit=0"), std::string::npos) << out << setup.program.log();
    const auto rows = wait_for_rows(
        setup.program.database(),
        "SELECT protocol, ifnull(status_code, 'none'), error, error_msg IS NOT NULL AND error_msg != '' "
        "FROM sessions WHERE state = 'completed' AND url = '" +
            url + "'");
    EXPECT_EQ(rows, "HTTP/2|" + param.recorded_status + "|1|1\n") << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Origins, Http2CutAnswers,
    testing::Values(
        CutAnswerCase{"StreamReset", "reset", Json::array(), std::nullopt, "599"},
        CutAnswerCase{"StreamResetWithNoError", "reset-no-error", Json::array(), std::nullopt, "599"},
        CutAnswerCase{"ConnectionClosed", "close", Json::array(), std::nullopt, "599"},
        CutAnswerCase{"StreamResetThrottled", "reset", Json::array({cut_throttle}), std::nullopt, "599"},
        CutAnswerCase{"ConnectionClosedThrottled", "close", Json::array({cut_throttle}), std::nullopt, "599"},
        CutAnswerCase{"StreamResetHeldWhole", "reset", Json::array({cut_body_edit}), 502, "502"},
        CutAnswerCase{"StreamResetHeldWholeThrottled", "reset", Json::array({cut_body_edit, cut_throttle}),
                      502, "502"},
        CutAnswerCase{"ConnectionClosedHeldWhole", "close", Json::array({cut_body_edit}), 502, "502"}),
    [](const testing::TestParamInfo<CutAnswerCase>& case_info) { return case_info.param.name; });

// The client grants the stream a window smaller than the answer and never more: the whole answer
// is handed over, its end waits to go out, and the client resets the stream meanwhile. The answer
// was not delivered whole: the row is that of a client that cancelled it (on the held-whole road
// with the status it was sent), not that of an answer delivered.
struct StalledAnswerCase {
    std::string name;
    // Actions of a rule for the answer's path, none for no rule.
    Json actions;
    // "<status>|<error>|<response_cancelled>".
    std::string recorded;
};

void PrintTo(const StalledAnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class Http2StalledAnswers : public testing::TestWithParam<StalledAnswerCase> {};

TEST_P(Http2StalledAnswers, ResetBeforeTheirEndWentOutAreRecordedAsCancelled) {
    constexpr std::uint32_t cancel = 0x8;
    const auto& param = GetParam();
    const auto rules = param.actions.empty()
                           ? Json::array()
                           : Json::array({rule("stall", "localhost", "/blob.txt", param.actions)});
    H2Setup setup(rules);
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    H2ProxyClient client(setup.program, setup.origin.h2_base().substr(8), 16384);
    const auto id = client.open({.path = "/blob.txt"});
    ASSERT_TRUE(client.run_until([&] {
        return client.stream(id).data_frames > 0 || client.stream(id).closed;
    })) << setup.program.log();
    // Time for the rest of the answer to be handed over (a reset before that ends it the same way).
    client.run_for(500ms);
    ASSERT_FALSE(client.stream(id).end_stream_received) << setup.program.log();
    client.reset(id, cancel);
    client.run_for(200ms);
    const auto rows =
        wait_for_rows(setup.program.database(),
                      "SELECT status_code, error, response_cancelled FROM sessions WHERE state = "
                      "'completed' AND protocol = 'HTTP/2' AND url = '" +
                          setup.origin.h2_base() + "/blob.txt'");
    EXPECT_EQ(rows, param.recorded + "\n") << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, Http2StalledAnswers,
    testing::Values(StalledAnswerCase{"Streamed", Json::array(), "499|0|1"},
                    StalledAnswerCase{
                        "HeldWhole",
                        Json::array({{{"type", "modify_response"},
                                      {"operations", Json::array({{{"type", "text_replace_response_body"},
                                                                   {"find", "line"},
                                                                   {"replace", "LINE"}}})}}}),
                        "200|0|1"}),
    [](const testing::TestParamInfo<StalledAnswerCase>& case_info) { return case_info.param.name; });

}  // namespace
