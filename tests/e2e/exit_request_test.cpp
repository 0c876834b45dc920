// Quitting from the interface: the request asks the open windows first and only the confirmation
// ends the program, with its cleanup.
#include <gtest/gtest.h>
#include <signal.h>

#include <exception>
#include <string>

#include "bridge_client.hpp"
#include "e2e_support.hpp"
#include "program_exit.hpp"

namespace {

TEST(ExitRequest, RequestAsksTheWindowsAndOnlyTheConfirmationEndsTheProgram) {
    kestrow::e2e::TempHome home;
    kestrow::e2e::Program program(home.path(), false);
    const auto url = program.wait_for_interface_url();
    ASSERT_TRUE(url) << program.log();
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    kestrow::e2e::BridgeClient window(*url);
    ASSERT_TRUE(window.listen("app-exit-requested")) << program.log();

    const auto asked = kestrow::e2e::ipc(program, "request_exit");
    EXPECT_EQ(asked.status, 200) << asked.body.dump();
    EXPECT_TRUE(asked.body.is_null()) << asked.body.dump();
    EXPECT_TRUE(window.receives_event("app-exit-requested")) << program.log();
    EXPECT_TRUE(program.wait_for_log("捕获到退出请求事件")) << program.log();
    // Unanswered, the request changes nothing: the program keeps serving.
    EXPECT_EQ(::kill(program.pid(), 0), 0);
    EXPECT_EQ(program.log().find("执行退出前清理操作"), std::string::npos) << program.log();
    EXPECT_EQ(kestrow::e2e::ipc(program, "get_config").status, 200);

    try {
        (void)kestrow::e2e::ipc(program, "confirm_exit");
    } catch (const std::exception&) {
        // The program may end before its answer is written.
    }
    EXPECT_TRUE(kestrow::e2e::ends_after_its_cleanup(program));
}

}  // namespace
