#pragma once

// A loopback nginx origin for the tests of intercepted HTTP/2 clients, and the program set up to
// trust it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace kestrow::e2e {

// A loopback nginx for "localhost" with two TLS servers: one that speaks HTTP/2 and HTTP/1.1, one
// that speaks only HTTP/1.1. Its access log names the connection of every request.
class H2NginxOrigin {
  public:
    explicit H2NginxOrigin(const std::filesystem::path& dir) : dir_(dir) {
        const auto www = dir_ / "www";
        std::filesystem::create_directories(www);
        std::filesystem::create_directories(dir_ / "tmp");
        // Workers may run as an unprivileged user: the document root must be reachable for everyone.
        ::chmod(dir_.c_str(), 0711);
        ::chmod(dir_.parent_path().c_str(), 0711);
        ::chmod(www.c_str(), 0755);
        std::string blob;
        for (int i = 0; i < 20000; ++i)
            blob += "line " + std::to_string(i) + "\n";
        std::ofstream(www / "blob.txt", std::ios::binary) << blob;
        ::chmod((www / "blob.txt").c_str(), 0644);
        certificate_ = make_localhost_certificate(dir_, "nginx");
        h2_port_ = free_port();
        h1_port_ = free_port();
        const auto d = dir_.string();
        std::ofstream(dir_ / "nginx.conf")
            << "daemon on;\nmaster_process on;\nworker_processes 1;\n"
            << "pid " << d << "/nginx.pid;\nerror_log " << d
            << "/error.log;\nevents { worker_connections 256; }\n"
            << "http {\n  log_format conn '$connection $server_port "
               "$server_protocol $request_uri';\n  access_log "
            << d << "/access.log conn;\n  client_body_temp_path " << d
            << "/tmp;\n  default_type text/plain;\n"
            << server_block(h2_port_, " http2", h1_port_) << server_block(h1_port_, "", h2_port_) << "}\n";
        capture("nginx -e '" + d + "/error.log' -c '" + d + "/nginx.conf' -p '" + d + "' 2>&1");
        for (int i = 0; i < 100; ++i) {
            if (!capture("curl -s --max-time 2 --cacert '" + certificate_.certificate.string() +
                         "' https://localhost:" + std::to_string(h1_port_) + "/hello")
                     .empty())
                break;
            std::this_thread::sleep_for(100ms);
        }
    }
    ~H2NginxOrigin() {
        const auto pid = read_file(dir_ / "nginx.pid");
        if (!pid.empty())
            capture("kill " + std::to_string(std::stoi(pid)) + " 2>/dev/null");
    }
    H2NginxOrigin(const H2NginxOrigin&) = delete;
    H2NginxOrigin& operator=(const H2NginxOrigin&) = delete;

