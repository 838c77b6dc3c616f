#include "platform/testing/hang_report.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"

namespace platform_hang_report_test {

namespace {

TEST(HangReport, NamesEachThreadsWaitAndItsStack) {
    const std::vector<std::string> args{"-c", "exec sleep 120"};
    auto child = platform::ChildProcess::spawn("/bin/sh", args, {});
    ASSERT_TRUE(child) << child.error().message;
    // The shell has become sleep once its name says so, and sleeps once its state does (on a
    // busy machine it may still be running its start a while after the exec).
    const std::filesystem::path proc = std::filesystem::path("/proc") / std::to_string(child->pid());
    const auto asleep = [&] {
        const std::string stat = platform_test::hang_detail::read_line(proc / "stat");
        const std::size_t close = stat.rfind(')');
        return platform_test::hang_detail::read_line(proc / "comm") == "sleep" && close != std::string::npos &&
               close + 2 < stat.size() && stat[close + 2] == 'S';
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!asleep() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(asleep()) << "awaited the child asleep in sleep 120";
    const std::string report = platform_test::hang_report(child->pid());
    const std::string pid = std::to_string(child->pid());
    EXPECT_NE(report.find("the stopped process " + pid + "'s threads"), std::string::npos) << report;
    // Its one thread, asleep in the kernel, with the call it sleeps in.
    EXPECT_NE(report.find("  " + pid + " sleep S "), std::string::npos) << report;
    if (platform_test::hang_detail::find_on_path("gdb").empty()) {
        EXPECT_NE(report.find("gdb is not installed"), std::string::npos) << report;
    } else {
        // A frame of its stack, or gdb's own word on why it could not attach.
        EXPECT_TRUE(report.find("#0 ") != std::string::npos || report.find("ptrace") != std::string::npos) << report;
    }
    EXPECT_TRUE(child->kill());
    EXPECT_TRUE(child->wait());
}

}  // namespace

}  // namespace platform_hang_report_test
