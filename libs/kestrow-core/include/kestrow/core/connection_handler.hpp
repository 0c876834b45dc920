#pragma once

#include <boost/asio/awaitable.hpp>

#include "kestrow/core/proxy_context.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::core {

// Serves one accepted connection: detects its protocol through the connection's protocol stack, reports
// the connection to the hooks, hands it to the matching engine and reports how it ended. A connection
// that fails before its protocol is known is reported to nobody; every accepted report is followed by
// exactly one closed report.
class ConnectionHandler {
  public:
    static boost::asio::awaitable<utils::Result<void>> handle(ProxyContext& context);
};

}  // namespace kestrow::core
