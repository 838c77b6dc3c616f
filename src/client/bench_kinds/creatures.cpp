/*
 * Draws a herd plan from a seed and evaluates any creature at any tick in closed form, without
 * stepping through earlier ticks. Poses travel as packed 64-bit words, from which the position can
 * be read back to the nearest 1/32 block. The only progress kept between frames is the caller's
 * next_tick, which creature_bench_due_ticks moves forward.
 */
#include "client/bench_kinds/creatures.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/hash.hpp"
#include "engine/fatal.hpp"
#include "life/creature_table.hpp"

namespace client::bench_kinds {
namespace {

// The top 53 bits fit a double exactly, so the result is in [0, 1).
double unit(std::uint64_t x) { return static_cast<double>(base::splitmix64(x) >> 11) * 0x1.0p-53; }

// The nearest integer, halves away from zero, clamped to 0..max: for v >= 0 that is the
// truncation of v + 0.5 (v comes from a float, so the addition is exact).
std::uint64_t quantise(double v, double max) {
    // Written as a negation so that NaN also returns 0 instead of reaching the integer cast.
    if (!(v > 0.0)) return 0;
    return static_cast<std::uint64_t>(std::min(v, max) + 0.5);
}

// The last float of a 60-s day, where rounding would otherwise start the next one.
constexpr float DAY_END = 59.999996f;

}  // namespace

std::vector<BenchCreature> creature_bench_plan(std::uint64_t seed, std::uint16_t count) {
    const std::uint64_t s = base::splitmix64(seed);
    std::vector<BenchCreature> plan;
    plan.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Seven creatures make a group: members 0 to 4 stand on a ring of radius 3.5, 5 is the
        // flagged deer at its middle and 6 the fox. Index 12 is group 1, member 5. A count that is
        // no multiple of 7 leaves the last group partial.
        const std::uint64_t g = i / 7;
        const std::uint32_t m = i % 7;
        BenchCreature c;
        if (m < 5) {
            const double a = 2.0 * std::numbers::pi * m / 5.0;
            c.offset_x = static_cast<float>(3.5 * std::cos(a));
            c.offset_z = static_cast<float>(3.5 * std::sin(a));
        }
        // The six deer of a group share one key and so the same centre, phase and sign; bit 32
        // gives the fox draws of its own.
        const std::uint64_t key = (((m == 6 ? 1ULL : 0ULL) << 32) + g) ^ s;
        const std::uint64_t base_draw = base::splitmix64(key);
        const auto draw = [&](std::uint64_t j) { return unit(base_draw ^ (j << 32)); };
        // The square root spreads centres evenly over the disc's area instead of crowding them at
        // the middle.
        const double radius = 86.5 * std::sqrt(draw(0));
        const double angle = 2.0 * std::numbers::pi * draw(1);
        c.centre_x = static_cast<float>(radius * std::cos(angle));
        c.centre_z = static_cast<float>(radius * std::sin(angle));
        c.phase = static_cast<float>(60.0 * draw(2));
        if (c.phase >= 60.0f) c.phase = DAY_END;
        c.sign = draw(3) < 0.5 ? 1.0f : -1.0f;
        c.kind = m == 6 ? life::SPECIES_RED_FOX : life::SPECIES_RED_DEER;
        c.flag = m == 5 ? 1 : 0;
        plan.push_back(c);
    }
    return plan;
}

std::uint64_t creature_pose_word(float x, float z, float heading) {
    // Shifts -16384 to 0 and counts in 1/32 blocks, clamped to 20 bits: x = 0.5 gives 16384.5 * 32
    // = 524304.
    const std::uint64_t qx = quantise((static_cast<double>(x) + 16384.0) * 32.0, 1048575.0);
    const std::uint64_t qz = quantise((static_cast<double>(z) + 16384.0) * 32.0, 1048575.0);
    const double turns = static_cast<double>(heading) / (2.0 * std::numbers::pi) * 256.0;
    // A heading just under a full turn rounds to 256, which the mask wraps to 0.
    const std::uint64_t h = quantise(turns, 256.0) & 0xFF;
    // x takes bits 0 to 19, z bits 20 to 39 and the heading bits 54 to 61; the constant's set bits
    // lie outside all three.
    return CREATURE_POSE_CONSTANT | qx | qz << 20 | h << 54;
}

