#include "renderer/animation/clip.hpp"

#include <algorithm>
#include <cmath>

#include <glm/ext/scalar_constants.hpp>

namespace renderer::animation {
namespace {

glm::vec4 finish(const Curve& c, glm::vec4 v) {
    if (c.property != Property::Rotation) return v;
    const float len = glm::length(v);
    return len > 0.0f ? v / len : glm::vec4(0, 0, 0, 1);
}

glm::vec4 key_value(const Curve& c, std::size_t k) {
    return c.interpolation == Interpolation::CubicSpline ? c.values[k * 3 + 1] : c.values[k];
}

// The half of glm::slerp that does not hang on the time, with its very tests and calls, so the
// other half below gives its bits.
Arc arc_between(const glm::quat& x, const glm::quat& y) {
    Arc arc;
    float cos_theta = glm::dot(x, y);
    if (cos_theta < 0.0f) {
        arc.flip = true;
        cos_theta = -cos_theta;
    }
    if (cos_theta > 1.0f - glm::epsilon<float>()) {
        arc.straight = true;
        return arc;
    }
    arc.angle = std::acos(cos_theta);
    arc.sin_angle = std::sin(arc.angle);
    return arc;
}

glm::quat slerp_on(const Arc& arc, const glm::quat& x, const glm::quat& y, float a) {
    const glm::quat z = arc.flip ? -y : y;
    if (arc.straight) return glm::quat(glm::mix(x.w, z.w, a), glm::mix(x.x, z.x, a), glm::mix(x.y, z.y, a), glm::mix(x.z, z.z, a));
    return (std::sin((1.0f - a) * arc.angle) * x + std::sin(a * arc.angle) * z) / arc.sin_angle;
}

// The curve between keys k and k + 1 at t (which lies between them); `arc` is that pair's, when known.
glm::vec4 between(const Curve& c, std::size_t k, float t, const Arc* arc) {
    const float t0 = c.times[k], t1 = c.times[k + 1];
    const float dt = t1 - t0;
    const float u = dt > 0.0f ? (t - t0) / dt : 0.0f;
    switch (c.interpolation) {
        case Interpolation::Step: return finish(c, c.values[k]);
        case Interpolation::Linear: {
            const glm::vec4 a = c.values[k], b = c.values[k + 1];
            if (c.property == Property::Rotation) {
                const glm::quat q = arc ? slerp_on(*arc, to_quat(a), to_quat(b), u) : glm::slerp(to_quat(a), to_quat(b), u);
                return from_quat(glm::normalize(q));
            }
            return a + (b - a) * u;
        }
        case Interpolation::CubicSpline: {
            // Hermite with the tangents scaled by the key interval.
            const glm::vec4 p0 = c.values[k * 3 + 1], m0 = c.values[k * 3 + 2] * dt;
            const glm::vec4 p1 = c.values[(k + 1) * 3 + 1], m1 = c.values[(k + 1) * 3] * dt;
            const float u2 = u * u, u3 = u2 * u;
            return finish(c, (2 * u3 - 3 * u2 + 1) * p0 + (u3 - 2 * u2 + u) * m0 + (-2 * u3 + 3 * u2) * p1 + (u3 - u2) * m1);
        }
    }
    return finish(c, c.values[k]);
}

glm::vec4 rest_value(const Curve& c) {
    return c.property == Property::Rotation ? glm::vec4(0, 0, 0, 1) : glm::vec4(0.0f);
}

}  // namespace

bool well_formed(const Curve& c) {
    if (c.times.empty()) return false;
    const std::size_t per_key = c.interpolation == Interpolation::CubicSpline ? 3 : 1;
    if (c.values.size() != c.times.size() * per_key) return false;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
        if (!std::isfinite(c.times[i])) return false;
        if (i > 0 && c.times[i] < c.times[i - 1]) return false;
    }
    return true;
}

glm::vec4 sample(const Curve& c, float t) {
    const std::size_t n = c.times.size();
    if (n == 0) return rest_value(c);
    // Written so that a time that is not a number holds the first key too: it would find no key
    // at or before it and read past the last.
    if (n == 1 || !(t > c.times.front())) return finish(c, key_value(c, 0));
    if (t >= c.times.back()) return finish(c, key_value(c, n - 1));
    // The key at or before t.
    const std::size_t k = static_cast<std::size_t>(std::upper_bound(c.times.begin(), c.times.end(), t) - c.times.begin()) - 1;
    return between(c, k, t, nullptr);
}

std::vector<Arc> arcs_of(const Curve& c) {
    std::vector<Arc> arcs;
    if (c.property != Property::Rotation || c.interpolation != Interpolation::Linear || c.values.size() < 2) return arcs;
    arcs.reserve(c.values.size() - 1);
    for (std::size_t k = 0; k + 1 < c.values.size(); ++k) arcs.push_back(arc_between(to_quat(c.values[k]), to_quat(c.values[k + 1])));
    return arcs;
}

glm::vec4 sample(const Curve& c, float t, std::uint32_t& cursor, std::span<const Arc> arcs) {
    const std::size_t n = c.times.size();
    if (n == 0) return rest_value(c);
    if (n == 1 || !(t > c.times.front())) return finish(c, key_value(c, 0));
    if (t >= c.times.back()) return finish(c, key_value(c, n - 1));
    // The last key at or before t, as upper_bound finds it: front < t < back, so the walk stops
    // at key 0 going back and before the last key going on.
    std::size_t k = std::min<std::size_t>(cursor, n - 2);
    if (c.times[k] <= t) {
        while (c.times[k + 1] <= t) ++k;
    } else {
        while (c.times[k] > t) --k;
    }
    cursor = static_cast<std::uint32_t>(k);
    return between(c, k, t, k < arcs.size() ? &arcs[k] : nullptr);
}

}  // namespace renderer::animation
