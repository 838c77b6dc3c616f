#pragma once
// The window tests' calls to a server's developer bridge, found by its endpoint file.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json/reader.hpp"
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

}  // namespace x11_test
