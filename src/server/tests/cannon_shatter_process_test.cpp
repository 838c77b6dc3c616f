// A cannon ball against a falling debris piece in the real program, stepped tick by tick over the
// developer bridge: a two-planks bar loses the pillar it hangs from and drops; a ball fired
// straight up at 60 m/s strikes it in the air and breaks it into more bodies. Six cells of fall
// land it at under 11 m/s, too soft to break it, so the break is the ball's.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json/writer.hpp"
#include "server/tests/bridge_script.hpp"

namespace server_cannon_shatter_process_test {

namespace {

using namespace bridge_script;

struct Body {
    std::uint64_t id = 0;
    std::int64_t min_cell_y = 0;
    std::string state;
};

std::vector<Body> bodies_near(BridgeClient& b) {
    std::vector<Body> out;
    const auto near = b.call("game.debris_near", json(R"({"pos":[42,67,0],"radius":16})"));
    if (!near || near->as_array() == nullptr) {
        ADD_FAILURE() << "game.debris_near";
        return out;
    }
    for (const Value& v : *near->as_array()) {
        const Value* state = v.find("state");
        out.push_back({v.find("id")->as_u64().value_or(0), v.find("min_cell_y")->as_i64().value_or(0),
                       state != nullptr && state->as_string() != nullptr ? *state->as_string() : std::string()});
    }
    return out;
}

TEST(CannonShatterProcess, ABallFiredHardIntoAFallingPieceBreaksItIntoMoreBodies) {
    const auto base = server_test::fresh_dir("cannon-shatter-" + std::to_string(::getpid()));
    ScriptServer s(base, {"--worldgen", "flat"});
    ASSERT_TRUE(s.up()) << s.process->err();
    BridgeClient& b = s.b();
    // The flat ground's top is y 63. A stone pillar to y 70 holds a planks bar beside its top,
    // six free cells over the ground.
    ASSERT_TRUE(b.call("game.pin", json(R"({"min":[24,40,-16],"max":[64,100,16]})")).has_value());
    ASSERT_TRUE(edit(b, "game.fill", R"({"min":[40,64,0],"max":[40,70,0],"block":"stone"})"));
    ASSERT_TRUE(edit(b, "game.fill", R"({"min":[41,70,0],"max":[42,70,0],"block":"planks"})"));
    ASSERT_TRUE(step(b, 64));
    EXPECT_TRUE(bodies_near(b).empty()) << "the bar hangs from its pillar";
    // The whole pillar goes at once, so that nothing is left for the bar to slide down against.
    ASSERT_TRUE(edit(b, "game.fill", R"({"min":[40,64,0],"max":[40,70,0],"block":"air"})"));

    // Its support gone, the bar becomes one body; it falls once the colliders around it are built.
    std::optional<Body> piece;
    for (int round = 0; round < 400 && !piece; ++round) {
        ASSERT_TRUE(step(b, 1));
        for (const Body& body : bodies_near(b))
            if (body.state == "awake") piece = body;
    }
    ASSERT_TRUE(piece) << "the bar never became a falling body";
    EXPECT_GE(piece->min_cell_y, 69) << "still up where it hung";

    // Straight up from under its middle, between the two cells.
    const auto fired = b.call("tool.cannon", json(R"({"from":[42.0,65.5,0.5],"dir":[0,1,0]})"));
    ASSERT_TRUE(fired.has_value()) << fired.error().message;
    std::set<std::uint64_t> seen{piece->id};
    std::vector<Body> fragments;
    std::uint64_t shattered_tick = 0;
    for (int round = 0; round < 200 && fragments.empty(); ++round) {
        ASSERT_TRUE(step(b, 1));
        const std::vector<Body> now = bodies_near(b);
        bool whole = false;
        for (const Body& body : now) whole |= body.id == piece->id;
        if (whole) {
            for (const Body& body : now) seen.insert(body.id);  // the ball
            continue;
        }
        for (const Body& body : now)
            if (!seen.contains(body.id)) fragments.push_back(body);
        shattered_tick = sim_tick(b);
        ASSERT_FALSE(fragments.empty()) << "the bar went without fragments";
    }
    ASSERT_FALSE(fragments.empty()) << "the bar was never broken";
    EXPECT_EQ(seen.size(), 2u) << "the bar and the ball, before the strike";
    EXPECT_GE(fragments.size(), 2u) << "more bodies than the one bar";
    for (const Body& f : fragments) EXPECT_GE(f.min_cell_y, 65) << "broken in the air, at tick " << shattered_tick;

    const auto live = call_whole(b, "bridge.metrics");
    ASSERT_TRUE(live.has_value());
    const Value* shattered = live->at_pointer("/counters/debris_shattered");
    ASSERT_NE(shattered, nullptr) << base::json::to_json_text(*live);
    EXPECT_EQ(*shattered, Value(std::uint64_t{1}));
    const server_test::Outcome end = s.stop();
    EXPECT_EQ(end.status, 0) << end.err;
}

}  // namespace

}  // namespace server_cannon_shatter_process_test
