#include "renderer/lit/sky_tables.hpp"

#include <algorithm>
#include <cmath>

namespace renderer::lit {
namespace {

constexpr double PI = 3.14159265358979323846;
// A sixteenth of a cell for what moves across a table; a 256th for what scales its values.
constexpr double CELL_SHARE = 1.0 / 16.0;
constexpr double SCALE_SHARE = 1.0 / 256.0;

double angle_between(const glm::dvec3& a, const glm::dvec3& b) {
    return std::atan2(glm::length(glm::cross(a, b)), glm::dot(a, b));
}

glm::dmat4 world_to_atmosphere(const Atmosphere& a) { return glm::inverse(glm::dmat4(a.transform)); }

glm::dvec3 to_atmosphere(const glm::dmat4& to_local, const glm::dvec3& world_dir) {
    return glm::normalize(glm::dmat3(to_local) * world_dir);
}

double held_radius(const Atmosphere& a, double r) {
    return std::clamp(r, double(a.bottom_radius) + 1.0, double(a.top_radius) - 1.0);
}

// The angle between the sky-view table's rows at the horizon seen from radius r: its rows crowd
// towards the horizon (elevation 2π·s·|s| at s = v − ½), and the planet's edge lies below it.
double horizon_row_pitch(const Atmosphere& a, double r) {
    const double rows = SKY_VIEW_SIZE[1];
    const double dip = std::acos(std::clamp(double(a.bottom_radius) / r, -1.0, 1.0));
    const double s = std::max(std::sqrt(dip / (2.0 * PI)), 0.5 / rows);
    return 4.0 * PI * s / rows;
}

// The thinnest of the medium's layers: the distance over which a term's density changes by its own.
double thinnest_layer(const Atmosphere& a) {
    double thinnest = double(a.top_radius) - double(a.bottom_radius);
    for (std::size_t i = 0; i < std::min<std::size_t>(a.medium.size(), 3); ++i) {
        const MediumTerm& m = a.medium[i];
        if (m.scattering == glm::vec3(0.0f) && m.absorption == glm::vec3(0.0f)) continue;
        thinnest = std::min(thinnest, double(std::max(m.scale, 1.0f)));
    }
    return thinnest;
}

}  // namespace

SkyInputs sky_inputs(const Atmosphere& atmosphere, std::span<const DirectionalLight> lights, std::size_t max_lights,
                     const glm::vec3& eye) {
    SkyInputs in;
    in.medium = atmosphere;
    in.medium.transform = glm::mat4(1.0f);
    const glm::dmat4 to_local = world_to_atmosphere(atmosphere);
    for (std::size_t i = 0; i < std::min(lights.size(), max_lights); ++i) {
        const DirectionalLight& d = lights[i];
        in.lights.push_back({to_atmosphere(to_local, -glm::normalize(glm::dvec3(d.direction))),
                             glm::dvec3(d.color * d.illuminance)});
    }
    const glm::dvec3 o = glm::dvec3(to_local * glm::dvec4(glm::dvec3(eye), 1.0)) + glm::dvec3(0.0, atmosphere.bottom_radius, 0.0);
    const double r = glm::length(o);
    in.radius = held_radius(atmosphere, r);
    in.up = r > 0.0 ? o / r : glm::dvec3(0.0, 1.0, 0.0);
    return in;
}

FroxelRays froxel_rays(const Atmosphere& atmosphere, const Projection& projection, const glm::quat& rotation) {
    const glm::dmat4 inverse_projection = glm::inverse(glm::dmat4(projection_matrix(projection)));
    const glm::dmat4 to_local = world_to_atmosphere(atmosphere);
    const glm::dmat3 turn = glm::mat3_cast(glm::dquat(rotation));
    const double first = 0.5 / AERIAL_SIZE, last = 1.0 - first;
    const glm::dvec2 cells[5] = {{first, first}, {last, first}, {first, last}, {last, last}, {0.5, 0.5}};
    FroxelRays rays;
    for (std::size_t i = 0; i < rays.size(); ++i) {
        const glm::dvec2 ndc = cells[i] * 2.0 - 1.0;
        // Reversed depth: 0 is the far plane, 1 the near.
        const glm::dvec4 far = inverse_projection * glm::dvec4(ndc, 0.0, 1.0);
        const glm::dvec4 near = inverse_projection * glm::dvec4(ndc, 1.0, 1.0);
        const glm::dvec3 view_dir = glm::normalize(glm::dvec3(far) / far.w - glm::dvec3(near) / near.w);
        rays[i] = to_atmosphere(to_local, turn * view_dir);
    }
    return rays;
}

double climb_tolerance(const Atmosphere& atmosphere, double radius) {
    // The planet's edge in the table, at the dip acos(R / r), moves by a sixteenth of a row...
    const double R = atmosphere.bottom_radius;
    const double dip_per_metre = R / (radius * std::sqrt(std::max(radius * radius - R * R, 1.0)));
    const double edge = CELL_SHARE * horizon_row_pitch(atmosphere, radius) / dip_per_metre;
    // ...and the air at the eye thins by a 256th of its own.
    return std::min(edge, SCALE_SHARE * thinnest_layer(atmosphere));
}

double tilt_tolerance(const Atmosphere& atmosphere, double radius) {
    // The table's frame turns with the eye's up: its horizon tilts by as much.
    return CELL_SHARE * horizon_row_pitch(atmosphere, radius);
}

double light_turn_tolerance(const Atmosphere& atmosphere, double radius, const glm::dvec3& up, const glm::dvec3& light) {
    // The light's pattern on the sky moves with it across the table's columns...
    const double column = 2.0 * PI / SKY_VIEW_SIZE[0];
    // ...and its path through the air moves across the transmittance table's columns, which
    // crowd towards the horizon where the sunset's colours change fastest.
    const double r = radius, R = atmosphere.bottom_radius, top = atmosphere.top_radius;
    const double mu = std::clamp(glm::dot(up, light), -1.0, 1.0);
    const double rho = std::sqrt(std::max(r * r - R * R, 0.0));
    const double h = std::sqrt(std::max(top * top - R * R, 0.0));
    const double span = std::max(rho + h - (top - r), 1e-3);
    const double root = std::sqrt(std::max(r * r * (mu * mu - 1.0) + top * top, 1e-9));
    const double u_per_mu = std::abs(-r + r * r * mu / root) / span;
    const double mu_per_column = 1.0 / (TRANSMITTANCE_SIZE[0] * std::max(u_per_mu, 1e-12));
    const double sine = std::sqrt(std::max(1.0 - mu * mu, 0.0));
    const double transmittance_column = sine > 0.0 ? mu_per_column / sine : column;
    return CELL_SHARE * std::min(column, transmittance_column);
}

bool sky_table_stale(const SkyInputs& built, const SkyInputs& now) {
    if (!(built.medium == now.medium) || built.lights.size() != now.lights.size()) return true;
    const Atmosphere& a = built.medium;
    // NaN inputs fail every comparison below and so always rebuild.
    if (!(std::abs(now.radius - built.radius) <= climb_tolerance(a, built.radius))) return true;
    if (!(angle_between(built.up, now.up) <= tilt_tolerance(a, built.radius))) return true;
    for (std::size_t i = 0; i < built.lights.size(); ++i) {
        const SkyLight& was = built.lights[i];
        const SkyLight& is = now.lights[i];
        if (!(angle_between(was.direction, is.direction) <= light_turn_tolerance(a, built.radius, built.up, was.direction)))
            return true;
        for (int c = 0; c < 3; ++c)
            if (!(std::abs(is.color[c] - was.color[c]) <= LIGHT_COLOR_TOLERANCE * std::max(std::abs(was.color[c]), std::abs(is.color[c]))))
                return true;
    }
    return false;
}

double froxel_turn_tolerance(const FroxelRays& built) {
    // The cells' spacing across the screen: the corner cells lie AERIAL_SIZE - 1 cells apart.
    const double apart = AERIAL_SIZE - 1.0;
    return CELL_SHARE * std::min(angle_between(built[0], built[1]), angle_between(built[0], built[2])) / apart;
}

bool froxels_stale(const FroxelRays& built, const FroxelRays& now) {
    const double tolerance = froxel_turn_tolerance(built);
    for (std::size_t i = 0; i < built.size(); ++i)
        if (!(angle_between(built[i], now[i]) <= tolerance)) return true;
    return false;
}

}  // namespace renderer::lit
