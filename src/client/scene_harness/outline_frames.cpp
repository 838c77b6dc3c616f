/*
 * Builds the target-outline scene and gathers over time what a single capture can't show: the
 * flicker of the block edges under TAA and the outline pass's GPU time. Systems aim the outline by
 * casting rays from the camera, reset the TAA history at a fixed frame and, once the scene has
 * settled, ask for a run of frames. A callback stores the edge luminances of a returned image in a
 * process-wide record under a lock, tagged with a series number so that frames of an abandoned
 * series are dropped. `flicker_check` then works on a copy of that record.
 */
#include "client/scene_harness/outline_frames.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/app/capture_target.hpp"
#include "client/app/window_images.hpp"
#include "client/frametime/plugin.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/sky/outline.hpp"
#include "client/ui/fonts.hpp"
#include "client/visuals/scene.hpp"
#include "engine/fatal.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/eye_ray.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG = "client::scenes::looks::outline::seq";
constexpr std::string_view GPU_PATH = "render/outline/elapsed_gpu";
// The centres of the targets' faces towards +z, which the scene camera looks at.
constexpr std::array<std::array<float, 3>, 2> AIM_POINTS{{{3.5f, 66.5f, -7.0f}, {1.5f, 65.5f, -7.0f}}};

// The record is shared by systems, image callbacks and the checks, so it is read and written with
// the lock held, and readers outside get a copy.
struct SeqStore {
    std::mutex lock;
    OutlineSeqRecord record;
};
SeqStore& seq_store() {
    static SeqStore store;
    return store;
}

// The average stays empty until samples have been seen, so that a run without timings can be told
// from a time of 0 ms.
struct GpuSlot {
    std::mutex lock;
    std::optional<double> average;
};
GpuSlot& gpu_slot() {
    static GpuSlot slot;
    return slot;
}

std::uint16_t block_of_table(std::string_view name) {
    const auto id = voxel_core::block_id_by_name(name);
    if (!id) engine::fatal("a block of the table");
    return *id;
}

// The scene's single camera (the scene viewer streams the world round it); none with none or several.
std::optional<engine::Entity> scene_camera_entity(engine::World& w) {
    std::optional<engine::Entity> found;
    std::size_t count = 0;
    w.each<const visuals::ChunkViewer, const visuals::Transform>([&](engine::Entity e, const visuals::ChunkViewer&,
                                                                     const visuals::Transform&) {
        found = e;
        ++count;
    });
    if (count != 1) return std::nullopt;
    return found;
}

bool camera_has_taa(engine::World& w, engine::Entity camera) {
    const auto* v = w.get<visuals::CameraVisuals>(camera);
    return v != nullptr && v->taa;
}

// The frame read back with its context, into the image target or the window's back buffer.
void request_series_capture(engine::World& w, const OutlineCaptureContext& context) {
    // `context` is copied into the callback, which must not refer to the caller's temporary when
    // the image arrives. World and camera are looked up afresh; if either is gone the slot stays
    // empty and `flicker_check` counts the frame as missing.
    app::CapturedImage on_image = [context](engine::World& world, renderer::image::Rgba8Image image) {
        const auto* mirror = world.get_resource<game::mirror::ClientWorld>();
        const auto camera = scene_camera_entity(world);
        if (mirror == nullptr || !camera) return;
        const visuals::Transform& t = *world.get<visuals::Transform>(*camera);
        outline_seq_frame(context, image, *mirror, t.rotation, t.translation);
    };
    app::request_target_frame(w, std::move(on_image));
}

}  // namespace

OutlineSeqRecord outline_seq_snapshot() {
    SeqStore& s = seq_store();
    const std::lock_guard hold(s.lock);
    return s.record;
}

void reset_outline_seq(OutlineSeqRecord record) {
    SeqStore& s = seq_store();
    const std::lock_guard hold(s.lock);
    s.record = std::move(record);
}

