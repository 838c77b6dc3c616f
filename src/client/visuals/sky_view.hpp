#pragma once
// How much sky light the player looks at: a fan of 25 short rays from the
// camera along its view, five refreshed a frame, each ending at the last open
// cell before a solid one or 32 blocks out.
#include <array>
#include <cstdint>
#include <functional>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/world.hpp"
#include "voxel_core/chunk.hpp"

namespace client::visuals {

inline constexpr std::size_t VIEW_RAYS = 25;
inline constexpr float VIEW_RAY_REACH = 32.0f;
inline constexpr std::array<float, 5> VIEW_RAY_AZIMUTHS{-40.0f, -20.0f, 0.0f, 20.0f, 40.0f};
inline constexpr std::array<float, 5> VIEW_RAY_ELEVATIONS{-24.0f, -12.0f, 0.0f, 12.0f, 24.0f};

// Resource.
struct ViewSky {
    std::uint64_t cursor = 0;
    std::array<std::uint8_t, VIEW_RAYS> levels{};
};

// The direction of ray i for a camera of this rotation.
glm::vec3 view_ray_direction(const glm::quat& camera, std::size_t i);

using SolidFn = std::function<bool(const glm::ivec3&)>;
// The cell a ray from `from` along `dir` ends in.
glm::ivec3 view_ray_end(const glm::vec3& from, const glm::vec3& dir, const SolidFn& solid);

using LevelFn = std::function<std::uint8_t(const glm::ivec3&)>;
// Casts `rays` rays from the cursor on, writing their levels and moving the cursor.
void cast_view_rays(ViewSky& sky, const glm::vec3& position, const glm::quat& rotation, std::size_t rays,
                    const SolidFn& solid, const LevelFn& level);

// Resource, inserted by the client's sky light: the sky level (0..15) of a world cell, a solid
// one taking the light of its open neighbours. Without it nothing reads sky light at a cell.
struct SkyLevelAt {
    std::function<std::uint8_t(engine::World&, voxel_core::BlockPos)> level;
};

// Frame system: the next rays of the fan from the one game camera through the mirror (all 25
// under InstantSky, else 5); nothing without the mirror, the sky levels or exactly one camera.
void update_view_sky(engine::World& world);

// The meter's `look` from the brightest level the fan reached.
float view_look(const ViewSky& sky);

// Whether the view rays are cast in this world (the mirror, the sky levels and exactly one game
// camera are there); where they are not, the fan's levels measure nothing.
bool view_rays_cast(engine::World& world);

}  // namespace client::visuals
