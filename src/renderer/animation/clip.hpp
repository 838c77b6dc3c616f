#pragma once
// Keyframed clips: curves of a node's translation, rotation or scale, sampled
// with step, linear or cubic-spline interpolation.
#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace renderer::animation {

enum class Interpolation : std::uint8_t { Step, Linear, CubicSpline };
enum class Property : std::uint8_t { Translation, Rotation, Scale };

// Values are (x, y, z, w) for rotations and (x, y, z, 0) otherwise. A cubic spline keeps three
// values a key: in-tangent, value, out-tangent.
struct Curve {
    std::uint32_t node = 0;  // the document's node the curve moves
    Property property = Property::Translation;
    Interpolation interpolation = Interpolation::Linear;
    std::vector<float> times;  // ascending
    std::vector<glm::vec4> values;
};

struct Clip {
    std::string name;
    float duration = 0.0f;  // the last key time of all curves
    std::vector<Curve> curves;
};

// The curve at time t, held at its first and last keys outside them. Rotations come out
// normalised (linear rotations are spherical).
glm::vec4 sample(const Curve& curve, float t);

// False when the curve's keys and values do not fit together (count, order, finite times).
bool well_formed(const Curve& curve);

inline glm::quat to_quat(glm::vec4 v) { return glm::quat(v.w, v.x, v.y, v.z); }
inline glm::vec4 from_quat(glm::quat q) { return {q.x, q.y, q.z, q.w}; }

}  // namespace renderer::animation