// Gives y * width + x for the sample's pixel and its neighbour on either side of the edge: (5, 2)
// in a 1920 px wide image is 3845. Different samples may yield the same index; `outline_seq_frame`
// removes the repeats.
std::vector<std::uint64_t> edge_pixel_indices(std::span<const OutlineEdgeSample> samples, std::uint32_t width,
                                              std::uint32_t height) {
    std::vector<std::uint64_t> out;
    for (const OutlineEdgeSample& s : samples) {
        for (const std::int64_t j : {-1, 0, 1}) {
            const std::int64_t x = s.x + j * s.dx, y = s.y + j * s.dy;
            if (x >= 0 && y >= 0 && x < std::int64_t{width} && y < std::int64_t{height})
                out.push_back(static_cast<std::uint64_t>(y) * width + static_cast<std::uint64_t>(x));
        }
    }
    return out;
}

void outline_seq_frame(const OutlineCaptureContext& context, const renderer::image::Rgba8Image& capture,
                       const game::mirror::ClientWorld& world, glm::quat rotation, glm::vec3 eye) {
    // Luminances are read by index, so a short or empty image is refused and its slot stays
    // unfilled.
    if (capture.pixels.size() < std::size_t{capture.width} * capture.height * 4 || capture.pixels.empty()) return;
    std::array<std::vector<std::uint64_t>, 2> pixels;
    std::array<std::vector<double>, 2> lumas;
    for (std::size_t k = 0; k < OUTLINE_TARGETS.size(); ++k) {
        const auto samples = outline_edge_samples(world, rotation, eye, capture.width, capture.height, OUTLINE_TARGETS[k].block);
        pixels[k] = edge_pixel_indices(samples, capture.width, capture.height);
        // Sorting and removing duplicates gives a pixel one place in a fixed order, so with an
        // unchanged view entry i means the same pixel from frame to frame, as `flicker_check`
        // assumes.
        std::sort(pixels[k].begin(), pixels[k].end());
        pixels[k].erase(std::unique(pixels[k].begin(), pixels[k].end()), pixels[k].end());
        for (const std::uint64_t i : pixels[k]) lumas[k].push_back(outline_luma(capture.pixels, static_cast<std::size_t>(i)));
    }
    SeqStore& s = seq_store();
    const std::lock_guard hold(s.lock);
    OutlineSeqRecord& r = s.record;
    // The image may belong to a series that has since been restarted; its luminances must not mix
    // with the new one.
    if (context.generation != r.generation || context.slot >= r.slots.size()) return;
    r.slots[context.slot] = OutlineSeqSlot{context.phase, std::move(lumas)};
    r.width = capture.width;
    r.edge_pixels = std::move(pixels);
}

// Computes, per edge pixel, the standard deviation of its luminance over the series and reports
// the largest. A pixel at 0.2 in half the frames and 0.4 in the other half has mean 0.3 and
// deviation 0.1. The deviation goes into the report line; failure items come from a missing
// camera, frames or edge pixels.
void flicker_check(const OutlineSeqRecord& seq, OutlineReport& report) {
    if (seq.taa == OutlineTaa::Off) {
        report.lines.push_back({false, fmt::format("scene {}: E316 flicker n/a (no TAA on this preset)", OUTLINE_SCENE)});
        return;
    }
    if (seq.taa == OutlineTaa::NoCamera) {
        report.failures.emplace_back("flicker: no camera seen");
        return;
    }
    std::vector<const OutlineSeqSlot*> frames;
    for (const auto& slot : seq.slots)
        if (slot) frames.push_back(&*slot);
    if (frames.size() < OUTLINE_SERIES_FRAMES) {
        report.failures.push_back(fmt::format("flicker: {} of {} frames came back", frames.size(), OUTLINE_SERIES_FRAMES));
        return;
    }
    const double n = static_cast<double>(frames.size());
    for (std::size_t k = 0; k < OUTLINE_TARGETS.size(); ++k) {
        const std::size_t m = frames.front()->lumas[k].size();
        // Differing counts mean the edge pixels changed between frames, so entry i can't be
        // compared across them.
        const bool ragged = std::any_of(frames.begin(), frames.end(), [&](const OutlineSeqSlot* f) { return f->lumas[k].size() != m; });
        if (m == 0 || ragged) {
            report.failures.push_back(fmt::format("{} flicker: no edge pixels", OUTLINE_TARGETS[k].name));
            continue;
        }
        double max = 0.0;
        std::size_t at = 0, over = 0;
        for (std::size_t i = 0; i < m; ++i) {
            double mean = 0.0;
            for (const OutlineSeqSlot* f : frames) mean += f->lumas[k][i];
            mean /= n;
            double var = 0.0;
            for (const OutlineSeqSlot* f : frames) var += (f->lumas[k][i] - mean) * (f->lumas[k][i] - mean);
            const double std_dev = std::sqrt(var / n);
            if (std_dev > max) max = std_dev, at = i;
            if (std_dev > OUTLINE_FLICKER_MAX) ++over;
        }
        std::string worst = "worst px n/a";
        if (at < seq.edge_pixels[k].size()) {
            // A width of 0 would divide by zero below. Column and row come back out of the index:
            // 3845 at width 1920 is (5, 2).
            const std::uint64_t idx = seq.edge_pixels[k][at], w = std::max<std::uint64_t>(seq.width, 1);
            std::vector<std::string> by_phase;
            for (const OutlineSeqSlot* f : frames) by_phase.push_back(fmt::format("{}:{:.3f}", f->phase, f->lumas[k][at]));
            worst = fmt::format("worst px ({}, {}) luma by jitter phase {}", idx % w, idx / w, fmt::join(by_phase, " "));
        }
        report.lines.push_back({false, fmt::format("scene {}: E316 {} flicker: edge \u0394Y std max {:.4f} (max {}), {} of {} px "
                                                   "over, {} frames; {}",
                                                   OUTLINE_SCENE, OUTLINE_TARGETS[k].name, max, OUTLINE_FLICKER_MAX, over, m,
                                                   frames.size(), worst)});
    }
}

