#pragma once
// When a camera's sky-view table and aerial volume must be made again. Both are made from the
// lights, the medium and the eye, in the atmosphere's own space; each input may drift by a
// sixteenth of the table cell it moves across before the tables are made again. A lookup
// interpolates between neighbouring cells, so such a drift changes what it reads by at most a
// sixteenth of the step between them. What scales the tables' values (a light's colour, the
// air's density at the eye) may change by a 256th. Either keeps the picture within a level of
// the 8-bit one drawn from fresh tables; an eighth of a row already moves the horizon's edge
// by two levels.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "renderer/camera.hpp"
#include "renderer/lit/settings.hpp"

namespace renderer::lit {

inline constexpr std::uint32_t TRANSMITTANCE_SIZE[2] = {256, 128};
inline constexpr std::uint32_t MULTISCATTER_SIZE = 32;
inline constexpr std::uint32_t SKY_VIEW_SIZE[2] = {400, 200};
inline constexpr std::uint32_t AERIAL_SIZE = 32;

struct SkyLight {
    glm::dvec3 direction{0.0, 1.0, 0.0};  // towards the light, unit
    glm::dvec3 color{0.0};                // rgb·lux
};

struct SkyInputs {
    Atmosphere medium;  // the atmosphere but its placement, which the fields below carry
    std::vector<SkyLight> lights;
    double radius = 0.0;  // the eye from the planet's centre, held inside the shell as the tables hold it
    glm::dvec3 up{0.0, 1.0, 0.0};
};

// The aerial volume's rays through its four corner cells and its centre, in atmosphere space.
using FroxelRays = std::array<glm::dvec3, 5>;

// The lights the tables read: the first `max_lights`.
SkyInputs sky_inputs(const Atmosphere& atmosphere, std::span<const DirectionalLight> lights, std::size_t max_lights,
                     const glm::vec3& eye);
FroxelRays froxel_rays(const Atmosphere& atmosphere, const Projection& projection, const glm::quat& rotation);

// How far the eye may climb from `radius` and tilt from its up, and a light may turn from
// `light`, before the sky-view table must be made again (metres, radians).
double climb_tolerance(const Atmosphere& atmosphere, double radius);
double tilt_tolerance(const Atmosphere& atmosphere, double radius);
double light_turn_tolerance(const Atmosphere& atmosphere, double radius, const glm::dvec3& up, const glm::dvec3& light);
// How far a light's rgb·lux may change, relative to its own, per channel.
inline constexpr double LIGHT_COLOR_TOLERANCE = 1.0 / 256.0;

bool sky_table_stale(const SkyInputs& built, const SkyInputs& now);
// How far the view may turn from `built` (radians): a sixteenth of its cells' spacing.
double froxel_turn_tolerance(const FroxelRays& built);
// Whether a turn or a zoom of the view since the volume was made moved a cell's ray too far.
bool froxels_stale(const FroxelRays& built, const FroxelRays& now);

}  // namespace renderer::lit
