#include "outgoing/outgoing_pool.hpp"

#include "kestrow/utils/blocking.hpp"

namespace kestrow::commands::outgoing {

boost::asio::thread_pool& outgoing_transfer_pool() {
    static const auto pool = utils::make_blocking_pool(8);
    return *pool;
}

}  // namespace kestrow::commands::outgoing
