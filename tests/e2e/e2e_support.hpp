#pragma once

// Shared pieces of the black-box tests: a temporary HOME, the started program, a loopback origin
// driven by the test, and helpers to run client tools and read the program's database.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "kestrow/test_support/files.hpp"
#include "kestrow/test_support/temp_dir.hpp"

namespace kestrow::e2e {

using namespace std::chrono_literals;

// A directory under the system's temporary directory (the program's HOME in most tests), removed
// with everything in it at the end.
using TempHome = test_support::TempDir;
using test_support::read_file;

// A loopback TCP port that was free a moment ago.
std::uint16_t free_port();

// Raises this process's soft descriptor limit to the hard one, for tests that hold hundreds of
// sockets at once.
void raise_own_descriptor_limit();

// The port in a program's last "Proxy server started on port N" line. A program moves on to the
// next port when a test running alongside has taken the one written for it.
std::optional<std::uint16_t> started_port(std::string_view log);

// The data file of a user who left the proxy switched on, listening on `port` on loopback: the
// program starts the proxy at launch.
nlohmann::ordered_json proxy_data_file(std::uint16_t port, bool enable_mitm);

// Runs a command line built by the test itself (no outside input) and returns its standard output.
std::string capture(const std::string& command);

// Polls the database until `query` returns something (sessions are written in batches).
std::string wait_for_rows(const std::filesystem::path& database, const std::string& query,
                          std::chrono::seconds limit = 30s);

// Changes to the test's environment for a started program: a value to set, or none to remove.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Starts `kestrow` in `home` with its standard output and error in `log` (emptied first) and the
// test's environment changed by `changes` and `arguments` after the program's name; its process id,
// or -1 when the log cannot be opened.
pid_t start_program(const std::filesystem::path& home, const std::filesystem::path& log,
                    const EnvironmentChanges& changes, const std::vector<std::string>& arguments = {});

// A started `kestrow` with its console output in a file; killed when the test ends.
class Program {
  public:
    // `trusted_roots`: the file the program's certificate checks read as the system's trusted roots.
    // `default_bypass`: keep the built-in bypass list (which holds the loopback hosts); otherwise
    // the list is switched off so that loopback origins go through the rules and are recorded.
    // `forward_rules`: the rule list written into the data file before the start.
    // `environment`: variables set for the program on top of the test's own.
    // `keep_data_file`: start on the data file an earlier program left in `home` (its port included);
    // the other data arguments are ignored then.
    Program(const std::filesystem::path& home, bool enable_mitm, std::filesystem::path trusted_roots = {},
            bool default_bypass = false,
            nlohmann::ordered_json forward_rules = nlohmann::ordered_json::array(),
            std::vector<std::pair<std::string, std::string>> environment = {}, bool keep_data_file = false);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The proxy's port: the one written for it, or the one it moved on to when a test running
    // alongside took that one first (its start line names it).
    std::uint16_t port() const;
    pid_t pid() const { return pid_; }
    std::string proxy_url() const;
    std::string log() const;
    bool wait_for_log(std::string_view needle, std::chrono::seconds limit = 60s) const;
    std::filesystem::path database() const { return home_ / ".kestrow" / "db" / "kestrow.db"; }
    std::filesystem::path data_file() const { return home_ / ".kestrow" / "kestrow.dat"; }
    std::filesystem::path root_certificate() const { return home_ / ".kestrow" / "certs" / "root_ca.crt"; }
    // The file in the application data directory that holds the interface's address with its token.
    std::filesystem::path interface_url_file() const {
        return home_ / ".local" / "share" / "dev.kestrow.desktop" / "interface-url";
    }
    // The interface's address once the program has written it.
    std::optional<std::string> wait_for_interface_url(std::chrono::seconds limit = 60s) const;

    // Replaces the rule list in the data file in one step (write aside, then rename), keeping the
    // rest of the document as the program last saved it.
    void write_forward_rules(const nlohmann::ordered_json& rules) const;

