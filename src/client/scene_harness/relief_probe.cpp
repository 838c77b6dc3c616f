/*
 * Judges how much contrast the relief map gives far terrain by shooting one view twice, first with
 * the material's relief fields held at zero and then with them restored. A step run each frame
 * counts settled frames and follows the plan of relief_probe_frame, while the ReliefProbe resource
 * carries the reference pixels, read-back slots and their data from the step to the check. Both
 * shots meet in relief_probe_check, which gathers the measures and passes them to relief_verdict;
 * report then logs the line and asks for the exit. The order is fixed: reference, relief back,
 * read-backs, and judging once relief_probe_ready holds.
 */
#include "client/scene_harness/relief_probe.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <numbers>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "client/app/window_images.hpp"
#include "client/lod/relief_heights.hpp"
#include "client/lod/relief_plugin.hpp"
#include "client/lod/relief_readback.hpp"
#include "client/lod/relief_render.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/scenes/kit/check_text.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "platform/atomic_write.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG = "client::scenes::relief_probe";
// The product of these two must stay equal to PARITY_SAMPLES (8 x 8 = 64), which the verdict
// prints as the number of texels compared.
constexpr std::uint32_t PARITY_RINGS = 8, PARITY_DIRECTIONS = 8;
constexpr float PARITY_RING_TEXELS = 16.0f;
constexpr std::uint8_t RELIEF_PARITY_MAX = 2;
constexpr double FLAT_RATIO_MAX = 1.05, RATIO_MIN = 1.3, GAIN_MIN = 2.0 / 255.0;
// Counts, not shares, so they depend on the capture's size: 1280 x 720 holds 32 x 18 = 576 tiles
// and 80 seam columns, of which 200 and 16 are asked.
constexpr std::uint64_t MIN_TILES = 200, MIN_SEAM_COLUMNS = 16;

std::string luma_text(const std::optional<double>& v) { return v ? scenes::kit::on_255(*v, 2) : std::string("n/a"); }

std::uint8_t level_of(float v) {
    // Rounds to the nearest of 256 levels, halves upwards (0.5 gives 127.5, so 128), and clamps
    // values outside 0 to 1 so that the narrowing cannot wrap.
    return static_cast<std::uint8_t>(std::clamp<long>(std::lround(v * 255.0f), 0, 255));
}

// The block and water instances' relief fields (window and blend, 32 bytes) all zero: the
// terrain then draws as with no relief map. Written only when something is not zero, since an
// edit marks the material changed.
void zero_relief_params(engine::World& w) {
    auto* store = w.get_resource_mut<render::MeshAssets>();
    if (store == nullptr || store->assets == nullptr) return;
    const auto zero = [&](renderer::MaterialId id) {
        const renderer::Material* m = store->assets->material(id);
        constexpr std::size_t AT = render::chunk_block::RELIEF_PARAMS, BYTES = 32;
        if (m == nullptr || m->uniforms.size() < AT + BYTES) return;
        if (std::all_of(m->uniforms.begin() + AT, m->uniforms.begin() + AT + BYTES, [](std::uint8_t b) { return b == 0; })) return;
        renderer::Material* edit = store->assets->edit_material(id);
        std::fill(edit->uniforms.begin() + AT, edit->uniforms.begin() + AT + BYTES, std::uint8_t{0});
    };
    if (const auto* block = w.get_resource<render::ChunkMaterial>()) zero(block->handle);
    if (const auto* water = w.get_resource<render::WaterMaterial>()) zero(water->handle);
}

// The relief system writes its fields only when they differ from what it wrote last: forgetting
// that has it write them again on its next run.
void restore_relief_params(engine::World& w) {
    if (auto* state = w.get_resource_mut<render::ChunkMaterialState>()) {
        state->block.relief_params = {};
        state->water.relief_params = {};
    }
}

bool slot_done(const std::shared_ptr<lod::ReliefReadbackSlot>& slot) {
    // No slot means nothing is awaited: either no read was asked for, or collect_readbacks has
    // already taken it. Bytes that are present but empty count as done too, so an empty read does
    // not hold up the capture.
    if (!slot) return true;
    const std::scoped_lock held(slot->lock);
    return slot->bytes.has_value();
}

