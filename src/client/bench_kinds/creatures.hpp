#pragma once
// The creature benchmark's herds, played as a server would send them: a plan of groups of six
// deer and a lone fox drawn from the seed, and for any tick each creature's pose and act on its
// 60-s day (graze, walk, run, walk, rest) around a circle of its own.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace client::bench_kinds {

inline constexpr std::uint32_t CREATURE_BENCH_FIRST_TICK = 992;  // one second before time 0
inline constexpr std::uint32_t CREATURE_BENCH_ZERO_TICK = 1024;
inline constexpr std::uint32_t CREATURE_BENCH_TICK_STEP = 4;
inline constexpr double CREATURE_BENCH_TICK_HZ = 32.0;
inline constexpr std::uint64_t CREATURE_POSE_CONSTANT = 0x4010200000000000ULL;  // height 65, bit 62

struct BenchCreature {
    float centre_x = 0.0f, centre_z = 0.0f;
    float offset_x = 0.0f, offset_z = 0.0f;
    float phase = 0.0f;  // seconds into its day at time 0, [0, 60)
    float sign = 1.0f;   // the way round its circle
    std::uint16_t kind = 0;  // species row: 0 red deer, 1 red fox
    std::uint8_t flag = 0;   // 1 for the sixth member of a group
    friend bool operator==(const BenchCreature&, const BenchCreature&) = default;
};

struct CreaturePoseAct {
    std::uint64_t pose = 0;
    std::uint8_t act = 0;  // 0 idle, 1 graze, 2 rest
    friend bool operator==(const CreaturePoseAct&, const CreaturePoseAct&) = default;
};

std::vector<BenchCreature> creature_bench_plan(std::uint64_t seed, std::uint16_t count);
// Walk and run speed in blocks per second.
CreaturePoseAct creature_bench_pose(const BenchCreature& c, float walk, float run, std::uint32_t tick);
// The pose word of a ground position (height 65) and heading in radians.
std::uint64_t creature_pose_word(float x, float z, float heading);
// The position of a pose word.
std::pair<float, float> creature_pose_xz(std::uint64_t pose);
// Every creature's pose and act at one tick, in plan order (species speeds from the table).
void creature_bench_poses(std::span<const BenchCreature> plan, std::uint32_t tick, std::vector<CreaturePoseAct>& out);

// The server tick a frame has reached: the clock's target, raised to 32 ticks a second past
// tick 1024 at elapsed time 0.
double creature_bench_target(double clock_target, double elapsed_s);
// The ticks a frame emits, every 4th from next_tick up to the target; next_tick moves past them.
std::vector<std::uint32_t> creature_bench_due_ticks(std::uint32_t& next_tick, double target);

}  // namespace client::bench_kinds
