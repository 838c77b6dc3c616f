/*
 * Scores sixteen fixed directions and turns a wish to move into a heading. Obstacles raise the
 * danger of the directions they block, min_value finds the lowest danger, and best_direction
 * chooses among directions close to least_danger, which the caller must set first because nothing
 * here updates it. Detour::steer works apart from the map and keeps its anchor and way between
 * calls. The angle helpers share one convention: yaw 0 faces -z.
 */
#include "life/steer_map.hpp"

#include <cassert>
#include <algorithm>
#include <cmath>

namespace life {

namespace {
constexpr float PI = 3.1415927f;
constexpr float TWO_PI = 6.2831855f;
float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.z * b.z; }
}  // namespace

const std::array<Vec2, 16> STEER_DIRECTIONS = {{
    {0.0f, -1.0f},
    {-0.38268343f, -0.9238795f},
    {-0.70710677f, -0.70710677f},
    {-0.9238795f, -0.38268343f},
    {-1.0f, 0.0f},
    {-0.9238795f, 0.38268343f},
    {-0.70710677f, 0.70710677f},
    {-0.38268343f, 0.9238795f},
    {0.0f, 1.0f},
    {0.38268343f, 0.9238795f},
    {0.70710677f, 0.70710677f},
    {0.9238795f, 0.38268343f},
    {1.0f, 0.0f},
    {0.9238795f, -0.38268343f},
    {0.70710677f, -0.70710677f},
    {0.38268343f, -0.9238795f},
}};

// Tests each direction as a segment, 3 blocks long for danger and 1 for near_danger, at its
// closest point to the obstacle's centre. With radii 0.1 and 0.3 reach is 0.6: an obstacle 2
// straight ahead lies on the long segment but is 1 away from the end of the short one, so only
// danger rises.
void SteerMap::add_obstacle(float own_radius, float x, float z, const SteerObstacle& o, int step) {
    assert(step > 0);
    const float reach = 1.5f * (own_radius + o.radius);
    const Vec2 d{o.x - x, o.z - z};
    if (dot(d, d) > (3.0f + reach) * (3.0f + reach)) return;
    for (int i = 0; i < 16; i += step) {
        const Vec2 v = STEER_DIRECTIONS[static_cast<std::size_t>(i)];
        const float proj = dot(d, v);
        if (proj <= 0.0f) continue;
        const float far = std::min(proj, 3.0f);
        const Vec2 p{far * v.x - d.x, far * v.z - d.z};
        if (dot(p, p) < reach * reach) danger[static_cast<std::size_t>(i)] = std::max(danger[static_cast<std::size_t>(i)], 0.4f);
        const float near = std::min(proj, 1.0f);
        const Vec2 q{near * v.x - d.x, near * v.z - d.z};
        if (dot(q, q) < reach * reach)
            near_danger[static_cast<std::size_t>(i)] = std::max(near_danger[static_cast<std::size_t>(i)], 0.4f);
    }
}

float SteerMap::min_value(const std::array<float, 16>& values, int step) {
    assert(step > 0);
    float m = INF;
    for (int i = 0; i < 16; i += step) {
        const float v = values[static_cast<std::size_t>(i)];
        if (!std::isnan(v) && v < m) m = v;
    }
    return m;
}

std::optional<int> SteerMap::best_direction(int step, Vec2 goal, Vec2 facing) const {
    assert(step > 0);
    // The negated test refuses NaN too, along with the INF of a freshly made map.
    if (!(least_danger < 1.0f)) return std::nullopt;
    const float margin = least_danger + 0.1f;
    std::optional<int> best;
    float best_interest = 0.0f;
    for (int i = 0; i < 16; i += step) {
        const auto k = static_cast<std::size_t>(i);
        if (!(danger[k] <= margin)) continue;
        if (!best || interest[k] > best_interest) {
            best = i;
            best_interest = interest[k];
        }
    }
    if (!best) return std::nullopt;
    if (best_interest > 0.0f) return best;
    std::optional<int> second;
    float best_score = 0.0f;
    for (int i = 0; i < 16; i += step) {
        const auto k = static_cast<std::size_t>(i);
        if (!(danger[k] <= margin)) continue;
        const Vec2 v = STEER_DIRECTIONS[k];
        // Without any positive interest the goal decides; the facing weighs so little that it only
        // settles near ties.
        const float score = dot(goal, v) + 0.001f * dot(facing, v);
        if (!second || score > best_score) {
            second = i;
            best_score = score;
        }
    }
    return second;
}

float turn_toward_angle(float angle, float target, float max_turn) {
    assert(max_turn >= 0.0f);
    // Wraps the difference into [-PI, PI) to take the short way. From 6.2 to 0.1 it is about
    // +0.18, not -6.1; an exact half turn comes out as -PI.
    float diff = std::fmod(target - angle + PI, TWO_PI);
    if (diff < 0.0f) diff += TWO_PI;
    diff -= PI;
    diff = std::clamp(diff, -max_turn, max_turn);
    float r = std::fmod(angle + diff, TWO_PI);
    if (r < 0.0f) r += TWO_PI;
    return r;
}

float heading_of(Vec2 v) {
    float h = std::atan2(-v.x, -v.z);
    h = std::fmod(h, TWO_PI);
    if (h < 0.0f) h += TWO_PI;
    return h;
}

Vec2 forward_of(float yaw) { return Vec2{-std::sin(yaw), -std::cos(yaw)}; }

Vec2 normalise(Vec2 v) {
    const float inv = 1.0f / std::sqrt(dot(v, v));
    if (!std::isfinite(inv) || inv <= 0.0f) return {};
    return Vec2{v.x * inv, v.z * inv};
}

Vec2 Detour::steer(Vec2 p, Vec2 w, std::uint64_t tick) {
    const float inv = 1.0f / std::sqrt(dot(w, w));
    if (!std::isfinite(inv) || !(inv > 0.0f)) {
        anchor.reset();
        way.reset();
        return w;
    }
    const Vec2 n{w.x * inv, w.z * inv};
    if (anchor) {
        const Vec2 d{p.x - anchor->at.x, p.z - anchor->at.z};
        if (!(dot(d, d) < 1.0f)) anchor = Anchor{p, tick};
    } else {
        anchor = Anchor{p, tick};
    }
    // 0.70710677 is the cosine of 45 degrees, measured against the wish the detour was made for
    // and not against the detour itself.
    if (way && !(tick < way->until && dot(n, way->made_for) >= 0.70710677f)) way.reset();
    const std::uint64_t still = tick >= anchor->tick ? tick - anchor->tick : 0;
    // Restarting the anchor below gives the new detour its own 384 ticks. If the creature still
    // has not moved a block by then, the opposite detour replaces this one before its 1280 ticks
    // are over.
    if (still >= STUCK_TICKS) {
        const float a = side == 0 ? 2.0943952f : -2.0943952f;
        side ^= 1;
        const float c = std::cos(a), s = std::sin(a);
        way = Way{Vec2{n.x * c - n.z * s, n.x * s + n.z * c}, n, tick + DETOUR_TICKS};
        anchor = Anchor{p, tick};
        return way->direction;
    }
    return way ? way->direction : w;
}

}  // namespace life