std::optional<double> outline_gpu_average() {
    GpuSlot& slot = gpu_slot();
    const std::lock_guard hold(slot.lock);
    return slot.average;
}

// A stone wall 4 wide and 3 high at z -8, a 3 by 4 stone ceiling at y 67 and a log two blocks
// below the ceiling. Both blocks of `OUTLINE_TARGETS` must be among these; the stone one, (3, 66,
// -8), sits in the wall with stone on its left, right, top and bottom.
std::vector<LookBlock> outline_scene_blocks() {
    const std::uint16_t stone = block_of_table("stone"), log = block_of_table("log");
    std::vector<LookBlock> out;
    for (std::int32_t y = 65; y <= 67; ++y)
        for (std::int32_t x = 2; x <= 5; ++x) out.push_back({x, y, -8, stone});
    for (std::int32_t x = -1; x <= 1; ++x)
        for (std::int32_t z = -8; z <= -5; ++z) out.push_back({x, 67, z, stone});
    out.push_back({1, 65, -8, log});
    return out;
}

// The list is rebuilt from zero on each run from whatever block a ray hits, so something standing
// in front of a target would be outlined in its place. A ray that hits nothing leaves the list
// shorter.
void aim_outline_targets(engine::World& w) {
    const auto camera = scene_camera_entity(w);
    const auto* mirror = w.get_resource<game::mirror::ClientWorld>();
    if (!camera || mirror == nullptr) return;
    const glm::vec3 eye = w.get<visuals::Transform>(*camera)->translation;
    play::TargetOutline& outline = w.resource_mut<play::TargetOutline>();
    outline.count = 0;
    for (const auto& point : AIM_POINTS) {
        const glm::vec3 dir = glm::normalize(glm::vec3(point[0], point[1], point[2]) - eye);
        const auto hit = game::mirror::raycast_block(*mirror, {eye.x, eye.y, eye.z}, {dir.x, dir.y, dir.z});
        if (hit && outline.count < outline.blocks.size()) outline.blocks[outline.count++] = hit->block;
    }
}

void reset_taa_at_frame(engine::World& w) {
    const auto* frame = w.get_resource<engine::FrameCount>();
    if (frame == nullptr || frame->value != OUTLINE_TAA_RESET_FRAME) return;
    // Cameras are collected first and changed afterwards, so no component is inserted while `each`
    // is still walking the world.
    std::vector<engine::Entity> cameras;
    w.each<const visuals::CameraVisuals>([&](engine::Entity e, const visuals::CameraVisuals& v) {
        if (v.taa) cameras.push_back(e);
    });
    for (const engine::Entity e : cameras) {
        if (auto* reset = w.get_mut<visuals::TaaHistoryReset>(e)) reset->now = true;
        else w.insert(e, visuals::TaaHistoryReset{true});
    }
}

