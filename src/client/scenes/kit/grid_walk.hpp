#pragma once
// The cell walk every scene check casts its rays with: a voxel grid walk from an origin along a
// direction, asking the caller's cell test at each cell it enters. The harness's walk through the
// mirrored chunks and the checks' walks through a fixture's known geometry share it, so they step,
// break ties and measure distances alike. It allocates nothing.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <glm/glm.hpp>

#include "base/numeric.hpp"

namespace client::scenes::kit {

struct RayHit {
    bool hit = false;
    glm::ivec3 cell{0};
    glm::ivec3 normal{0};   // previous cell minus the hit cell; zeros when the
                            // start cell is solid
    float distance = 0.0f;  // where the ray entered the hit cell, along the unit direction
};

// Walks the cells from `origin` along `direction` (any length) while the next boundary lies within
// `max_distance`; `solid(glm::ivec3)` decides each cell, the start cell first. Ties go x before y
// before z. A zero or non-finite direction, origin or distance is no hit.
// floor saturated to 32 bits, as a saturating cast of std::floor gives it, without the library call.
inline std::int32_t floor_cell(float v) {
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return base::saturating_cast<std::int32_t>(std::floor(v));
    const auto i = static_cast<std::int32_t>(v);
    return i - static_cast<std::int32_t>(v < static_cast<float>(i));
}

// Where a cell walk starts: the unit direction and, per axis, the start cell, its step, the
// distance to its next boundary and between boundaries. None for a zero or non-finite direction,
// origin or distance.
struct WalkStart {
    glm::vec3 d;
    glm::ivec3 cell, step;
    glm::vec3 next, delta;
};

// Always inlined: out of line, the call and the copy of its result made the char walk 3 % dearer.
[[gnu::always_inline]] inline std::optional<WalkStart> start_walk(glm::vec3 origin, glm::vec3 direction, float max_distance) {
    const float len2 = glm::dot(direction, direction);
    const float len = std::sqrt(len2);
    if (!(len2 > 0.0f) || !std::isfinite(len) || !std::isfinite(origin.x) || !std::isfinite(origin.y) ||
        !std::isfinite(origin.z) || !std::isfinite(max_distance))
        return std::nullopt;
    WalkStart w;
    w.d = direction / len;
    constexpr float INF = std::numeric_limits<float>::infinity();
    for (int a = 0; a < 3; ++a) {
        w.cell[a] = floor_cell(origin[a]);
        if (w.d[a] > 0.0f) {
            w.step[a] = 1;
            w.next[a] = (static_cast<float>(w.cell[a]) + 1.0f - origin[a]) / w.d[a];
        } else if (w.d[a] < 0.0f) {
            w.step[a] = -1;
            w.next[a] = (origin[a] - static_cast<float>(w.cell[a])) / -w.d[a];
        } else {
            w.step[a] = 0;
            w.next[a] = INF;
        }
        w.delta[a] = w.d[a] != 0.0f ? 1.0f / std::fabs(w.d[a]) : INF;
    }
    return w;
}

template <class SolidTest>
RayHit walk_cells(glm::vec3 origin, glm::vec3 direction, float max_distance, SolidTest&& solid) {
    const auto start = start_walk(origin, direction, max_distance);
    if (!start) return {};
    glm::ivec3 cell = start->cell;
    const glm::ivec3 step = start->step;
    glm::vec3 next = start->next;
    const glm::vec3 delta = start->delta;
    glm::ivec3 previous = cell;
    bool moved = false;
    float entered = 0.0f;
    for (;;) {
        int axis = 0;
        if (next.z < next.x && next.z < next.y)
            axis = 2;
        else if (next.x > next.y)
            axis = 1;
        const float t = next[axis];
        if (solid(cell)) return {true, cell, moved ? previous - cell : glm::ivec3(0), entered};
        previous = cell;
        if (max_distance < t) return {};
        cell[axis] += step[axis];
        next[axis] += delta[axis];
        entered = t;
        moved = true;
    }
}

}  // namespace client::scenes::kit