  private:
    std::filesystem::path home_;
    std::filesystem::path log_;
    std::uint16_t port_{0};
    mutable std::optional<std::uint16_t> bound_port_;  // once the start line is in the log
    pid_t pid_{-1};
};

// A self-signed certificate for "localhost" and 127.0.0.1, made by the openssl tool.
struct CertificateFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
};
CertificateFiles make_localhost_certificate(const std::filesystem::path& dir, std::string_view stem);
// The same for one DNS name.
CertificateFiles make_host_certificate(const std::filesystem::path& dir, std::string_view stem,
                                       std::string_view host);

// One request as an origin received it.
struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// Builds a complete HTTP/1.1 answer with Content-Length.
std::string http_answer(int status, std::string_view reason, std::string_view body,
                        const std::vector<std::pair<std::string, std::string>>& headers = {});

// A loopback TCP server (TLS when certificate files are given) that serves each connection on its
// own thread with the handler for its kind; a TLS connection reaches its handler after a successful
// handshake. Stopping (at destruction) wakes connections still waiting for data and joins them all.
class LoopbackServer {
  public:
    using PlainHandler = std::function<void(boost::asio::ip::tcp::socket)>;
    using TlsHandler = std::function<void(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>)>;

    LoopbackServer(PlainHandler plain, TlsHandler tls, std::optional<CertificateFiles> certificates);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    bool tls() const { return context_.has_value(); }
    int connections() const { return connections_; }
    // The ports the accepted connections came from, in accepting order.
    std::vector<std::uint16_t> peer_ports() const;

  private:
    void serve();

    PlainHandler plain_;
    TlsHandler tls_;
    boost::asio::io_context io_;
    std::optional<boost::asio::ssl::context> context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> open_sockets_;
    std::vector<std::uint16_t> peer_ports_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
};

// A keep-alive HTTP/1.1 origin on 127.0.0.1 (plain or TLS) whose answers come from the test: the
// handler gets every request (body read by Content-Length, or de-chunked when it came chunked) and
// returns the raw bytes to send back.
// Each connection is served by its own thread, so a handler may wait for the test.
class ScriptedOrigin {
  public:
    using Handler = std::function<std::string(const ReceivedRequest&)>;

    explicit ScriptedOrigin(Handler handler, std::optional<CertificateFiles> tls = std::nullopt);

    std::uint16_t port() const { return server_.port(); }
    std::string base_url() const;
    int connections() const { return server_.connections(); }
    std::vector<std::uint16_t> peer_ports() const { return server_.peer_ports(); }
    std::vector<ReceivedRequest> requests() const;
    // Waits (bounded) until at least `count` requests have arrived.
    bool wait_for_requests(std::size_t count, std::chrono::seconds limit = 30s) const;

  private:
    template <class Stream>
    void serve_connection(Stream& stream);

    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    // Last: destroyed first, so no connection thread outlives the members above.
    LoopbackServer server_;
};

// A rule that matches requests for `host` (exact) and, when given, a path pattern ("*" wildcards).
nlohmann::ordered_json rule(std::string_view id, std::string_view host, std::optional<std::string_view> path,
                            nlohmann::ordered_json actions);

// Runs `sqlite3` on the program's database once.
std::string query(const std::filesystem::path& database, const std::string& sql);

// What curl got through the proxy: its exit code (52 for a connection closed without an answer), the
// status, the head and the body.
struct CurlResult {
    int exit_code{-1};
    int status{0};
    std::string head;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

// `curl -i` through the program's proxy port; `options` are further curl arguments.
CurlResult curl(const Program& program, const std::string& url, const std::string& options = "");

// One command through the program's interface server (`POST /ipc/<command>` with the token): the
// HTTP status (200 value, 400 error text, 404 unknown command) and the body as JSON.
struct IpcAnswer {
    int status{0};
    nlohmann::ordered_json body;
};
IpcAnswer ipc(const Program& program, std::string_view command,
              const nlohmann::ordered_json& arguments = nlohmann::ordered_json::object());

// The bytes of a body as commands give it (an array of byte values), as text.
std::string bytes_text(const nlohmann::ordered_json& bytes);

}  // namespace kestrow::e2e
