#include "client/scene_harness/scene_app.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "client/app/capture_target.hpp"
#include "client/capture/render_plugin.hpp"
#include "client/clouds/cover.hpp"
#include "client/clouds/plugin.hpp"
#include "client/clouds/shadow.hpp"
#include "client/hud/inspect.hpp"
#include "client/scene_harness/fonts_scene.hpp"
#include "client/foliage/foliage.hpp"
#include "client/light/world_light.hpp"
#include "client/fx/fragments/fragments.hpp"
#include "client/fx/fx_plugin.hpp"
#include "client/fx/marks/marks.hpp"
#include "client/fire/haze.hpp"
#include "client/scene_harness/blast_scene.hpp"
#include "client/scene_harness/cloud_flight.hpp"
#include "client/scene_harness/cloud_motion.hpp"
#include "client/scene_harness/cloud_pipeline_trace.hpp"
#include "client/scene_harness/cloud_shadow_check.hpp"
#include "client/scene_harness/cloud_scenes.hpp"
#include "client/scene_harness/fire_char_look.hpp"
#include "client/scene_harness/fire_scene.hpp"
#include "client/scene_harness/fire_sequences.hpp"
#include "client/scene_harness/hud_panels.hpp"
#include "client/scene_harness/hybrid_objects.hpp"
#include "client/scene_harness/light_scene.hpp"
#include "client/scene_harness/light_blades.hpp"
#include "client/scene_harness/light_glow.hpp"
#include "client/scene_harness/light_page_slot.hpp"
#include "client/scene_harness/light_steps.hpp"
#include "client/scene_harness/looks_scene.hpp"
#include "client/scene_harness/marks_checks.hpp"
#include "client/scene_harness/outline_frames.hpp"
#include "client/scene_harness/players_fixture.hpp"
#include "client/scene_harness/relief_probe.hpp"
#include "client/scene_harness/scene_clock.hpp"
#include "client/scene_harness/shafts_checks.hpp"
#include "client/scene_harness/stone_checks.hpp"
#include "client/remote_players/remote_players.hpp"
#include "client/scene_harness/widget_gallery.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/icons.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/looks.hpp"
#include "client/ui/upkeep.hpp"
#include "platform/atomic_write.hpp"
#include "platform/env.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "ui_toolkit/style/style.hpp"
#include "client/app/exit.hpp"
#include "client/capture/capture_plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/lod/lod_meshing.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/scene_harness/capture_files.hpp"
#include "client/scene_harness/setups.hpp"
#include "client/scene_harness/ui_layout.hpp"
#include "client/scene_harness/ui_scenes.hpp"
#include "client/scene_harness/water_checks.hpp"
#include "client/shell/shell_plugin.hpp"
#include "client/singleplayer/local_world.hpp"
#include "client/sky/material_light.hpp"
#include "client/sky/moon_off.hpp"
#include "client/sky/night_plugin.hpp"
#include "client/sky/shafts.hpp"
#include "client/sky/skirt.hpp"
#include "client/sky/skirt_composite.hpp"
#include "client/ui/fonts.hpp"
#include "client/visuals/light_setup.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "client/wind/wind.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/fire_fixtures.hpp"
#include "voxel_core/worldgen/fixtures.hpp"
#include "voxel_core/worldgen/light_fixtures.hpp"

