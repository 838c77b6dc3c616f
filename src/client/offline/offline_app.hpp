#pragma once
// The modes that build their world in the client, with no server and no network: the offline
// window over a generated fixture world with a free camera, the admin panel, the UI, far terrain
// and sound, and its scripted flythrough, which flies the benchmarks' circle offscreen and
// writes a still at each of three points of the path once the world round it is built.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "client/app/entry.hpp"
#include "client/app/graphics.hpp"
#include "client/lod/lod_meshing.hpp"
#include "engine/app.hpp"
#include "game/cli.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace client::offline {

// The world render set the program supplies (it sits above this folder's callers), with the
// far tiles built here from the local source when there are any.
using WorldRender = std::function<void(engine::App&, const std::optional<lod::LocalLodSource>&)>;

// ---- the free camera of the offline window: its tuning over the framework's controller
inline constexpr float FREE_WALK_SPEED = 20.0f;  // m/s
inline constexpr float FREE_RUN_SPEED = 60.0f;   // m/s with Shift
inline constexpr float SPAWN_LIFT_M = 40.0f;     // the camera's start above the spawn

// The offline window's title: generator kind, seed and preset.
std::string offline_title(voxel_core::worldgen::WorldgenKind kind, std::uint64_t seed, std::string_view preset);

// The far tiles of a fixture's world: none when the horizon is 0, far terrain is switched off
// or the fixture has no far generator.
std::optional<lod::LocalLodSource> fixture_lod_kind(std::uint8_t fixture_kind, std::uint64_t seed,
                                                    const app::GraphicsChoice& graphics);

// The local world of the fixture round the viewer.
void add_local_world_plugins(engine::App& app, std::uint64_t seed, const visuals::GraphicsSettings& graphics,
                             std::uint8_t fixture_kind);

// The option resources of both offline modes, read again from the command line the start-up
// has checked: the fire test switches, the comparison parts and the light watch's settings
// always, the cloud style always and the fixed cloud cover when given. A refusal ends the
// program as the start-up's would.
void insert_offline_options(engine::App& app, const game::cli::ParsedArgs& args);

// The two modes' apps as built, before they run, and their runs with the exit code.
std::unique_ptr<engine::App> build_offline_app(const app::RunPlan& plan, const game::cli::ParsedArgs& args,
                                               const WorldRender& render);
std::unique_ptr<engine::App> build_flythrough_app(const app::RunPlan& plan, const game::cli::ParsedArgs& args);
int run_offline(const app::RunPlan& plan, const game::cli::ParsedArgs& args, const WorldRender& render);
int run_flythrough(const app::RunPlan& plan, const game::cli::ParsedArgs& args);

}  // namespace client::offline
