#include "renderer/animation/clip.hpp"

#include <algorithm>
#include <cmath>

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
    if (n == 0) return c.property == Property::Rotation ? glm::vec4(0, 0, 0, 1) : glm::vec4(0.0f);
    if (n == 1 || t <= c.times.front()) return finish(c, key_value(c, 0));
    if (t >= c.times.back()) return finish(c, key_value(c, n - 1));
    // The key at or before t.
    const std::size_t k = static_cast<std::size_t>(std::upper_bound(c.times.begin(), c.times.end(), t) - c.times.begin()) - 1;
    const float t0 = c.times[k], t1 = c.times[k + 1];
    const float dt = t1 - t0;
    const float u = dt > 0.0f ? (t - t0) / dt : 0.0f;
    switch (c.interpolation) {
        case Interpolation::Step: return finish(c, c.values[k]);
        case Interpolation::Linear: {
            const glm::vec4 a = c.values[k], b = c.values[k + 1];
            if (c.property == Property::Rotation) return from_quat(glm::normalize(glm::slerp(to_quat(a), to_quat(b), u)));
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

}  // namespace renderer::animation
