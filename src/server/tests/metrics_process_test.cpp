// The metrics report of the real program: written at its stop, and a failed write's exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "game/testing/test_client.hpp"
#include "server/runtime/spans.hpp"
#include "server/tests/metrics_keys.hpp"
#include "server/tests/server_process.hpp"

namespace server_metrics_process_test {

namespace {

using namespace std::chrono_literals;
using server_test::Outcome;
using server_test::listen_address;
using server_test::read_report;
using server_test::ServerProcess;

std::vector<std::string> args_for(const std::filesystem::path& world, const std::filesystem::path& out) {
    return {"--world", world.string(), "--bind", "127.0.0.1:0", "--worldgen", "flat",
            "--exit-after", "5", "--metrics-out", out.string()};
}


TEST(MetricsProcess, ReportOfARunWithAClientThatLeft) {
    const auto world = server_test::fresh_dir("metrics-run");
    const auto out = world / "reports" / "m.json";
    ServerProcess p(args_for(world, out));
    const auto addr = listen_address(p);
    ASSERT_TRUE(addr) << p.err();
    game::testing::TestClient client;
    ASSERT_TRUE(client.connect(*addr, 91)) << p.err();
    ASSERT_TRUE(p.wait_for_stderr(" joined as player 1\n", test_waits::LIMIT, [&] { client.update(); }))
        << "the join line\n" << p.err();
    client.request_exit();
    client.update();
    const Outcome r = p.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("metrics written to " + out.string()), std::string::npos) << r.err;

    const base::json::Value doc = read_report(out);
    EXPECT_EQ(*doc.find("schema"), base::json::Value(3u));
    // Every section of the file the server wrote carries exactly its keys.
    for (const server_test::SectionKeys& s : server_test::report_sections()) {
        const auto keys = server_test::keys_at(doc, s.pointer);
        ASSERT_TRUE(keys) << "no object at \"" << s.pointer << "\"";
        EXPECT_EQ(*keys, s.keys) << s.pointer;
    }
    for (const auto& span : server::runtime::SPANS)
        EXPECT_TRUE(doc.at_pointer("/sim/" + std::string(span.name) + "/samples")) << span.name;
    ASSERT_TRUE(doc.find("startup_ms"));
    const auto startup = doc.find("startup_ms")->as_f64();
    ASSERT_TRUE(startup);
    EXPECT_GT(*startup, 0.0);
    EXPECT_LT(*startup, 10000.0);
    // The client that left keeps its row, frozen at its departure.
    const base::json::Value& clients = *doc.find("clients");
    ASSERT_EQ(clients.size(), 1u);
    const base::json::Value& row = clients.as_array()->front();
    EXPECT_EQ(*row.find("player_id"), base::json::Value(1u));
    EXPECT_EQ(row.size(), 16u);
    const double connected = *row.find("connected_s")->as_f64();
    EXPECT_GE(connected, 0.0);
    EXPECT_LT(connected, *doc.find("duration_s")->as_f64());
}

// A report the write still cannot take at the stop: a folder holding a file at its temporary name, which the
// start does not look at (a file where its folder would be made is refused at the start).
TEST(MetricsProcess, UnwritablePathExitsWithOne) {
    const auto world = server_test::fresh_dir("metrics-fail");
    const auto out = world / "m.json";
    std::filesystem::create_directories(world / "m.json.tmp" / "inside");
    auto args = args_for(world, out);
    args[7] = "1";  // --exit-after 1
    const Outcome r = server_test::run_server(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("writing metrics to " + out.string() + " failed: "), std::string::npos) << r.err;
}

}  // namespace

}  // namespace server_metrics_process_test