// Moves finished read-backs into the probe; an empty read stays missing.
void collect_readbacks(ReliefProbe& probe) {
    // A slot still waiting for its bytes is kept for a later call; a filled one is emptied and
    // dropped, even when its bytes are empty.
    const auto take = [](std::shared_ptr<lod::ReliefReadbackSlot>& slot) -> std::optional<std::vector<std::uint8_t>> {
        if (!slot) return std::nullopt;
        std::optional<std::vector<std::uint8_t>> bytes;
        {
            const std::scoped_lock held(slot->lock);
            if (!slot->bytes) return std::nullopt;
            bytes = std::move(slot->bytes);
        }
        // Dropped after the inner scope has released the lock: the mutex lives in the slot, and
        // this may be the last owner.
        slot.reset();
        if (bytes->empty()) return std::nullopt;
        return bytes;
    };
    if (auto bytes = take(probe.heights_slot)) {
        // Two bytes a height, in the machine's own byte order; the copy avoids reading a byte
        // buffer through a 16-bit pointer. Whether the count fits the window is checked later, in
        // relief_parity.
        std::vector<std::uint16_t> heights(bytes->size() / 2);
        std::memcpy(heights.data(), bytes->data(), heights.size() * 2);
        probe.heights = std::move(heights);
    }
    if (auto bytes = take(probe.relief_slot)) probe.relief = std::move(*bytes);
}

ReliefProbeScene probe_scene(const engine::World& w) {
    // A missing resource leaves its part at the default. The world and far tiles are borrowed
    // pointers into the world's resources, so the result is built anew for each check and not
    // kept.
    ReliefProbeScene s;
    if (const auto* run = w.get_resource<SceneRun>()) {
        s.camera = {run->camera.rotation, run->camera.translation};
        // The comma puts both assignments under the one if; without a row both angles stay zero.
        if (run->row) s.sun_azimuth_deg = run->row->sun_azimuth_deg, s.sun_elevation_deg = run->row->sun_elevation_deg;
    }
    s.world = {w.get_resource<game::mirror::ClientWorld>(), w.get_resource<game::mirror::LodStore>()};
    if (const auto* h = w.get_resource<lod::ReliefHeights>()) s.window = {h->origin_x, h->origin_z, static_cast<std::int32_t>(h->side)};
    return s;
}

// The reference beside the capture, "<stem>-relief-off.png", for a reader to look at; the check
// itself keeps it in memory.
void write_reference(const std::filesystem::path& capture, const renderer::image::Rgba8Image& image) {
    std::filesystem::path path = capture;
    path.replace_filename(capture.stem().string() + "-relief-off.png");
    // A failed encode or write is logged and goes no further: the verdict is reached from the
    // pixels in memory, not from this file.
    const auto png = renderer::image::encode_png(image);
    if (!png) {
        engine::log::error(LOG, "relief-off reference shot: {}", png.error().message);
        return;
    }
    if (const base::Status written = platform::atomic_write(path, *png, platform::Durability::Fast); !written) {
        engine::log::error(LOG, "relief-off reference shot: cannot write {}: {}", path.string(), written.error().message);
        return;
    }
    engine::log::info(LOG, "relief-off reference shot: wrote {}", path.string());
}

// A judged view's line; true when it ends the run.
bool report(engine::World& w, const ReliefVerdict& v) {
    if (v.error) {
        engine::log::error(LOG, "{}", v.line);
    } else {
        engine::log::info(LOG, "{}", v.line);
    }
    if (v.failed) w.send(engine::AppExit::error(3));
    return v.failed;
}

void relief_probe_step(engine::World& w, bool (*settled)(engine::World&)) {
    const bool settled_now = settled(w);
    ReliefProbe& probe = w.resource_mut<ReliefProbe>();
    collect_readbacks(probe);
    // Counts consecutive settled frames, this one included; a single unsettled frame starts it
    // again from zero.
    probe.settled = settled_now ? probe.settled + 1 : 0;
    const ReliefProbeFrame frame = relief_probe_frame(probe.scene, probe.settled, probe.reference_pending, probe.required);
    // Zeroed on every frame while the reference is pending, the shot's own frame included, because
    // the relief system may have written the fields again just before this step.
    if (frame.relief_off) zero_relief_params(w);
    if (frame.reference_shot) {
        engine::log::info(LOG, "scene {}: relief-off reference shot", probe.scene);
        // Cleared when the shot is asked for, not when it arrives, so that later frames do not ask
        // again.
        probe.reference_pending = false;
        // The callback looks the probe up in the world it is given instead of holding on to the
        // reference taken above.
        app::request_target_frame(w, [](engine::World& world, renderer::image::Rgba8Image image) {
            auto* p = world.get_resource_mut<ReliefProbe>();
            if (p == nullptr) return;
            if (const auto* run = world.get_resource<SceneRun>()) write_reference(run->capture_path, image);
            // The first readable view is stored and gives no verdict, so a line here normally
            // means an unreadable image. The result can be dropped because report has already sent
            // the exit.
            if (const auto verdict = relief_probe_check(*p, image, probe_scene(world))) (void)report(world, *verdict);
        });
        // Leaving here keeps the relief off for the frame being shot; the restore below waits for
        // the next step.
        return;
    }
    // Done once: clearing the remembered values on every frame would have the relief system edit
    // the material on every frame. As this step runs after that system, the fields return on the
    // frame after this one.
    if (!probe.reference_pending && !probe.relief_back) {
        restore_relief_params(w);
        probe.relief_back = true;
    }
    if (frame.readbacks) {
        // Should the world unsettle and settle again, the count passes this point once more, and
        // the new requests replace the old slots.
        probe.heights_slot = lod::request_relief_readback(w, lod::ReliefImage::Heights);
        probe.relief_slot = lod::request_relief_readback(w, lod::ReliefImage::Relief);
    }
}

}  // namespace

