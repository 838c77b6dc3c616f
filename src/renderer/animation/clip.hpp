#pragma once
// Keyframed clips: curves of a node's translation, rotation or scale, sampled
// with step, linear or cubic-spline interpolation.
#include <cstdint>
#include <span>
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

// The curve at time t, held at its first and last keys outside them (and at its first for a time
// that is not a number). Rotations come out normalised (linear rotations are spherical).
glm::vec4 sample(const Curve& curve, float t);

// What a spherical step from one rotation key to the next needs that does not hang on the time:
// the arc's angle and its sine, whether the next key is taken with the other sign (the short way
// round), and whether the keys lie so close that the step is a straight blend.
struct Arc {
    float angle = 0.0f;
    float sin_angle = 0.0f;
    bool flip = false;
    bool straight = false;
};

// One arc a pair of neighbouring keys for a linear rotation curve; none for any other curve.
std::vector<Arc> arcs_of(const Curve& curve);

// sample() for a clip played frame after frame: the key search starts from `cursor` (the key at or
// before the time asked last, kept by the caller) and moves it, and a linear rotation takes its
// arcs from `arcs` (those of arcs_of) instead of working them out again. Gives sample()'s bits.
glm::vec4 sample(const Curve& curve, float t, std::uint32_t& cursor, std::span<const Arc> arcs);

// False when the curve's keys and values do not fit together (count, order, finite times).
bool well_formed(const Curve& curve);

inline glm::quat to_quat(glm::vec4 v) { return glm::quat(v.w, v.x, v.y, v.z); }
inline glm::vec4 from_quat(glm::quat q) { return {q.x, q.y, q.z, q.w}; }

}  // namespace renderer::animation