std::pair<float, float> creature_pose_xz(std::uint64_t pose) {
    const auto qx = static_cast<double>(pose & 0xFFFFF);
    const auto qz = static_cast<double>((pose >> 20) & 0xFFFFF);
    return {static_cast<float>(qx / 32.0 - 16384.0), static_cast<float>(qz / 32.0 - 16384.0)};
}

CreaturePoseAct creature_bench_pose(const BenchCreature& c, float a, float b, std::uint32_t tick) {
    // The subtraction is done in signed 64 bits, so ticks before the zero tick give negative
    // seconds: 992 is -1 s.
    const float t = c.phase + static_cast<float>(static_cast<std::int64_t>(tick) - CREATURE_BENCH_ZERO_TICK) / 32.0f;
    const float cycle = std::floor(t / 60.0f);
    const float h = std::clamp(t - 60.0f * cycle, 0.0f, DAY_END);
    const std::uint8_t act = h < 20.0f ? 1 : h < 45.0f ? 0 : 2;
    // Distance walked so far, as full days plus the finished parts of this one: a day holds 22 s
    // at speed a and 3 s at b. At h = 40 the day's share is 12a + 3b + 5a. From h = 45 it equals a
    // full day, so the position does not jump when cycle goes up.
    const float d = cycle * (22.0f * a + 3.0f * b) + a * std::clamp(h - 20.0f, 0.0f, 12.0f) +
                    b * std::clamp(h - 32.0f, 0.0f, 3.0f) + a * std::clamp(h - 35.0f, 0.0f, 10.0f);
    // The circle has radius 10, so arc length over 10 is the angle.
    const float theta = d * c.sign / 10.0f;
    const float cos_t = std::cos(theta);
    const float sin_t = std::sin(theta);
    const float x = c.centre_x + c.offset_x + 10.0f * cos_t;
    const float z = c.centre_z + c.offset_z + 10.0f * sin_t;
    // atan2(sign sin θ, -sign cos θ) is π - θ walking one way and -θ the other; the closed form
    // halves the cost of a pose (the library's atan2f is most of it).
    const double turn = 2.0 * std::numbers::pi;
    double angle = c.sign > 0.0f ? std::numbers::pi - static_cast<double>(theta) : -static_cast<double>(theta);
    angle -= turn * std::floor(angle / turn);
    // Wrapping a tiny negative angle can round to exactly one turn, which becomes 0.
    const float heading = angle < turn ? static_cast<float>(angle) : 0.0f;
    return {creature_pose_word(x, z, heading), act};
}

void creature_bench_poses(std::span<const BenchCreature> plan, std::uint32_t tick, std::vector<CreaturePoseAct>& out) {
    const life::Species* deer = life::species_at(life::SPECIES_RED_DEER);
    const life::Species* fox = life::species_at(life::SPECIES_RED_FOX);
    if (!deer || !fox || deer->gaits.size() < 2 || fox->gaits.size() < 2)
        engine::fatal("the bench's kinds are rows of KINDS");
    out.clear();
    for (const BenchCreature& c : plan) {
        // Without this check any other kind would be given the deer's speeds below.
        if (c.kind > life::SPECIES_RED_FOX) engine::fatal("the bench's kinds are rows of KINDS");
        const life::Species& s = c.kind == life::SPECIES_RED_FOX ? *fox : *deer;
        out.push_back(creature_bench_pose(c, s.gaits[0].speed, s.gaits[1].speed, tick));
    }
}

double creature_bench_target(double clock_target, double elapsed_s) {
    return std::max(clock_target, static_cast<double>(CREATURE_BENCH_ZERO_TICK) + CREATURE_BENCH_TICK_HZ * elapsed_s);
}

std::vector<std::uint32_t> creature_bench_due_ticks(std::uint32_t& next_tick, double target) {
    std::vector<std::uint32_t> due;
    // From 992 a target of 1000 yields 992, 996 and 1000 and leaves 1004. The second test stops
    // before next_tick would wrap, which could keep the loop running without end.
    while (target >= static_cast<double>(next_tick) && next_tick <= UINT32_MAX - CREATURE_BENCH_TICK_STEP) {
        due.push_back(next_tick);
        next_tick += CREATURE_BENCH_TICK_STEP;
    }
    return due;
}

}  // namespace client::bench_kinds