namespace client::scene_harness {
namespace {

namespace fs = std::filesystem;
using engine::World;

constexpr std::string_view LOG = "client::scenes::app";
constexpr float CAMERA_NEAR = 0.1f;
constexpr float FAR_MARGIN_M = 1024.0f;
constexpr std::uint32_t DRAWN_SETTLE_FRAMES = 4;
constexpr double SEQUENCE_FRAME_ALLOWANCE_S = 1.0;
constexpr double RELIEF_FRAME_ALLOWANCE_S = 5.0;

// Resource: the scene camera's entity. It streams the world from the start but draws only the
// last settled frames before the capture (all of them that temporal anti-aliasing gathers):
// llvmpipe takes most of a second for a frame, and 60 drawn frames would not fit the run's
// 60 s. The pan draws the same lead before its static shot too, and stops between the two.
struct SceneViewer {
    engine::Entity entity;
    app::ImageHandle image;
    float far = 0.0f;
    std::uint32_t lead = 0;  // settled frames drawn before the capture
    bool drawing = false;
    bool pan = false;
    bool probe = false;  // the bloom probe's shots are drawn too
    bool sequence = false;  // records frames from SEQUENCE_FIRST_COUNTER on
    bool warm = false;      // the char scene's warm shot is drawn too
    bool steps = false;     // a light scene's stepped series is drawn too
    bool shafts = false;    // the shafts-off shot is drawn too
};

void start_drawing(World& w) {
    SceneViewer& v = w.resource_mut<SceneViewer>();
    if (v.drawing || !w.is_alive(v.entity)) return;
    render::SceneCamera camera;
    camera.image = v.image;
    camera.projection = renderer::Perspective{SCENE_FOV_Y, 1.0f, CAMERA_NEAR, v.far};
    w.insert(v.entity, camera);
    w.insert(v.entity, render::LitView{});
    v.drawing = true;
}

void stop_drawing(World& w) {
    SceneViewer& v = w.resource_mut<SceneViewer>();
    if (!v.drawing || !w.is_alive(v.entity)) return;
    w.remove<render::SceneCamera>(v.entity);
    w.remove<render::LitView>(v.entity);
    v.drawing = false;
}

// Resource of the UI scenes: the screen is built once the fonts and icons are, and the layout
// is dumped once, on the first frame after the capture was asked for.
struct UiSceneState {
    bool built = false;
    bool dumped = false;
};

// The UI scene's screen under a full-screen root, once its fonts and icons exist.
void build_ui_screen(World& w) {
    UiSceneState& state = w.resource_mut<UiSceneState>();
    if (state.built || !w.has_resource<ui::FontsReady>() || !w.has_resource<ui::IconSet>()) return;
    state.built = true;
    engine::Commands c = w.commands();
    ui_toolkit::Node full;
    full.position_type = ui_toolkit::PositionType::Absolute;
    full.width = ui_toolkit::Val::percent(100);
    full.height = ui_toolkit::Val::percent(100);
    const engine::Entity root = ui::spawn_node({c, engine::Entity::none()}, full);
    c.entity(root).insert(ui_toolkit::BackgroundColor{ui::swatch::K});
    build_widget_gallery(c, w.resource<ui::UiFonts>(), w.resource<ui::IconSet>(), root);
}

void add_ui_scene(engine::App& app, const SceneRow& row, const SceneCapture& capture) {
    app.insert_resource(capture::OffscreenUi{});
    app.insert_resource(ui_toolkit::UiViewport{{static_cast<float>(capture.width), static_cast<float>(capture.height)}});
    app.insert_resource(ui_toolkit::UiScale{ui_scale_for_height(capture.height)});
    app.insert_resource(UiSceneState{});
    if (row.name == "ui-kit") {
        app.add_systems(engine::Update, engine::system("client::scenes::ui::build_ui_screen", build_ui_screen));
    } else {
        add_ui_fixture(app, row.name);
    }
}

// Keys in ascending order at every level.
base::json::Value sorted_json(base::json::Value v) {
    if (auto* obj = v.as_object()) {
        for (auto& [key, value] : *obj) value = sorted_json(std::move(value));
        std::sort(obj->begin(), obj->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    } else if (auto* arr = v.as_array()) {
        for (auto& value : *arr) value = sorted_json(std::move(value));
    }
    return v;
}

std::string span_text(engine::Duration d) {
    const double ns = static_cast<double>(d.count());
    if (ns >= 1e9) return fmt::format("{:.1f}s", ns / 1e9);
    if (ns >= 1e6) return fmt::format("{:.1f}ms", ns / 1e6);
    if (ns >= 1e3) return fmt::format("{:.1f}\u00b5s", ns / 1e3);
    return fmt::format("{}ns", d.count());
}

// Measures the UI against the scene's reference layout, writes the report beside the
// capture and gives the first issue, if any.
std::optional<std::string> dump_ui_layout(World& w, const SceneRun& run) {
    const auto expected = expected_ui_layout(run.row->name);
    if (!expected) return std::nullopt;
    const auto anchors = anchor_specs(*expected);
    const ui::LayoutReport report =
        ui::audit_layout(w, anchors, static_cast<float>(run.width), static_cast<float>(run.height));
    fs::path file = run.capture_path;
    file.replace_extension("layout.json");
    const std::string text = base::json::to_json_text(sorted_json(ui::layout_report_json(report)));
    if (const base::Status written = platform::atomic_write(file, text, platform::Durability::Fast); !written) {
        engine::log::error(LOG, "scene {}: cannot write {}: {}", run.row->name, file.string(), written.error().message);
    }
    auto issue = ui_layout_issues(report);
    if (!issue) {
        const auto* spent = w.get_resource<ui::UiFrameTime>();
        engine::log::info(LOG, "scene {}: layout ok: {} anchors, {} nodes, ui span {}, {}", run.row->name, anchors.size(),
                          report.nodes, spent ? span_text(spent->ui) : std::string("unmeasured"), file.string());
    }
    return issue;
}

}  // namespace

// The client state the settle test reads, as this app holds it.
SettleInputs gather_settle_inputs(World& w) {
    SettleInputs in;
    if (const auto* idle = w.get_resource<singleplayer::LocalWorldIdle>()) in.local_world_done = idle->idle;
    in.world = w.get_resource<game::mirror::ClientWorld>();
    if (const auto* chunks = w.get_resource<render::ChunkMeshing>()) {
        in.chunk_meshing = {chunks->jobs.size(), chunks->dirty.size()};
        in.chunk_meshes_unready = chunks->pending_chunk_meshes() != 0;
    }
    if (const auto* local = w.get_resource<lod::LocalLod>()) {
        in.far_tiles = FarTileState{local->planned ? 1u : 0u, local->queue.size(), local->tasks.size(), local->prune_due};
    }
    if (const auto* far = w.get_resource<lod::LodMeshing>()) in.lod_meshing = LodMeshingCounts{far->tasks.size(), 0, far->want.size()};
    if (const auto* frame = w.get_resource<engine::FrameCount>()) in.frame = frame->value;
    if (const auto* models = w.get_resource<remote_players::PlayerModels>()) in.player_models = ModelCounts{models->expected, models->ready};
    if (const auto* models = w.get_resource<HybridModels>()) in.hybrid_models_ready = models->ready;
    // An inspected block's card is drawn once its support answer is in.
    if (const auto* inspect = w.get_resource<hud::inspect::Inspect>())
        in.inspect = InspectState{inspect->target.present ? 1u : 0u, static_cast<std::uint16_t>(inspect->status)};
    return in;
}

namespace {

// Whether the scene's world is settled about the camera this frame, fonts loaded.
bool scene_settled(World& w) {
    const SceneRun& run = w.resource<SceneRun>();
    return w.has_resource<ui::FontsReady>() && !settle_wait_reason(gather_settle_inputs(w), run.camera.translation);
}

// The marks scene presses its fixed marks into the ground once every cell under them is loaded
// (a mark laid on a missing cell would be dropped by the first chunk event), and holds the marks'
// clock so that none fades before the capture however long the settling takes.
void add_marks_scene(engine::App& app) {
    app.add_plugin(fx::MarksPlugin{32});
    app.add_systems(engine::Update, engine::system("client::scenes::app::marks_probe", [done = false](World& w) mutable {
        if (done) return;
        const auto& world = w.resource<game::mirror::ClientWorld>();
        const std::vector<MarkSpot> spots = marks_fixture();
        for (const MarkSpot& s : spots)
            if (world.block_at({s.cell.x, s.cell.y, s.cell.z}) != std::optional<std::uint16_t>(s.block)) return;
        fx::Marks& marks = w.resource_mut<fx::Marks>();
        if (marks.entities.size() != marks.size()) return;
        for (const MarkSpot& s : spots) {
            fx::Mark m;
            m.x = s.x;
            m.z = s.z;
            m.ground = {s.cell.x, s.cell.y, s.cell.z};
            m.angle = s.yaw;
            m.ground_id = s.block;
            m.kind = s.kind;
            m.surface = s.surface;
            marks.put(m);
        }
        marks.paused = true;
        done = true;
    }).before("client::fx::advance_mark_clock"));
}

void log_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) engine::log::info(LOG, "{}", line);
}

template <std::uint8_t K, std::uint8_t V = 0>
singleplayer::LocalChunk fixture_fill(std::uint64_t seed, voxel_core::ChunkPos pos) {
    if constexpr (K <= 8) {
        const auto terrain = voxel_core::worldgen::terrain_fixture(K, seed);
        // One layer of each column brings the column's tops.
        return singleplayer::local_chunk_of(
            voxel_core::worldgen::generate_chunk_with_water(terrain->second, terrain->first, pos, pos.y == 0, nullptr), pos);
    } else if constexpr (K == voxel_core::worldgen::FIXTURE_LAKE) {
        // The basin's still water goes as the cells' fluid levels, the way a server sends water held in cells.
        voxel_core::worldgen::FixtureChunk made = voxel_core::worldgen::lake_fixture_chunk(seed, pos);
        return {std::move(made.chunk), std::move(made.levels), std::nullopt, std::nullopt};
    } else if constexpr (K == voxel_core::worldgen::FIXTURE_LIGHT_WORLDS) {
        voxel_core::worldgen::FixtureChunk made = voxel_core::worldgen::light_world_chunk(V, seed, pos);
        return {std::move(made.chunk), std::move(made.levels), std::nullopt, std::nullopt};
    } else if constexpr (K == voxel_core::worldgen::FIXTURE_FIRE_WORLDS) {
        return {voxel_core::worldgen::fire_world_chunk(V, seed, pos), std::nullopt, std::nullopt, std::nullopt};
    } else {
        return {std::move(*voxel_core::worldgen::hand_built_fixture_chunk(K, seed, pos)), std::nullopt, std::nullopt,
                std::nullopt};
    }
}

// The checkerboard platform on the flat world; its generated side parts go as the flat world's do.
singleplayer::LocalChunk hybrid_objects_fill(std::uint64_t seed, voxel_core::ChunkPos pos) {
    return singleplayer::local_chunk_of(voxel_core::worldgen::hybrid_objects_chunk(seed, pos), pos);
}

// The filler of a kind's variant, none past its last.
template <std::uint8_t K, std::uint8_t... V>
singleplayer::LocalGenerate variant_filler(std::uint8_t variant, std::integer_sequence<std::uint8_t, V...>) {
    constexpr singleplayer::LocalGenerate FILLS[] = {fixture_fill<K, V>...};
    return variant < sizeof...(V) ? FILLS[variant] : nullptr;
}

}  // namespace

