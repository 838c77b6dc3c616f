#pragma once
// The modes that build their world in the client: the offline world in a window with a free
// camera, and its scripted flythrough, which flies three waypoints offscreen and writes one
// PNG at each once the chunks and far tiles round it are built.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include <glm/glm.hpp>

#include "client/app/entry.hpp"
#include "client/lod/lod_meshing.hpp"
#include "client/singleplayer/local_world.hpp"
#include "engine/app.hpp"
#include "game/cli.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace client::scenes {

// The world render set the program supplies (it sits above this folder's callers), with the
// far tiles built here from the local source.
using WorldRender = std::function<void(engine::App&, const lod::LocalLodSource&)>;

// The chunk generator of a terrain, the world seed as its context.
singleplayer::LocalGenerate terrain_generator(voxel_core::worldgen::WorldgenKind kind);

// The local world with the terrain's generator round the viewer.
void add_local_world_plugins(engine::App& app, std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                             std::int32_t radius);

// ---- the free camera of the offline window: its tuning over the framework's controller
inline constexpr float FREE_WALK_SPEED = 20.0f;  // m/s
inline constexpr float FREE_RUN_SPEED = 60.0f;   // m/s with Shift

// ---- the scripted flythrough
inline constexpr std::size_t FLY_SHOTS = 3;
inline constexpr std::uint32_t FLY_FRAME_LIMIT = 20000;  // updates a waypoint may take to settle
inline constexpr std::uint32_t RELIEF_REFRESH_FRAMES = 20;

struct FlyShot {
    glm::vec3 eye;
    glm::vec3 look;
};
// Three waypoints over the terrain: by the spawn, over the land ahead, and high above it looking down.
std::array<FlyShot, FLY_SHOTS> flythrough_shots(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind);
std::filesystem::path flythrough_capture(const std::filesystem::path& out_dir, std::size_t shot);

// Resource: where the flythrough stands.
struct Flythrough {
    std::array<FlyShot, FLY_SHOTS> shots;
    std::filesystem::path out_dir;
    std::size_t shot = 0;
    std::uint32_t frames = 0;     // updates at this waypoint
    std::uint32_t settled_for = 0;  // updates the world round this waypoint has been built
    bool requested = false;       // the capture of this waypoint is asked for
    engine::Entity camera;
};
// True once the chunks, the far tiles and their meshes round the viewer are all built.
bool local_scene_settled(engine::World& world);
void fly_path(engine::World& world);

int run_offline(const app::RunPlan& plan, const game::cli::ParsedArgs& args, const WorldRender& render);
int run_flythrough(const app::RunPlan& plan, const game::cli::ParsedArgs& args);

}  // namespace client::scenes