    const CertificateFiles& certificate() const { return certificate_; }
    std::string h2_base() const { return "https://localhost:" + std::to_string(h2_port_); }
    std::string h1_base() const { return "https://localhost:" + std::to_string(h1_port_); }
    std::string blob() const { return read_file(dir_ / "www" / "blob.txt"); }
    // Serves a file of `size` bytes at "/<name>".
    void add_file(const std::string& name, std::size_t size) const {
        const auto path = dir_ / "www" / name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'd');
        ::chmod(path.c_str(), 0644);
    }
    // Access log lines: "<connection> <port> <protocol> <uri>".
    std::vector<std::string> access_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(dir_ / "access.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The connections that carried the requests whose URI starts with `prefix`, and their protocols.
    std::pair<std::set<std::string>, std::set<std::string>> carriers(std::string_view prefix) const {
        std::set<std::string> connections;
        std::set<std::string> protocols;
        for (const auto& line : access_lines()) {
            std::istringstream fields(line);
            std::string connection, port, protocol, uri;
            fields >> connection >> port >> protocol >> uri;
            if (uri.starts_with(prefix)) {
                connections.insert(connection);
                protocols.insert(protocol);
            }
        }
        return {connections, protocols};
    }

  private:
    // `other_port`: the other server, another origin for redirects that leave this one.
    std::string server_block(std::uint16_t port, std::string_view http2, std::uint16_t other_port) const {
        const auto d = dir_.string();
        std::ostringstream out;
        out << "  server {\n    listen 127.0.0.1:" << port << " ssl" << http2 << ";\n    root " << d
            << "/www;\n    ssl_certificate " << certificate_.certificate.string()
            << ";\n    ssl_certificate_key " << certificate_.key.string() << ";\n"
            << "    location = /hello { return 200 'hello from nginx'; }\n"
            << "    location /echo/ { return 200 'x-added=$http_x_added'; }\n"
            << "    location = /redirect { return 302 /hello; }\n"
            << "    location /cookies/ { add_header Set-Cookie 'first=1; Path=/'; add_header Set-Cookie "
               "'second=2; Path=/'; return 200 'two cookies'; }\n"
            // A chain of four redirects: /chain/0 -> ... -> /chain/4.
            << "    location = /chain/0 { return 302 /chain/1; }\n"
            << "    location = /chain/1 { return 302 /chain/2; }\n"
            << "    location = /chain/2 { return 302 /chain/3; }\n"
            << "    location = /chain/3 { return 302 /chain/4; }\n"
            << "    location = /chain/4 { return 200 'end of chain'; }\n"
            << "    location = /stay { return 302 /credentials; }\n"
            << "    location = /away { return 302 https://localhost:" << other_port << "/credentials; }\n"
            << "    location = /credentials { return 200 "
               "'authorization=[$http_authorization] cookie=[$http_cookie]'; }\n"
            << "    location = /hang { proxy_pass http://127.0.0.1:" << silent_.local_endpoint().port()
            << "; }\n"
            << "    location = /empty { return 204; }\n"
            // Answers with no body bytes: HTTP/2 ends the stream on their header frame.
            << "    location = /empty/200 { return 200 ''; }\n"
            << "    location = /empty/201 { return 201 ''; }\n"
            // Redirects that keep the method and body, to an origin on the port the path names.
            << "    location ~ ^/redirect307/([0-9]+)$ { return 307 https://localhost:$1/landing; }\n"
            << "    location ~ ^/redirect308/([0-9]+)$ { return 308 https://localhost:$1/landing; }\n"
            // Answers before reading an upload: at once, or because its declared length is too large.
            << "    location = /upload/refused { client_max_body_size 0; return 405 'uploads refused'; }\n"
            << "    location = /upload/limited { client_max_body_size 1k; return 200 'never'; }\n"
            << "    location = /unchanged { return 304; }\n"
            << "  }\n";
        return out.str();
    }

    // A listener that never accepts: the kernel completes the connect, and the request behind /hang
    // waits for an answer that never comes.
    boost::asio::io_context silent_io_;
    boost::asio::ip::tcp::acceptor silent_{silent_io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    std::filesystem::path dir_;
    CertificateFiles certificate_;
    std::uint16_t h2_port_{0};
    std::uint16_t h1_port_{0};
};

// The program, trusting its own root and the origin's certificate as installed roots would be.
struct H2Setup {
    TempHome home;
    H2NginxOrigin origin{home.path() / "nginx"};
    std::filesystem::path trusted = home.path() / "trusted.pem";
    Program program;

    explicit H2Setup(const nlohmann::ordered_json& rules = nlohmann::ordered_json::array())
        : H2Setup([&rules](const H2NginxOrigin&) { return rules; }) {}
    // Rules that name the origin.
    explicit H2Setup(const std::function<nlohmann::ordered_json(const H2NginxOrigin&)>& rules_for)
        : program(home.path(), true, trusted, false, rules_for(origin)) {
        if (program.wait_for_log("Setup: end"))
            std::ofstream(trusted) << read_file(program.root_certificate())
                                   << read_file(origin.certificate().certificate);
    }

    // curl over HTTP/2 through the proxy; -w prints the HTTP version after the body.
    std::string curl_h2(const std::string& arguments) const {
        return capture("curl -s --max-time 30 --http2 --cacert '" + program.root_certificate().string() +
                       "' -x " + program.proxy_url() + " " + arguments + " 2>/dev/null");
    }
};

}  // namespace kestrow::e2e