void outline_taa_step(engine::World& w) {
    const auto camera = scene_camera_entity(w);
    if (!camera) return;
    const bool taa = camera_has_taa(w, *camera);
    {
        SeqStore& s = seq_store();
        const std::lock_guard hold(s.lock);
        // Written on each frame that has a single camera; without one the record keeps its earlier
        // value.
        s.record.taa = taa ? OutlineTaa::On : OutlineTaa::Off;
    }
    const SceneRun& run = w.resource<SceneRun>();
    const bool settled = w.has_resource<ui::FontsReady>() && !settle_wait_reason(gather_settle_inputs(w), run.camera.translation);
    OutlineSteps& steps = w.resource_mut<OutlineSteps>();
    // Counts settled frames in a row. One unsettled frame sends it back to 0, and a new series
    // begins when the count next reaches `OUTLINE_SERIES_FIRST`.
    steps.settled = settled ? steps.settled + 1 : 0;
    const std::uint32_t c = steps.settled;
    if (!taa || c < OUTLINE_SERIES_FIRST || c >= OUTLINE_SERIES_FIRST + OUTLINE_SERIES_FRAMES) return;
    const std::uint32_t frame = w.resource<engine::FrameCount>().value;
    std::uint32_t generation = 0;
    {
        SeqStore& s = seq_store();
        const std::lock_guard hold(s.lock);
        if (c == OUTLINE_SERIES_FIRST) {
            // A new number makes `outline_seq_frame` drop images still on their way from an
            // earlier series, and the slots are emptied to match.
            ++s.record.generation;
            s.record.slots.assign(OUTLINE_SERIES_FRAMES, std::nullopt);
        }
        generation = s.record.generation;
    }
    // The lock has been released by now, as the callback takes the same mutex, which isn't
    // recursive. The first frame of the series gets slot 0, and the phase repeats after eight
    // frames, so frame 21 has phase 5.
    request_series_capture(w, {c - OUTLINE_SERIES_FIRST, generation, frame % 8});
}

void record_outline_gpu_time(engine::World& w) {
    const auto* link = w.get_resource<frametime::RenderLink>();
    if (link == nullptr || !link->diagnostics) return;
    const auto* samples = link->diagnostics->samples(GPU_PATH);
    if (samples == nullptr || samples->empty()) return;
    // Averages the samples held at this moment and replaces the earlier average; with no samples
    // the function has already returned and the old value stays.
    double sum = 0.0;
    for (const renderer::DiagnosticSample& s : *samples) sum += s.value;
    GpuSlot& slot = gpu_slot();
    const std::lock_guard hold(slot.lock);
    slot.average = sum / static_cast<double>(samples->size());
}

void build_outline_scene(engine::App& app, std::string_view scene) {
    if (scene != OUTLINE_SCENE) return;
    add_look_blocks(app, outline_scene_blocks());
    app.add_plugin(sky::OutlinePlugin{});
    // Must follow the placing of the blocks, or the rays would be cast into a world that still
    // lacks the targets.
    app.add_systems(engine::Update, engine::system("client::scenes::looks::aim_outline_targets", aim_outline_targets)
                                        .after("client::scenes::looks::apply_look_blocks"));
    app.insert_resource(OutlineSteps{});
    app.add_systems(engine::Update, engine::system("client::scenes::looks::reset_taa_at_frame", reset_taa_at_frame));
    // Goes ahead of the scene checks, where they exist, so that the TAA state is recorded before
    // they read it.
    app.add_systems(engine::PostUpdate, engine::system("client::scenes::looks::outline::seq::outline_taa_step", outline_taa_step)
                                            .before_if_present("client::scenes::app::run_scene_checks"));
    // The pass times are published only when asked for; the link is made once per app.
    frametime::render_link(app).diagnostics->record_passes = true;
    app.add_systems(engine::Last, engine::system("client::scenes::looks::record_outline_gpu_time", record_outline_gpu_time));
}

}  // namespace client::scene_harness
