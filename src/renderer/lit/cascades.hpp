#pragma once
// Directional shadow cascades: where each slice of the view frustum begins
// and ends, the light's projection that covers it, and which objects cast
// into it.
#include <array>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "renderer/lit/settings.hpp"

namespace renderer::lit {

struct CascadeBounds {
    float near = 0.0f;
    float far = 0.0f;
};

// The first far bound, then far bounds spaced geometrically to the last;
// each near bound overlaps the previous slice by the overlap proportion.
std::vector<CascadeBounds> cascade_bounds(const CascadeConfig& config);

struct Cascade {
    CascadeBounds bounds;
    glm::mat4 view_projection{1.0f};  // world to the light's clip space, reversed depth
    float texel_size = 0.0f;          // metres per shadow-map texel
    glm::vec3 centre{0.0f};           // light space
    float radius = 0.0f;
    // The slice seen from the light: the convex hull of its corners in the light's x and y,
    // counter-clockwise. Every surface the cascade shades lies over it; fewer than three
    // points: not known, the box alone culls.
    std::array<glm::vec2, 8> footprint{};
    std::uint32_t footprint_size = 0;
};

struct Sphere {
    glm::vec3 centre{0.0f};
    float radius = 0.0f;
};

// Fits each slice in a sphere (steady under camera rotation), snapped to
// whole texels (steady under camera motion). The depth range reaches back
// towards the light to the farthest caster given (in the light's space, see
// to_light_space).
std::vector<Cascade> fit_cascades(const std::vector<CascadeBounds>& bounds, const glm::mat4& camera_world,
                                  float fov_y, float aspect, const glm::vec3& light_direction, std::uint32_t map_size,
                                  const std::vector<Sphere>& light_space_casters);

// The casters whose sphere meets a cascade's box and whose disc, seen from the light, comes
// within a few texels of the slice's footprint (what the normal offset and the filter of a
// shaded point reach); a negative radius marks an object that casts no shadow.
std::vector<std::uint32_t> cascade_casters(const Cascade& cascade, const glm::vec3& light_direction,
                                           const std::vector<Sphere>& casters);

// The same for spheres already in the light's space (to_light_space), so
// several cascades of one light transform the casters once.
std::vector<Sphere> to_light_space(const glm::vec3& light_direction, const std::vector<Sphere>& casters);
std::vector<std::uint32_t> cascade_casters_in_light_space(const Cascade& cascade, const std::vector<Sphere>& casters);

// The light's view: looks along its direction, from the origin.
glm::mat4 light_view(const glm::vec3& light_direction);

// The width in metres of one texel of a map of map_size texels drawn with the cascade's
// view_projection (an orthographic projection, whose first row has length 2 / the slice's
// width); 0 for a degenerate matrix.
float cascade_texel_width(const glm::mat4& view_projection, std::uint32_t map_size);

}  // namespace renderer::lit
