#pragma once
// One real client run that a window test reads through its agent bridge: the bridge's calls,
// the frames the client has run, the blocks its mirror holds, and waits that keep the test's
// control lease renewed while they poll.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/x11_tests/control_lease.hpp"
#include "game/devbridge/params.hpp"

namespace x11_test {

struct BridgedClient {
    const std::filesystem::path bridge;
    game_test::ClientRun alice;
    std::string window;
    ControlLease lease;

    // `bridge_name` is the client's `--agent-bridge` name, which `args` carry; `peer_run` the
    // run id its lease is reserved for.
    BridgedClient(const std::string& bridge_name, const std::vector<std::string>& args, std::string peer_run)
        : bridge(std::filesystem::current_path() / "target" / "devtool" / bridge_name), alice(args),
          lease(bridge, std::move(peer_run), "",
                [this](std::string_view method, const std::string& params) { return result(method, params); }) {}
    ~BridgedClient() {
        if (alice.started()) {
            alice.signal(SIGTERM);
            EXPECT_EQ(alice.wait(std::chrono::seconds(60)), 0) << alice.err();
        }
        std::filesystem::remove_all(bridge);
    }
    BridgedClient(const BridgedClient&) = delete;
    BridgedClient& operator=(const BridgedClient&) = delete;

    base::json::Value result(std::string_view method, const std::string& params) {
        const base::json::Value r = agent_request(bridge, method, params);
        const base::json::Value* v = r.find("result");
        EXPECT_NE(v, nullptr) << method << " " << params << ": " << game::devbridge::compact_json(r) << "\n" << alice.err();
        return v ? *v : base::json::Value();
    }
    static const base::json::Value* observed(const base::json::Value& status, std::string_view key) {
        const auto* o = status.find("observation");
        return o ? o->find(key) : nullptr;
    }
    template <class F>
    bool until(F&& done, std::chrono::milliseconds limit) {
        for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
            lease.renew_if_due();
            if (done()) return true;
        }
        return done();
    }
    std::uint64_t frame() {
        const base::json::Value s = result("status", "{}");
        const auto* f = observed(s, "client_frame");
        return f && f->as_u64() ? *f->as_u64() : 0;
    }
    // Waits until the client has run `n` more frames; a loaded machine may draw one every two
    // seconds.
    bool frames(std::uint64_t n) {
        const std::uint64_t from = frame();
        return until([&] { return frame() >= from + n; }, 2 * test_waits::LIMIT + n * std::chrono::seconds(2));
    }
    // The block id the client's mirror holds at a cell, if it holds that cell.
    std::optional<std::uint16_t> block(const std::array<int, 3>& c) {
        const base::json::Value r =
            result("world.region", fmt::format(R"({{"min":[{},{},{}],"max":[{},{},{}]}})", c[0], c[1], c[2], c[0], c[1], c[2]));
        const auto* rows = r.find("blocks") ? r.find("blocks")->as_array() : nullptr;
        if (!rows || rows->size() != 1) return std::nullopt;
        const auto* id = (*rows)[0].find("id");
        return id && id->as_u64() ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*id->as_u64())) : std::nullopt;
    }
};

}  // namespace x11_test
