#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/connection_runtimes.hpp"
#include "used_up_descriptors.hpp"

namespace kestrow::host {
namespace {

// A runtime's first connection may come when the process is out of descriptors: the runtime must be
// ready for it then, not try to make its reactor and throw.
TEST(ConnectionRuntimes, EveryRuntimeTakesASocketWhenDescriptorsHaveRunOut) {
    constexpr std::size_t kRuntimes = 4;
    ConnectionRuntimes runtimes(kRuntimes);
    testing::UsedUpDescriptors used_up;
    for (std::size_t i = 0; i < kRuntimes; ++i) {
        const auto executor = runtimes.next();
        EXPECT_NO_THROW({
            boost::asio::ip::tcp::socket socket(executor);
            boost::asio::steady_timer timer(executor);
        }) << "runtime "
           << i;
    }
}

}  // namespace
}  // namespace kestrow::host