singleplayer::LocalGenerate fixture_filler(WorldFixture f) {
    switch (f.kind) {
        case 0: return fixture_fill<0>;
        case 1: return fixture_fill<1>;
        case 2: return fixture_fill<2>;
        case 3: return fixture_fill<3>;
        case 4: return fixture_fill<4>;
        case 5: return fixture_fill<5>;
        case 6: return fixture_fill<6>;
        case 7: return fixture_fill<7>;
        case 8: return fixture_fill<8>;
        case 9: return fixture_fill<9>;
        case 10: return fixture_fill<10>;
        case 11: return fixture_fill<11>;
        case 12: return fixture_fill<12>;
        case 13: return fixture_fill<13>;
        case 14: return fixture_fill<14>;
        case 15: return variant_filler<15>(f.variant, std::make_integer_sequence<std::uint8_t, 5>{});
        case 16: return fixture_fill<16>;
        case 17: return variant_filler<17>(f.variant, std::make_integer_sequence<std::uint8_t, 6>{});
        default: return nullptr;
    }
}

singleplayer::LocalGenerate scene_filler(const SceneRow& row) {
    // The object platform is its own world, whatever fixture the row names.
    if (row.name == "hybrid-objects") return hybrid_objects_fill;
    return fixture_filler(row.fixture);
}