ReliefProbeFrame relief_probe_frame(std::string_view scene, std::uint32_t settled, bool reference_pending,
                                    std::uint32_t required) {
    ReliefProbeFrame f;
    if (reference_pending) {
        f.relief_off = true;
        // At or past the count is enough, since the caller clears the pending flag with the first
        // shot.
        f.reference_shot = settled >= required;
        return f;
    }
    const std::uint32_t extra = is_relief_scene(scene) ? RELIEF_EXTRA_FRAMES : 0;
    // Equality makes this a single frame of a settled stretch: with 60 required frames and 36
    // extra, it is frame 92. The lead is added on the left because subtracting it from a small
    // unsigned sum could wrap.
    f.readbacks = settled + RELIEF_READBACK_LEAD == required + extra;
    return f;
}

ReliefParity relief_parity(const lod::ReliefWindow& window, const std::optional<std::vector<std::uint16_t>>& heights,
                           const std::optional<std::vector<std::uint8_t>>& relief, glm::vec3 camera, float sun_azimuth_deg,
                           float sun_elevation_deg) {
    ReliefParity p;
    // A window without a side means that the relief map is off, which the verdict reports without
    // judging; the states after it are judged.
    if (window.side <= 0) return p;
    const auto s = static_cast<std::size_t>(window.side);
    p.state = ParityState::NoReadback;
    // These sizes guard the indexing below. A side of 512 needs 262144 heights and 524288 relief
    // bytes, two for each texel.
    if (!heights || !relief || heights->size() != s * s || relief->size() != 2 * s * s) return p;
    p.state = ParityState::Measured;
    const glm::vec3 towards = lod::relief_sun_dir(sun_azimuth_deg, sun_elevation_deg);
    // A texel spans 4 blocks. Floor, not truncation, keeps negative positions in the right texel:
    // x = -1 gives -0.25 and so texel -1, not 0. The saturating cast covers positions too far out
    // for 32 bits.
    const auto cx = base::saturating_cast<std::int32_t>(std::floor(camera.x / 4.0f));
    const auto cz = base::saturating_cast<std::int32_t>(std::floor(camera.z / 4.0f));
    for (std::uint32_t u = 1; u <= PARITY_RINGS; ++u) {
        for (std::uint32_t i = 0; i < PARITY_DIRECTIONS; ++i) {
            // The odd rings are turned by half a step.
            const float angle = (static_cast<float>(i) + 0.5f * static_cast<float>(u % 2)) * 2.0f * std::numbers::pi_v<float> /
                                static_cast<float>(PARITY_DIRECTIONS);
            // The rings lie 16 to 128 texels out, which is 64 to 512 blocks. On the first ring,
            // direction 0 is turned by 22.5 degrees and lands at an offset of (15, 6) texels.
            const float r = PARITY_RING_TEXELS * static_cast<float>(u);
            const std::int32_t x = cx + static_cast<std::int32_t>(std::round(std::cos(angle) * r));
            const std::int32_t z = cz + static_cast<std::int32_t>(std::round(std::sin(angle) * r));
            // The map wraps around: a texel's place is its world coordinate modulo the side, so
            // with a side of 512, x = -1 is stored in column 511.
            const std::size_t at = static_cast<std::size_t>(base::floor_mod(x, window.side)) +
                                   s * static_cast<std::size_t>(base::floor_mod(z, window.side));
            const std::uint8_t g0 = (*relief)[2 * at], g1 = (*relief)[2 * at + 1];
            // The expected value is computed from the heights read back from the GPU, so this
            // compares the horizon calculation alone; heights that differ from the terrain do not
            // show up here.
            const lod::ReliefTexel want = lod::horizon_angle_cpu(*heights, window, x, z, towards);
            // Compared as int, since a difference of unsigned bytes must be able to go below zero
            // before its absolute value is taken. The worse of sun and sky counts.
            const int diff = std::max(std::abs(int{level_of(want.sun)} - int{g0}), std::abs(int{level_of(want.sky)} - int{g1}));
            p.largest = std::max(p.largest, static_cast<std::uint8_t>(diff));
            // Reported but not judged: a count of zero tells the reader that every sample was
            // fully lit and open, so the parity says little about shadowed ground.
            if (g0 != 255 || g1 != 255) ++p.shaded;
        }
    }
    return p;
}

