// The pool series' frame schedule: every shot's own frame drawn, the last one too.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "client/scene_harness/light_steps.hpp"

namespace {

using namespace client::scene_harness;

// Each settled frame as the scene app runs it: the series' step first, then the draw decision.
// Returns the shots taken on a frame that nothing drew.
std::vector<std::uint32_t> undrawn_shots(PoolShots shots, const std::vector<bool>& settled) {
    std::vector<std::uint32_t> out;
    std::uint32_t c = 0;
    for (const bool s : settled) {
        c = s ? c + 1 : 0;
        const auto shot = pool_shot_due(shots, c);
        if (shot && !pool_series_draws(shots, c)) out.push_back(*shot);
    }
    return out;
}

TEST(LightSteps, EveryPoolShotIsTakenOnAFrameThatIsDrawn) {
    const std::vector<bool> steady(60, true);
    std::vector<bool> broken(60, true);
    broken[20] = false;  // a settle loss after shot 11 (settled frame 19)
    struct Case {
        const char* what;
        std::uint32_t last;
        std::vector<bool> settled;
    } cases[] = {
        {"the cave's 32 shots", 31, steady},
        {"the debris scene's one shot", 0, steady},
        {"32 shots across a settle loss", 31, broken},
    };
    for (const Case& c : cases) EXPECT_EQ(undrawn_shots(PoolShots{0, 0, c.last, {}}, c.settled), std::vector<std::uint32_t>{}) << c.what;

    struct Frame {
        std::uint32_t next, last, c;
        bool drawn;
    } frames[] = {
        {0, 31, 3, false}, {0, 31, 4, true},    // four frames led in before shot 0 at 8
        {32, 31, 39, true}, {32, 31, 40, false},  // the last shot's own frame, then nothing
        {1, 0, 8, true},   {1, 0, 9, false},
        {12, 31, 5, false}, {12, 31, 16, true},   // after a settle loss: led in again to shot 12 at 20
    };
    for (const Frame& f : frames)
        EXPECT_EQ(pool_series_draws(PoolShots{f.c, f.next, f.last, {}}, f.c), f.drawn) << f.next << " " << f.last << " " << f.c;
}

}  // namespace