fs::path scene_capture_path(const fs::path& out_dir, std::string_view scene) {
    return out_dir / (std::string(scene) + ".png");
}

visuals::CameraVisuals scene_camera_visuals(const visuals::GraphicsSettings& g) {
    visuals::CameraVisuals lens = visuals::visuals_settings_from(g).visuals;
    lens.projection = renderer::Perspective{SCENE_FOV_Y, 1.0f, CAMERA_NEAR, static_cast<float>(g.horizon_m) + FAR_MARGIN_M};
    // No bloom yet: the scenes' lines were measured without it. The game's 0.15 mixes in a blur
    // whose low levels weigh most, so the fires' and glowing blocks' exposed light (many times
    // their display white) reaches far: the day smoke takes the flames' orange, the fire columns
    // and the ash grow tinted, the dirt takes the grass's green, the scorch lightens and the unlit
    // night field brightens past its bloom-off view's 0.9, which leaves its block-light levels unjudged.
    lens.bloom_intensity = 0.0f;
    return lens;
}

std::uint8_t scene_point_lights(std::string_view scene, const visuals::GraphicsSettings& g) {
    if (scene != "fire-night-seq") return g.point_lights;
    return std::max(g.point_lights, visuals::preset_record(visuals::FixedPreset::High).point_lights);
}

SceneRun scene_run_for(const SceneRow& row, std::uint64_t seed, const visuals::GraphicsSettings& g,
                       const SceneCapture& capture) {
    SceneRun run;
    run.capture_path = capture.path;
    run.camera = scene_camera(row, seed);
    run.row = &row;
    run.width = capture.width;
    run.height = capture.height;
    const bool high = g.name == "high" || g.name == "raster-high";
    run.stone_flags = {static_cast<std::uint8_t>(g.bloom), static_cast<std::uint8_t>(g.taa),
                       static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(g.g1 <= 1.0f / 3.0f)};
    run.stone_distance = scene_far_distance(g.view_radius, g.horizon_m);
    run.settle_frames = scene_settle_frames(row.name, g.taa);
    // A recorded sequence draws each of its frames, up to a second apiece on a software renderer.
    if (const FireSceneRecord* fire = fire_scene_for(row.name); fire && fire->advance != 0)
        run.settle_limit_s += static_cast<double>(SEQUENCE_FRAMES) * SEQUENCE_FRAME_ALLOWANCE_S;
    // So do the flicker scene's stepped frames and a pool series.
    if (row.name == "light-night-flicker") run.settle_limit_s += static_cast<double>(GLOW_FRAMES) * SEQUENCE_FRAME_ALLOWANCE_S;
    if (const std::uint32_t shots = pool_series_length(row.name, g.name))
        run.settle_limit_s += static_cast<double>(shots + POOL_SHOT_OFFSET) * SEQUENCE_FRAME_ALLOWANCE_S;
    // So does a cloud motion sequence, and the frames it settles again after it.
    // So do the shafts scenes from the off shot's lead on, up to two seconds a frame with the shafts' march.
    if (shafts_off_shot_planned(row.name, g.name))
        run.settle_limit_s += static_cast<double>(SHAFTS_OFF_SHOT_AHEAD + DRAWN_SETTLE_FRAMES + TAA_SETTLE_FRAMES) * 2.0;
    if (is_cloud_motion_scene(row.name))
        run.settle_limit_s += static_cast<double>(MOTION_FRAMES + MOTION_RESETTLE_FRAMES) * SEQUENCE_FRAME_ALLOWANCE_S;
    // So does a cloud flight, and the scene's settling again after it.
    if (const auto view = cloud_view_of(row.name); view && view->kind == CloudViewKind::Flight)
        run.settle_limit_s += static_cast<double>(FLIGHT_LAST_FRAME + run.settle_frames) * SEQUENCE_FRAME_ALLOWANCE_S;
    // So do the relief probe's reference shot and the capture, each with its lead: with temporal
    // anti-aliasing the two leads join into 72 drawn frames, some 4.7 s apiece at 1280 x 720 on
    // four loaded cores.
    if (is_relief_scene(row.name))
        run.settle_limit_s += 2.0 * static_cast<double>(DRAWN_SETTLE_FRAMES + (g.taa ? TAA_SETTLE_FRAMES : 0u)) * RELIEF_FRAME_ALLOWANCE_S;
    run.horizon_m = g.horizon_m;
    return run;
}