ReliefMeasures relief_measures(std::span<const std::uint8_t> capture, std::span<const std::uint8_t> off_shot, std::uint32_t width,
                               std::uint32_t height, const CaptureCamera& camera, const TerrainRayWorld& world,
                               const ReliefParity& parity) {
    ReliefMeasures m;
    // Chosen from the camera and the terrain, not from pixels, and used for both shots, so that
    // the two contrasts cover the same ground.
    const std::vector<FarTile> tiles = far_terrain_tiles(width, height, camera, world);
    m.tiles = tiles.size();
    // A reference of another size cannot be read with the capture's; it has no contrast.
    if (off_shot.size() == capture.size()) m.off = median_tile_contrast(off_shot, width, height, tiles);
    m.on = median_tile_contrast(capture, width, height, tiles);
    m.seam = cascade_end_seam(capture, width, height, camera, world);
    m.parity = parity;
    return m;
}

ReliefVerdict relief_verdict(std::string_view scene, const ReliefMeasures& m) {
    const bool both = m.on && m.off;
    // The smallest positive double stands in for a zero contrast and keeps the division finite. A
    // flat reference with any real contrast in the capture thus gives a huge ratio, and two flat
    // shots give 0.
    const double ratio = both ? *m.on / std::max(*m.off, std::numeric_limits<double>::min()) : 0.0;
    const double gain = both ? *m.on - *m.off : 0.0;
    const std::string ratio_part = both ? fmt::format("ratio {:.3f}, gain {}", ratio, scenes::kit::on_255(gain, 2)) : "ratio n/a";
    std::string parity_part;
    switch (m.parity.state) {
        case ParityState::Off: parity_part = "parity n/a"; break;
        case ParityState::NoReadback: parity_part = "parity: no readback of the relief map"; break;
        case ParityState::Measured:
            parity_part = fmt::format("parity {} levels max over {} texels ({} shaded; max {})", m.parity.largest, PARITY_SAMPLES,
                                      m.parity.shaded, RELIEF_PARITY_MAX);
            break;
    }
    const std::string summary = fmt::format("relief_contrast {} vs relief off {} over {} tiles: {}; {}; {}", luma_text(m.on),
                                            luma_text(m.off), m.tiles, ratio_part, cascade_seam_line(m.seam), parity_part);
    // With the map off there is nothing to hold to the bounds, so this returns before any of them
    // is tested.
    if (m.parity.state == ParityState::Off)
        return {false, fmt::format("scene {}: E242 {} (relief map off: not judged)", scene, summary), false};
    // Failures are gathered instead of stopping at the first, so that one run names every broken
    // bound.
    std::vector<std::string> failures;
    if (both) {
        // The flat scene has an upper bound where the other has lower ones: relief must leave flat
        // ground nearly unchanged. Elsewhere both bounds must hold: from 4/255 to 5.5/255 the
        // ratio 1.375 passes, but the gain of 1.5/255 is under 2/255 and fails.
        if (scene == "overlook-flat") {
            if (ratio > FLAT_RATIO_MAX) failures.push_back(fmt::format("ratio {:.3f} > {}", ratio, FLAT_RATIO_MAX));
        } else if (ratio < RATIO_MIN || gain < GAIN_MIN) {
            failures.push_back(fmt::format("ratio {:.3f} (min {}), gain {} (min {})", ratio, RATIO_MIN, scenes::kit::on_255(gain, 2),
                                           scenes::kit::on_255(GAIN_MIN, 2)));
        }
    } else {
        failures.push_back(fmt::format("no terrain tiles past {} m", 256));
    }
    if (m.tiles < MIN_TILES) failures.push_back(fmt::format("{} tiles < {}", m.tiles, MIN_TILES));
    // The step is signed, near side minus far side, so its size is tested: a far side that is too
    // bright fails like one that is too dark.
    if (!m.seam.found || m.seam.columns < MIN_SEAM_COLUMNS || std::fabs(m.seam.step) > CASCADE_SEAM_BOUND)
        failures.emplace_back("cascade-end seam over its bound or too few columns");
    if (m.parity.state == ParityState::NoReadback) {
        failures.emplace_back("no parity readback");
    } else if (m.parity.largest > RELIEF_PARITY_MAX) {
        failures.push_back(fmt::format("parity {} levels > {}", m.parity.largest, RELIEF_PARITY_MAX));
    }
    if (failures.empty()) return {false, fmt::format("scene {}: E242 {}", scene, summary), false};
    return {true, fmt::format("scene {}: E242 failed: {}: {}", scene, summary, fmt::join(failures, "; ")), true};
}

