#pragma once
// Debris in water: every simulation tick each debris body is sampled at eight
// points, and its persistent external force becomes the buoyancy of its
// submerged share plus a drag toward the water's current, capped at twice its
// weight. Bodies of cells lighter than their water read as floating.
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/app.hpp"
#include "sim/physics_world.hpp"

namespace server::fluids {
struct FluidSim;
}
namespace server::world {
class World;
}

namespace server::debris {

inline constexpr float WATER_DENSITY = 1000.0f;
inline constexpr std::size_t BUOYANCY_BATCH = 128;

struct PointForce {
    sim::Vec3 force;
    sim::Vec3 at;
};

struct BuoyancySample {
    float current_x = 0.0f, current_z = 0.0f;
    sim::Vec3 point;
    float fraction = 0.0f;
};

struct BuoyancyRecord {
    std::optional<std::array<PointForce, 8>> forces;
    sim::BodyHandle body;
    sim::Vec3 box_min, box_max;
    float volume = 0.0f;
    bool ball = false;
    bool floating = false;
    bool active = false;
};

// The system's own lists, kept from tick to tick.
struct BuoyancyScratch {
    std::vector<BuoyancyRecord> records;
    std::vector<std::uint32_t> order;
    std::vector<sim::BodyHandle> handles;
};

// The water a sample point sees, in the column of p over a slab of height `slab`.
BuoyancySample sample_water(const world::World& world, const fluids::FluidSim* fluid, sim::Vec3 p, float slab);

std::array<PointForce, 8> buoyancy_point_forces(const sim::PhysicsWorld& physics, sim::BodyHandle body, float volume,
                                                float g, const std::array<BuoyancySample, 8>& samples);

void sample_buoyancy_batch(std::span<BuoyancyRecord> batch, const world::World& world, const fluids::FluidSim* fluid,
                           const sim::PhysicsWorld& physics, float g);

void buoyancy_system(engine::World& world);

struct BuoyancyPlugin {
    std::string_view name() const { return "server::physics::buoyancy::BuoyancyPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::debris