std::expected<std::unique_ptr<engine::App>, std::string> build_scene_app(const SceneRow& row, std::uint64_t seed,
                                                                         const visuals::GraphicsSettings& graphics,
                                                                         const SceneCapture& capture,
                                                                         std::unique_ptr<engine::App> window) {
    const singleplayer::LocalGenerate fill = scene_filler(row);
    if (!fill) return std::unexpected(fmt::format("scene {}: the {} world is not built yet", row.name, fixture_name(row.fixture)));
    const bool ui_scene = is_ui_scene(row.name);
    if (ui_scene && row.name != "ui-kit" && !has_ui_fixture(row.name)) {
        return std::unexpected(fmt::format("scene {}: its set-up is not built yet", row.name));
    }
    // The cloud scenes' cameras stand where the CPU cloud field puts them, found before anything is built.
    const std::optional<CloudSetup> cloud = cloud_setup_for(row.name);
    std::optional<CloudPeak> peak;
    std::optional<CameraTransform> cloud_camera;
    if (cloud) {
        auto placed = cloud_scene_camera(row, seed, *cloud, &peak);
        if (!placed) return std::unexpected(placed.error());
        cloud_camera = *placed;
    }

    capture::ensure_out_dir(capture.path);
    const bool windowed = window != nullptr;
    auto [app, target] = capture::offscreen_app(std::move(window), capture.width, capture.height);
    // The interface scale is the scene's, as offscreen: the window's height does not refit it.
    if (windowed) (void)app->world().remove_resource<ui::UiWindowSize>();
    app->add_plugin(app::ExitNowPlugin{true});
    // Game time moves by one fixed step a frame, however long the frame took to draw.
    app->world().resource_mut<engine::FixedTime>().set_timestep(engine::Duration(SCENE_STEP_NS));
    app->insert_resource(engine::TimeUpdatePolicy::OneFixedStep);

    visuals::GraphicsSettings g = graphics;
    if (row.name == "seams" || row.name == "ui-hud-stress" || row.name == "overview") g.foliage_m = 0.0f;

    app->add_plugin(render::LitScenePlugin{});
    app->add_plugin(visuals::SunMapSizePlugin{g});
    // The point-light pool takes its size from the preset, as in the game: the high row's four
    // lights sway with the flames they stand for; none in the raster rows. The night fire's
    // sequence judges the swaying shadow of its log, which only a point light throws, so it
    // keeps the high row's pool under every preset (--disable pointlights still clears it).
    app->insert_resource(visuals::PointLightPoolSize{scene_point_lights(row.name, g)});
    light::add_lit_terrain_plugins(*app);
    app->insert_resource(visuals::block_texels_for(g));
    // The stars and the moon of the night sky, faded out by day as in the game.
    app->add_plugin(sky::StarsPlugin{g.horizon_m});
    // The horizon skirt and, for a camera over its least height, its composite of the haze
    // over the open background below the horizon, as the game draws them.
    app->add_plugin(sky::SkirtPlugin{g.view_radius});
    app->add_plugin(sky::SkirtCompositePlugin{});
    // With `--moon off` or a cloud setting without it the moon goes from the first frame.
    sky::add_moon_removal(*app);
    // The terrain's haze, ground light and the water column the camera stands in, as in the game.
    app->add_plugin(sky::SunMaterialLightPlugin{g.view_radius, g.horizon_m});
    app->add_plugin(singleplayer::LocalWorldPlugin{fill, seed, static_cast<std::int32_t>(g.view_radius)});
    app->add_plugin(foliage::FoliagePlugin{g.foliage_m});
    app->add_plugin(shell::UiPlugin{});
    if (ui_scene) add_ui_scene(*app, row, capture);
    if (row.name == "hud") {
        // The HUD over the world, drawn like a UI scene's but judged by its panels, not a layout.
        app->insert_resource(capture::OffscreenUi{});
        app->insert_resource(ui_toolkit::UiViewport{{static_cast<float>(capture.width), static_cast<float>(capture.height)}});
        app->insert_resource(ui_toolkit::UiScale{ui_scale_for_height(capture.height)});
        add_hud_scene_fixture(*app);
    }
    if (row.name == "players") app->add_plugin(PlayersFixture{false});
    if (row.name == "hybrid-objects") {
        if (auto placed = add_hybrid_objects_scene(*app); !placed) return std::unexpected(placed.error());
    }
    if (row.name == "marks") add_marks_scene(*app);
    if (row.name == "stone-wall") {
        // The wall whose front faces the stone crops judge, written over the flat ground as it arrives.
        app->insert_resource(stone_wall_cells());
        app->add_systems(engine::Update, engine::system("client::scenes::stone_wall::block_list_system", block_list_system));
    }
    if (row.name == "blast") {
        app->add_plugin(fx::FxPlugin{});
        app->add_systems(engine::Update, engine::system("client::scenes::blast::blast_fragments_prerun", BlastFragmentsPrerun{seed}));
    }
    build_looks_scene(*app, row.name);
    build_outline_scene(*app, row.name);
    add_fire_scene(*app, row, g, scene_settled);
    // A fire record steps the light clock itself, a light world's stands still; every other scene
    // steps it from the settle count.
    if (fire_scene_for(row.name) == nullptr && row.fixture.kind != FIXTURE_LIGHT) add_scene_clock(*app);
    if (row.name == "fonts") {
        app->insert_resource(capture::OffscreenUi{});
        app->insert_resource(ui_toolkit::UiViewport{{static_cast<float>(capture.width), static_cast<float>(capture.height)}});
        app->add_systems(engine::Update, engine::system("client::scenes::app::fonts_scene_step", [done = false](World& w) mutable {
            if (done || !w.has_resource<ui::FontsReady>()) return;
            done = true;
            fonts_scene_step(w);
        }));
    }
    if (const auto terrain = voxel_core::worldgen::terrain_fixture(row.fixture.kind, seed); terrain && g.horizon_m != 0) {
        app->add_plugin(lod::LodPlugin{lod::LocalLodSource{g.horizon_m, g.view_radius, terrain->second,
                                                           static_cast<std::uint8_t>(terrain->first)}});
    }
    // The overlook scenes' relief map, at the preset's side, and its probe.
    add_relief_probe(*app, row.name, g.g25, g.taa, scene_settled);
    app->insert_resource(visuals::SunAngles{row.sun_azimuth_deg, row.sun_elevation_deg});
    app->insert_resource(HarnessRun{});
    app->insert_resource(wind::Wind{1000.0, 0x5eedc10du, glm::vec3(-5.0891013f, 0.0f, 3.8881826f), false});
    if (cloud) {
        add_cloud_scene(*app, row, *cloud, peak);
        if (row.name == "cloud-shadow") add_cloud_shadow_scene(*app);
    } else if (row.name == "clouds") {
        // The clouds of the default wind's seed under their live cover, judged by their look alone.
        app->add_plugin(clouds::CloudsPlugin{});
    }
    SceneRun run = scene_run_for(row, seed, g, capture);
    if (cloud_camera) run.camera = *cloud_camera;
    app->insert_resource(std::move(run));

    add_light_scene(*app, row, scene_settled);
    add_light_steps(*app, row, g.name, scene_settled);
    add_shafts_scene(*app, row.name, g.name, g.shafts, capture.path);
    std::uint32_t drawn = DRAWN_SETTLE_FRAMES + (g.taa ? TAA_SETTLE_FRAMES : 0u);
    // The clouds' shadow map on the scene's lights is computed an eighth a drawn frame: the
    // whole of it is drawn by the capture's frame.
    if (cloud || row.name == "clouds") drawn = std::max(drawn, clouds::SHADOW_SLICES);
    app->insert_resource(
        SceneViewer{{}, target.image, static_cast<float>(g.horizon_m) + FAR_MARGIN_M, drawn, false, row.name == "pan",
                    app->world().has_resource<BloomProbe>(),
                    app->world().has_resource<SequenceSteps>(),
                    app->world().has_resource<FireClockSteps>() && app->world().resource<FireClockSteps>().record->clock_mode == 1,
                    app->world().has_resource<GlowSteps>() || app->world().has_resource<PoolShots>() ||
                        app->world().has_resource<BladeProbe>()});
    app->world().resource_mut<SceneViewer>().shafts = app->world().has_resource<sky::ShaftsHeld>();
    // The scene camera carries the game camera's settings for the preset: its anti-aliasing
    // (temporal, else SMAA), environment map, bloom and contact shadows draw, and the checks read them.
    app->add_systems(engine::Startup, engine::system("client::scenes::app::scene_camera_spawn", [lens = scene_camera_visuals(g), g](World& w) {
        const SceneRun& run = w.resource<SceneRun>();
        const engine::Entity viewer = w.spawn(render::Transform{run.camera.translation, run.camera.rotation}, visuals::ChunkViewer{},
                                              lens, visuals::sky_env_map_for(g, visuals::parts_of(w)));
        w.resource_mut<SceneViewer>().entity = viewer;
        const SceneRow& row = *run.row;
        w.insert_resource(render::Sun{scene_sun_direction(row.sun_azimuth_deg, row.sun_elevation_deg)});
    }));
    if (app->world().has_resource<CloudFlightPeak>()) {
        app->insert_resource(CloudFlight{});
        app->add_systems(engine::PreUpdate, engine::system("client::scenes::app::world_clouds_check", [](World& w) {
                             world_clouds_check(w, w.resource<SceneViewer>().entity);
                         }));
    }
    if (is_cloud_motion_scene(row.name)) {
        app->insert_resource(Motion{});
        app->add_systems(engine::PreUpdate, engine::system("client::scenes::app::cloud_motion::cloud_motion_step", [](World& w) {
                             cloud_motion_step(w, w.resource<SceneViewer>().entity);
                         }));
        if (cloud_no_dither(row.name, platform::get_env("TZN_CLOUD_NO_DITHER")))
            app->add_systems(engine::PostStartup,
                             engine::system("client::scenes::app::cloud_motion::disable_deband_dither", disable_deband_dither));
        // The frame trace's switch also traces the pipelines, the style flight alone.
        if (cloud_frame_trace_path(row.name, platform::get_env("TZN_CLOUD_FRAME_TRACE"))) add_cloud_pipeline_trace(*app);
    }
    if (row.name == "pan") {
        app->add_systems(engine::PostUpdate,
                         engine::system("client::scenes::pan::pan_step",
                                        [](World& w) { pan_step(w, w.resource<SceneViewer>().entity); })
                             .before("client::scenes::app::run_scene_checks")
                             .before_if_present(renderer::hierarchy::PROPAGATE));
    }
    app->add_systems(engine::PostUpdate, engine::system("client::scenes::app::disable_contact_shadows", visuals::disable_contact_shadows)
                                            .run_if(visuals::contact_shadows_disabled)
                                            .before("client::scenes::app::run_scene_checks"));
    if (scene_is_v5_spot(row.name))
        app->add_systems(engine::PostUpdate, engine::system("client::scenes::app::publish_light_page_stats", publish_light_page_stats)
                                                .before("client::scenes::app::run_scene_checks"));
    app->add_systems(engine::PostUpdate, engine::system("client::scenes::app::run_scene_checks", run_scene_checks));
    engine::log::info(LOG, "scene {}: {} seed {}, {}x{}, view radius {}, horizon {} m, settle {} frames, to {}", row.name,
                      fixture_name(row.fixture), seed, capture.width, capture.height, g.view_radius, g.horizon_m,
                      app->world().resource<SceneRun>().settle_frames, capture.path.string());
    return std::move(app);
}

