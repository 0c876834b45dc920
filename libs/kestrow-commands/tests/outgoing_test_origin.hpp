#pragma once

#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

// A plain HTTP/1.1 origin on 127.0.0.1 for the outgoing-request commands: one request per
// connection, answered with the raw bytes the test's handler returns; the connection then closes.
namespace kestrow::commands::testing {

struct OriginRequest {
    std::string head;  // request line and header lines
    std::string body;
};

class OutgoingTestOrigin {
  public:
    using Handler = std::function<std::string(const OriginRequest&)>;

    explicit OutgoingTestOrigin(Handler handler)
        : handler_(std::move(handler)),
          acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
          thread_([this] { serve(); }) {}

    ~OutgoingTestOrigin() {
        stopping_ = true;
        boost::system::error_code ignored;
        // Wakes the accept loop.
        boost::asio::ip::tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }
    std::vector<OriginRequest> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        while (!stopping_) {
            boost::system::error_code error;
            boost::asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket, error);
            if (error || stopping_) {
                continue;
            }
            boost::asio::streambuf buffer;
            const auto head_size = boost::asio::read_until(socket, buffer, "\r\n\r\n", error);
            if (error) {
                continue;
            }
            std::string all(boost::asio::buffers_begin(buffer.data()),
                            boost::asio::buffers_end(buffer.data()));
            OriginRequest request{all.substr(0, head_size), all.substr(head_size)};
            std::string lower = request.head;
            for (char& c : lower) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            const auto length_at = lower.find("content-length: ");
            const std::size_t length =
                length_at == std::string::npos ? 0 : std::stoul(lower.substr(length_at + 16));
            while (request.body.size() < length) {
                char chunk[4096];
                const auto n = socket.read_some(boost::asio::buffer(chunk), error);
                if (error) {
                    break;
                }
                request.body.append(chunk, n);
            }
            {
                const std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            const std::string answer = handler_(request);
            boost::asio::write(socket, boost::asio::buffer(answer), error);
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
        }
    }

    Handler handler_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<OriginRequest> requests_;
    std::thread thread_;
};

}  // namespace kestrow::commands::testing
