#pragma once

#include "engines/http2/h2_connection_core.hpp"

#include <memory>

namespace kestrow::protocols::http2 {

class H2ClientConnection final : public ClientConnection {
  public:
    explicit H2ClientConnection(std::shared_ptr<H2ConnectionCore> core) : core_(std::move(core)) {}
    // Dropping the connection closes it gracefully once its open streams are done.
    ~H2ClientConnection() override;
    H2ClientConnection(const H2ClientConnection&) = delete;
    H2ClientConnection& operator=(const H2ClientConnection&) = delete;

    boost::asio::awaitable<utils::Result<std::shared_ptr<ClientStream>>> open(RequestHead head) override;
    bool usable() const override { return core_->usable(); }
    void close() override;

    const std::shared_ptr<H2ConnectionCore>& core() const { return core_; }

  private:
    std::shared_ptr<H2ConnectionCore> core_;
};

}  // namespace kestrow::protocols::http2
