/*
 * Builds a repeatable set of voxel bodies strung out along a flight path. A main random stream,
 * seeded once, supplies sizes, palettes, poses and motion in a fixed order, while each body fills
 * its cells from a stream of its own. The order of the draws is part of the result: adding,
 * dropping or swapping one on the main stream changes what follows it.
 */
#include "client/shell/debris_bench.hpp"

#include <cmath>

#include "base/hash.hpp"

namespace client::shell {

namespace {

constexpr float TWO_PI = 6.2831855f;

std::uint64_t mix(std::uint64_t z) { return base::splitmix64(z); }

// The state must not be zero, since the shifts would then yield zero for ever; both seeds below
// are therefore made odd with "| 1".
struct XorShift {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // The draw's top 24 bits as a fraction in [0, 1).
    float unit() { return static_cast<float>(next() >> 40) * 5.9604645e-08f; }
};

// Normalised, or `fallback` when the length has no normal positive inverse.
glm::vec3 normalised_or(glm::vec3 v, glm::vec3 fallback) {
    // A zero vector gives an infinite inverse, which isnormal rejects along with NaN.
    const float inv = 1.0f / std::sqrt(glm::dot(v, v));
    if (!std::isnormal(inv) || inv <= 0.0f) return fallback;
    return v * inv;
}

}  // namespace

bool debris_body_moves(std::uint32_t b) {
    // Integer division spreads the moving bodies evenly: 52 * 2 / 128 is 0 and 52 * 3 / 128 is 1,
    // so body 2 is the first to move. Over indices 0 to 127 the quotient steps exactly 52 times.
    return (DEBRIS_MOVING * (b + 1)) / DEBRIS_BODIES != (DEBRIS_MOVING * b) / DEBRIS_BODIES;
}

std::vector<DebrisBody> debris_bodies_along_path(std::uint64_t seed, const FlyPath& path) {
    std::vector<DebrisBody> out;
    out.reserve(DEBRIS_BODIES);
    XorShift main{mix(seed ^ 0xD35A48C71D4FAD6DULL) | 1};
    for (std::uint32_t b = 0; b < DEBRIS_BODIES; ++b) {
        DebrisBody body;
        for (auto& d : body.size) d = static_cast<std::uint8_t>(main.next() % 6 + 3);
        const std::uint64_t colours = main.next() % 3 + 1;
        for (std::uint64_t j = 0; j < colours; ++j) body.palette.push_back(static_cast<std::uint16_t>(main.next() % 20 + 1));
        XorShift cell{mix((std::uint64_t{b} * 0xA24BAED4963EE407ULL) ^ seed) | 1};
        body.cells.resize(std::size_t{body.size[0]} * body.size[1] * body.size[2]);
        for (auto& c : body.cells) c = static_cast<std::uint8_t>(cell.next() % colours + 1);

        const float side = 30.0f * main.unit() - 15.0f;
        const float drop = 12.0f * main.unit() + 8.0f;
        // Three separate statements fix the draw order, which function arguments would leave
        // unspecified.
        const float ax = 2.0f * main.unit() - 1.0f;
        const float ay = 2.0f * main.unit() - 1.0f;
        const float az = 2.0f * main.unit() - 1.0f;
        const glm::vec3 axis = normalised_or(glm::vec3(ax, ay, az), glm::vec3(0.0f, 1.0f, 0.0f));
        const float angle = TWO_PI * main.unit();
        const float half_sin = std::sin(angle / 2.0f);
        body.transform.rotation = glm::vec4(axis * half_sin, std::cos(angle / 2.0f));
        // Drawn for resting bodies too, so that whether a body moves does not shift the draws of
        // the next one.
        const float p0 = 0.5f + 1.5f * main.unit();
        const float p1 = 0.3f + 1.2f * main.unit();
        const float p2 = 0.2f + 0.8f * main.unit();
        const float phase = TWO_PI * main.unit();

        // Bodies lie 9.375 units of path apart, starting at 100; dividing by the speed, which must
        // not be zero, gives the time at that point.
        const float t = (static_cast<float>(b) * 1200.0f * 0.0078125f + 100.0f) / path.speed;
        const PathPose pose = path_point_at(path, t);
        // The horizontal perpendicular of the flight direction. A vertical direction has none, and
        // the zero fallback then leaves out the sideways offset.
        const glm::vec3 sideways = normalised_or(glm::vec3(-pose.direction.z, 0.0f, pose.direction.x), glm::vec3(0.0f));
        body.transform.translation = pose.position + side * sideways - glm::vec3(0.0f, drop, 0.0f);
        body.previous = body.transform;
        body.spin_axis = axis;
        body.id = b + 1;
        if (debris_body_moves(b)) {
            body.moving = 1;
            body.motion = {p0, p1, p2, phase};
        }
        out.push_back(std::move(body));
    }
    return out;
}

}  // namespace client::shell