std::optional<ReliefVerdict> relief_probe_check(ReliefProbe& probe, const renderer::image::Rgba8Image& image,
                                                const ReliefProbeScene& scene) {
    // Widened to size_t before multiplying, so that large dimensions cannot overflow 32 bits. A
    // mismatch returns before the stored reference is touched.
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return ReliefVerdict{true,
                             fmt::format("scene {}: E242 shot unreadable: {} bytes for {} x {} RGBA8 pixels", probe.scene,
                                         image.pixels.size(), image.width, image.height),
                             true};
    // Takes the reference and leaves the probe without one, which a plain move would not do, as a
    // moved-from optional still holds a value. A third view would therefore start a new pair.
    std::optional<std::vector<std::uint8_t>> off = std::exchange(probe.off_shot, std::nullopt);
    if (!off) {
        probe.off_shot = image.pixels;
        return std::nullopt;
    }
    const ReliefParity parity = relief_parity(scene.window, probe.heights, probe.relief, scene.camera.translation,
                                              scene.sun_azimuth_deg, scene.sun_elevation_deg);
    return relief_verdict(probe.scene,
                          relief_measures(image.pixels, *off, image.width, image.height, scene.camera, scene.world, parity));
}

void add_relief_probe(engine::App& app, std::string_view scene, std::uint32_t relief_side, bool taa,
                      bool (*settled)(engine::World&)) {
    if (!is_relief_scene(scene)) return;
    app.add_plugin(lod::ReliefPlugin{relief_side});
    ReliefProbe probe;
    probe.scene = std::string(scene);
    probe.required = BASE_SETTLE_FRAMES + (taa ? TAA_SETTLE_FRAMES : 0u);
    app.insert_resource(std::move(probe));
    // After the relief system's own write of the material, so that a reference frame draws with it zeroed.
    app.add_systems(engine::Update, engine::system("client::scenes::relief_probe::relief_probe",
                                                   [settled](engine::World& w) { relief_probe_step(w, settled); })
                                        .after_if_present(std::string(lod::SYNC_RELIEF_MATERIAL)));
}

bool relief_probe_draws(const engine::World& w, std::uint32_t c, std::uint32_t lead) {
    const auto* probe = w.get_resource<ReliefProbe>();
    // With 60 required frames and a lead of 4, this covers frames 56 to 60. The lead is added to c
    // because required - lead could wrap below zero.
    return probe != nullptr && c + lead >= probe->required && c <= probe->required;
}

bool relief_probe_ready(const engine::World& w) {
    const auto* probe = w.get_resource<ReliefProbe>();
    if (probe == nullptr) return true;
    // The reference must be in before the capture is judged: otherwise relief_probe_check would
    // keep the capture as the reference and give no verdict at all.
    return probe->off_shot.has_value() && slot_done(probe->heights_slot) && slot_done(probe->relief_slot);
}

bool relief_probe_judge(engine::World& w, const std::expected<renderer::image::Rgba8Image, std::string>& capture) {
    auto* probe = w.get_resource_mut<ReliefProbe>();
    if (probe == nullptr) return false;
    // Read-backs may have landed since the last step, so they are collected once more before the
    // parity is measured.
    collect_readbacks(*probe);
    if (!capture) return report(w, {true, fmt::format("scene {}: E242 shot unreadable: {}", probe->scene, capture.error()), true});
    const std::optional<ReliefVerdict> verdict = relief_probe_check(*probe, *capture, probe_scene(w));
    // False when there is no verdict or it passed; on true the exit has already been sent, and the
    // caller must not report success.
    return verdict && report(w, *verdict);
}

}  // namespace client::scene_harness
