#pragma once
// Context steering over sixteen horizontal directions: a danger, a near danger and an interest
// per direction, other bodies marked as obstacles, and the safest interesting direction chosen.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace life {

struct Vec2 {
    float x = 0;
    float z = 0;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Entry i faces yaw i * pi / 8: (-sin, -cos).
extern const std::array<Vec2, 16> STEER_DIRECTIONS;

struct SteerObstacle {
    float x = 0;
    float z = 0;
    float radius = 0;
};

struct SteerMap {
    static constexpr float INF = std::numeric_limits<float>::infinity();
    std::array<float, 16> danger{INF, INF, INF, INF, INF, INF, INF, INF, INF, INF, INF, INF, INF, INF, INF, INF};
    std::array<float, 16> near_danger{};
    std::array<float, 16> interest{};
    float least_danger = INF;

    void add_obstacle(float own_radius, float x, float z, const SteerObstacle& o, int step);
    static float min_value(const std::array<float, 16>& values, int step);
    std::optional<int> best_direction(int step, Vec2 goal, Vec2 facing) const;
};

// The stuck watch: a creature that wants to go somewhere but has not moved a block away for
// STUCK_TICKS goes 120 degrees off its wish for up to DETOUR_TICKS, to the other side the next
// time, and gives the detour up early when its wish turns more than 45 degrees away.
struct Detour {
    static constexpr std::uint64_t STUCK_TICKS = 384;
    static constexpr std::uint64_t DETOUR_TICKS = 1280;
    struct Anchor {
        Vec2 at;
        std::uint64_t tick = 0;
        friend bool operator==(const Anchor&, const Anchor&) = default;
    };
    struct Way {
        Vec2 direction;
        Vec2 made_for;
        std::uint64_t until = 0;
        friend bool operator==(const Way&, const Way&) = default;
    };
    std::uint8_t side = 0;  // 0: the next detour turns +120 degrees, 1: -120
    std::optional<Anchor> anchor;
    std::optional<Way> way;

    // The direction to travel this steering tick, from position p and wish w.
    Vec2 steer(Vec2 p, Vec2 w, std::uint64_t tick);
    friend bool operator==(const Detour&, const Detour&) = default;
};

// The new heading in [0, 2pi), at most `max_turn` from `angle` toward `target`.
float turn_toward_angle(float angle, float target, float max_turn);
// atan2(-x, -z) in [0, 2pi): the yaw that faces along v.
float heading_of(Vec2 v);
Vec2 forward_of(float yaw);
// v / |v|, or zero when that is not finite.
Vec2 normalise(Vec2 v);
// The length of (x, z) as std::hypot gives it (squares summed in double, then one root), but
// inline: the creature steps ask for many.
inline float length_of(float x, float z) {
    if (!std::isfinite(x) || !std::isfinite(z)) return std::hypot(x, z);
    return static_cast<float>(std::sqrt(double{x} * double{x} + double{z} * double{z}));
}

}  // namespace life