void run_scene_checks(World& w) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - w.resource<SceneRun>().started).count();
    // Read every frame, so that a request seen is one of this frame. A closed window asks for
    // success, but a scene whose capture was never judged has not passed; an error request
    // from elsewhere carries its own status and line.
    bool success_asked = false;
    for (const engine::AppExit& e : w.read<engine::AppExit>()) success_asked = success_asked || !e.is_error();
    if (success_asked && w.resource<SceneRun>().phase != ScenePhase::Done) {
        SceneRun& run = w.resource_mut<SceneRun>();
        engine::log::error(LOG, "{}", stopped_line(run));
        run.phase = ScenePhase::Done;
        w.send(engine::AppExit::error(1));
        return;
    }
    switch (w.resource<SceneRun>().phase) {
        case ScenePhase::Settling: {
            // A cloud motion sequence draws and captures its own frames until it hands the run back.
            if (cloud_motion_running(w)) {
                start_drawing(w);
                return;
            }
            // So does a cloud flight, drawing only the frames that lead up to each labelled one.
            if (cloud_flight_running(w)) {
                if (cloud_flight_draws(w.resource<CloudFlight>(), w.resource<SceneViewer>().lead)) {
                    start_drawing(w);
                } else {
                    stop_drawing(w);
                }
                return;
            }
            SceneRun& run = w.resource_mut<SceneRun>();
            const SettleInputs inputs = gather_settle_inputs(w);
            const auto reason = settle_wait_reason(inputs, run.camera.translation);
            const std::uint32_t frame = inputs.frame.value_or(0);
            const SettleStep step = settle_step(run, reason, w.has_resource<ui::FontsReady>(), frame, elapsed, std::nullopt);
            log_lines(step.info);
            const SceneViewer& viewer = w.resource<SceneViewer>();
            // A sequence scene draws every frame from its lead before the first recorded one.
            const bool near_capture = viewer.pan ? pan_draws(run.counter, run.settle_frames, viewer.lead)
                                                 : run.counter + viewer.lead >= run.settle_frames ||
                                                       (viewer.probe && bloom_probe_draws(run.counter)) ||
                                                       relief_probe_draws(w, run.counter, viewer.lead) ||
                                                       (viewer.steps && light_steps_draw(w, run.counter, viewer.lead)) ||
                                                       (viewer.shafts && shafts_off_shot_draws(run.counter, run.settle_frames, viewer.lead)) ||
                                                       (viewer.sequence && run.counter + viewer.lead >= SEQUENCE_FIRST_COUNTER) ||
                                                       (viewer.warm && warm_shot_draws(w.resource<FireClockSteps>().phase,
                                                                                       w.resource<FireClockSteps>().counter, viewer.lead));
            if (step.action == SettleAction::Timeout) {
                engine::log::error(LOG, "{}", step.error);
                w.send(engine::AppExit::error(2));
                return;
            }
            const fs::path path = run.capture_path;
            if (step.action == SettleAction::Capture || near_capture) {
                start_drawing(w);
            } else if (viewer.pan || viewer.probe || viewer.warm || viewer.steps || viewer.shafts || w.has_resource<ReliefProbe>()) {
                stop_drawing(w);
            }
            if (step.action == SettleAction::Capture) app::capture_request_target(w, w.resource<app::CaptureTarget>(), path);
            return;
        }
        case ScenePhase::Capturing: {
            if (auto* ui_state = w.get_resource_mut<UiSceneState>(); ui_state && !ui_state->dumped) {
                ui_state->dumped = true;
                if (const auto issue = dump_ui_layout(w, w.resource<SceneRun>())) {
                    SceneRun& r = w.resource_mut<SceneRun>();
                    engine::log::error(LOG, "{}", failed_line(r, "layout: " + *issue));
                    r.phase = ScenePhase::Done;
                    w.send(engine::AppExit::error(3));
                    return;
                }
            }
            SceneRun& run = w.resource_mut<SceneRun>();
            std::error_code ec;
            // The parity's read-back may land a few frames after the capture: it is waited for as the file is.
            const bool exists_capture = fs::exists(run.capture_path, ec) && !ec;
            const bool exists = exists_capture && light_shots_written(w) && relief_probe_ready(w) &&
                                (!shadow_parity_waiting(w) || run.counter > CAPTURE_WAIT_FRAMES);
            const bool failed = app::capture_failed(w, run.capture_path) || light_shot_failed(w);
            const CaptureWait wait = capture_step(run, exists && !ec, failed);
            if (wait == CaptureWait::Waiting) return;
            if (wait == CaptureWait::Missing) {
                const bool capture_missing = !exists_capture || app::capture_failed(w, run.capture_path);
                const auto shot = capture_missing ? std::nullopt : missing_light_shot(w);
                engine::log::error(LOG, "{}", missing_line(run, shot.value_or(run.capture_path)));
                w.send(engine::AppExit::error(1));
                return;
            }
            const auto capture = renderer::image::load_png(run.capture_path);
            const bool relief_failed = relief_probe_judge(w, capture);
            JudgeInputs inputs;
            if (run.row->name == "hud") inputs.hud_panels = hud_panel_nodes(w);
            inputs.world = w.get_resource<game::mirror::ClientWorld>();
            if (const auto* note = w.get_resource<CameraContactShadows>()) inputs.contact_shadows = note->on;
            if (const auto* means = w.get_resource<render::LayerMeanColors>())
                inputs.layer_albedo.assign(means->means.begin(), means->means.end());
            if (const auto* switches = w.get_resource<visuals::FeatureSwitches>()) {
                for (std::size_t i = 0; i < visuals::FEATURE_WORDS.size(); ++i)
                    if (switches->on[i] == 0) inputs.disabled.push_back(visuals::FEATURE_WORDS[i]);
            }
            if (const auto* haze = w.get_resource<fire::HazeCards>()) {
                for (const fire::HazeCardValues& card : haze->cards) inputs.haze_cards.emplace_back(card.centre, card.size);
            }
            inputs.sequences = w.get_resource_mut<FireSequenceStore>();
            if (const auto* cover = w.get_resource<clouds::FixedCloudCover>()) inputs.cloud_cover = cover->value;
            if (const auto* parity = w.get_resource<ShadowParity>()) inputs.shadow_parity = *parity;
            inputs.far_tiles = w.get_resource<game::mirror::LodStore>();
            if (run.row->name == "blast") inputs.live_fragments = live_fragments(w.get_resource<fx::Fragments>());
            const Judgement judgement = judge_capture(run, capture, inputs);
            log_lines(judgement.info);
            engine::log::info(LOG, "{}", judged_line(run, judgement));
            run.phase = ScenePhase::Done;
            if (judgement.failure) {
                engine::log::error(LOG, "{}", failed_line(run, *judgement.failure));
                w.send(engine::AppExit::error(3));
                return;
            }
            // The probe has ended the run with status 3 already.
            if (relief_failed) return;
            const auto* chunks = w.get_resource<render::ChunkMeshing>();
            engine::log::info(LOG, "{}", wrote_line(run, chunks ? chunks->mesh_entities.size() : 0, elapsed));
            w.send(engine::AppExit::success());
            return;
        }
        case ScenePhase::Done: return;
    }
}

}  // namespace client::scene_harness
