#pragma once

#include <memory>

#include <boost/asio/thread_pool.hpp>

namespace kestrow::commands::outgoing {

// The threads on which the application's own HTTP transfers run (each one blocks its thread for up
// to its time limit), apart from the shared blocking pool so that slow sites cannot hold up files
// and the database.
boost::asio::thread_pool& outgoing_transfer_pool();

}  // namespace kestrow::commands::outgoing
