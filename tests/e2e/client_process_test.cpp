// The process behind a client connection, as recorded: named on the sessions of a client that sends
// requests, and not looked for at all on a connection that never carries a session.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <boost/asio.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;

TEST(ClientProcess, ACurlClientIsNamedOnItsSessionAndItsConnection) {
    TempHome home;
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    // curl asks twice on one connection, and the second answer waits until the first row is named:
    // a process that has exited has no name to find, so on a busy machine, where the lookup may come
    // late, curl must still be there when it does.
    ScriptedOrigin origin([&program](const ReceivedRequest& request) {
        if (request.target.ends_with("/hold"))
            (void)wait_for_rows(program.database(),
                                "SELECT 1 FROM sessions WHERE url LIKE '%/who' AND process_name IS NOT NULL",
                                15s);
        return http_answer(200, "OK", "who asked");
    });
    const auto reply = curl(program, origin.base_url() + "/who", "'" + origin.base_url() + "/hold'");
    ASSERT_EQ(reply.status, 200) << reply.head << program.log();
    // A lookup slower than a request's short wait names the stored row a moment after it was written.
    EXPECT_EQ(
        wait_for_rows(program.database(),
                      "SELECT process_name, CAST(process_id AS INTEGER) > 0 FROM sessions WHERE url = '" +
                          origin.base_url() + "/who' AND process_name IS NOT NULL"),
        "curl|1\n")
        << program.log();
    EXPECT_EQ(
        wait_for_rows(program.database(),
                      "SELECT json_extract(client_process_info, '$.command') FROM connections WHERE state = "
                      "'completed' AND client_process_info <> 'null'"),
        "curl\n")
        << program.log();
}

TEST(ClientProcess, AConnectionThatSendsGarbageIsNotLookedUp) {
    TempHome home;
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), program.port()});
        boost::asio::write(socket,
                           boost::asio::buffer(std::string_view("~~~ no protocol at all ~~~\r\n\r\n")));
        std::string rest;
        boost::system::error_code error;
        boost::asio::read(socket, boost::asio::dynamic_buffer(rest), error);  // until the program closes
    }
    // This test's own process held the client end the whole time: a lookup would have found it.
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT client_process_info FROM connections WHERE state = 'completed'"),
              "null\n")
        << program.log();
}

}  // namespace
