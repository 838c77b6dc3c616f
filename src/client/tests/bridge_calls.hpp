#pragma once
// The window tests' calls to a server's developer bridge and a client's agent bridge, each
// found by its endpoint file.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "game/testing/bridge_client.hpp"

namespace x11_test {

// One bridge call on a fresh connection (the endpoint drops a connection silent for 5 s); the
// result, or null after a failure the test reports.
inline base::json::Value bridge_call(const std::filesystem::path& endpoint, std::string_view method,
                                     const std::string& params) {
    auto info = game::testing::read_endpoint(endpoint);
    EXPECT_TRUE(info.has_value()) << (info ? "" : info.error().message);
    if (!info) return {};
    auto client = game::testing::BridgeClient::connect(info->addr, info->token);
    EXPECT_TRUE(client.has_value());
    if (!client) return {};
    auto value = base::json::parse(params);
    EXPECT_TRUE(value.has_value()) << params;
    auto r = client->call(method, value ? *value : base::json::Value());
    EXPECT_TRUE(r.has_value()) << method << " " << params << ": " << (r ? "" : r.error().message);
    return r ? *r : base::json::Value();
}

// Fills the box from `lo` to `hi` (both included) with a block, by its name.
inline void bridge_fill(const std::filesystem::path& endpoint, std::array<int, 3> lo, std::array<int, 3> hi,
                        std::string_view block) {
    (void)bridge_call(endpoint, "game.fill",
                      fmt::format(R"({{"min": [{}, {}, {}], "max": [{}, {}, {}], "block": "{}"}})", lo[0], lo[1], lo[2], hi[0],
                                  hi[1], hi[2], block));
}

// One request to a client's agent bridge on a fresh connection; a frame of the sanitized
// client under llvmpipe can outlast the bridge's own wait, and such a call is asked again
// (reads are safe to repeat, a leased execute answers from its receipt).
inline base::json::Value agent_request(const std::filesystem::path& endpoint, std::string_view method, const std::string& params) {
    const auto parsed = base::json::parse(params);
    EXPECT_TRUE(parsed.has_value()) << params;
    base::json::Value reply;
    for (const auto end = std::chrono::steady_clock::now() + 2 * test_waits::LIMIT; std::chrono::steady_clock::now() < end;) {
        auto info = game::testing::read_endpoint(endpoint);
        if (!info) return {};
        auto client = game::testing::BridgeClient::connect(info->addr, info->token);
        if (!client) return {};
        auto r = client->request(method, parsed ? *parsed : base::json::Value());
        reply = r ? *r : base::json::Value();
        const auto* e = reply.find("error");
        const auto* m = e ? e->find("message") : nullptr;
        if (!(m && m->as_string() && m->as_string()->starts_with("outcome_unknown"))) break;
    }
    return reply;
}

// Whether an activation was refused because its reservation lapsed first (a loaded client can
// read it more than 5 s after it was made): only that is worth reserving again; any other
// refusal is the test's failure at once.
inline bool reservation_lapsed(const base::json::Value& reply) {
    const auto* e = reply.find("error");
    const auto* m = e ? e->find("message") : nullptr;
    return m && m->as_string() && m->as_string()->starts_with("control_expired");
}

}  // namespace x11_test
