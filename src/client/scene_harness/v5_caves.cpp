/*
 * Judges a captured cave image by comparing pixel brightness with the light levels of the world
 * cells it shows. v5_caves_checks drives it: setup casts the sample grid, floods the light and
 * measures the level-0 crop, then one check runs for the scene. The checks share one read-only
 * context and append to the same report and outcome, so log lines and failures keep the order in
 * which the steps ran. A failed test does not stop the later ones. The report is written before
 * the verdict is returned, so a scene that fails its light tests still leaves its numbers on disk.
 */
#include "client/scene_harness/v5_caves.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json/writer.hpp"
#include "client/scene_harness/v5_census.hpp"
#include "platform/atomic_write.hpp"

namespace client::scene_harness {
namespace {

// Floor for the divisor of the logged ratios, so a fully black crop does not divide by zero. Such
// a ratio comes out huge or infinite, which only reaches a log line: the pass tests multiply
// instead.
constexpr double TINY = std::numeric_limits<double>::min();
// On the 0..1 scale of LevelStats::mean, about 0.00784. CropStats::luma runs to 255 and is held
// against CAVE_LEVEL0_LUMA_MAX, so the two bounds are not interchangeable.
constexpr double LEVEL0_MEAN_MAX = 2.0 / 255.0;
constexpr std::uint64_t CLUSTER_MAX_PX = 64;
// Quoted in the failure text only; changing it here moves no test in cave_dark_rule.
constexpr std::uint32_t CLUSTER_LUMA = 16;
constexpr float NEAR_RADIUS = 4.0f;
// Single precision, as the halo and the diagonal step are defined.
constexpr float HALO_SHARE = 1.0f / 12.0f;
// Cost of a step to a diagonal neighbour, in cells; a straight step costs 1.
constexpr float DIAGONAL = 1.4142135f;

// JSON has no literal for NaN or infinity, so such a number goes into the report as null.
base::json::Value finite_or_null(double v) { return std::isfinite(v) ? base::json::Value(v) : base::json::Value(nullptr); }

// Finds or creates a nested object, which lets several steps add to one "crops" or "e141c" entry
// without knowing who came first. Finish with the returned reference before adding members to the
// same parent, since growing it can move them.
base::json::Value& member(base::json::Value& object, std::string_view key) {
    if (base::json::Value* found = object.find(key)) return *found;
    return object.set(std::string(key), base::json::Value::object());
}

// The half-resolution cells of the samples, 1 where `marked` holds.
template <class Marked>
std::vector<std::uint16_t> cell_mask(const CaveLightContext& ctx, Marked&& marked) {
    // One entry for each half-resolution cell, row by row. Cells without a marked sample stay 0
    // and so count as outside the mask.
    std::vector<std::uint16_t> mask(ctx.cells, 0);
    for (const CropSample& s : ctx.samples)
        if (marked(s)) mask[half_cell_index(s.pixel, ctx.width)] = 1;
    return mask;
}

LevelStats level_stats(const CaveLightContext& ctx, std::span<const std::uint16_t> mask) {
    return cave_level_samples(ctx.image, ctx.width, ctx.width / 2, mask);
}

// Both lights must be zero: a cell with no block light but sky level 1 is out. The level-0 crop
// and the mask of cave_dark_check both use this test, so they speak of the same cells.
bool level0_sample(const CropSample& s) { return s.block_light == 0 && s.sky == std::uint8_t{0}; }

// Rust's debug form of a text: quoted, with quotes and backslashes escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        // A line break becomes the two characters \n, and the raw one is skipped. A quote or
        // backslash got its leading backslash above and is still appended below, so a"b turns into
        // "a\"b".
        if (ch == '\n') {
            out += "\\n";
            continue;
        }
        out += ch;
    }
    return out + "\"";
}

// Rebuilds the value from the leaves up. Object members are ordered by key, while array elements
// keep their places because their order carries meaning; scalars are copied as they are.
base::json::Value sorted(const base::json::Value& v) {
    if (const base::json::Object* object = v.as_object()) {
        base::json::Object out;
        for (const auto& [k, value] : *object) out.emplace_back(k, sorted(value));
        std::ranges::sort(out, {}, &base::json::Member::first);
        return base::json::Value(std::move(out));
    }
    if (const base::json::Array* array = v.as_array()) {
        base::json::Array out;
        for (const base::json::Value& value : *array) out.push_back(sorted(value));
        return base::json::Value(std::move(out));
    }
    return v;
}

}  // namespace

// Gate for both public entry points. A new scene needs its name here and its own branch in
// v5_cave_light_checks, or it gets no more than the shared setup.
bool is_v5_cave_scene(std::string_view scene) {
    return scene == "v5-cave-dark" || scene == "v5-mouth-in" || scene == "v5-cavern-glow";
}

CropStats record_cave_crop(const CaveLightContext& ctx, const LightCrop& crop, base::json::Value& report,
                           std::vector<std::string>& info) {
    const CropStats st = measure_crop(crop, ctx.samples, ctx.image);
    info.push_back(crop_line(ctx.scene, crop.name, st));
    base::json::Value entry = base::json::Value::object();
    entry.set("luma", finite_or_null(st.luma));
    entry.set("samples", st.samples);
    // An image less than two pixels wide or high has no cells; the floor of 1 then gives a share
    // of 0 instead of 0/0.
    entry.set("share_of", finite_or_null(static_cast<double>(st.samples) / static_cast<double>(std::max<std::uint64_t>(ctx.cells, 1))));
    member(report, "crops").set(crop.name, std::move(entry));
    return st;
}

CaveLightSetup cave_light_setup(std::string_view scene, const game::mirror::ClientWorld& world, const CameraTransform& camera,
                                std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                base::json::Value& report, CaveLightOutcome& out) {
    // The context borrows the scene name and the image, so the caller must keep both alive as long
    // as the returned setup is used.
    CaveLightSetup setup;
    setup.ctx.scene = scene;
    setup.ctx.image = image;
    setup.ctx.width = width;
    setup.ctx.height = height;
    // Halves round down, so an odd last row or column is not counted: 1921 x 1080 gives 960 * 540
    // = 518400. Widening first keeps the product out of 32-bit arithmetic.
    setup.ctx.cells = std::uint64_t{width / 2} * (height / 2);
    setup.ctx.samples = light_crop_grid(world, camera, width, height, nullptr);
    // Has to run after the grid has produced the samples and before the first crop, because
    // level0_sample selects by their light values.
    light_crop_flood(world, setup.ctx.samples, true);
    setup.level0 = record_cave_crop(setup.ctx, {"level-0", level0_sample}, report, out.info);
    // The cave far from any opening answers to its own rule instead.
    if (scene != "v5-cave-dark" && setup.level0.luma > CAVE_LEVEL0_LUMA_MAX)
        out.failures.push_back(fmt::format("level-0 mean luma {:.2f}/255 > 2/255", setup.level0.luma));
    return setup;
}

// The sample count is tested first, so that a mean over a handful of cells is never taken as proof
// of darkness. With 1200 samples and a mean of 0.01 the second test answers: 2.55/255 is over 2.
std::optional<std::string> cave_dark_rule(const LevelStats& stats) {
    if (stats.samples < CAVE_DARK_MIN_SAMPLES) return fmt::format("{} samples < {}", stats.samples, CAVE_DARK_MIN_SAMPLES);
    if (stats.mean > LEVEL0_MEAN_MAX) return fmt::format("level-0 mean luma {:.2f}/255 > {}/255", stats.mean * 255.0, 2);
    // A cluster of 63 px passes and one of 64 fails, matching the "< 64" in the log line.
    if (stats.cluster > CLUSTER_MAX_PX - 1)
        return fmt::format("level-0 cluster of {} px brighter than {}/255 (max {} px)", stats.cluster, CLUSTER_LUMA, CLUSTER_MAX_PX);
    return std::nullopt;
}

std::string rule_verdict_text(const std::optional<std::string>& verdict) {
    return verdict ? fmt::format("Err({})", debug_quoted(*verdict)) : std::string("Ok(())");
}

// The log line and the report entry are written whatever the verdict; only a broken rule adds a
// failure.
void cave_dark_check(const CaveLightContext& ctx, base::json::Value& report, CaveLightOutcome& out) {
    const std::vector<std::uint16_t> mask = cell_mask(ctx, level0_sample);
    const LevelStats stats = level_stats(ctx, mask);
    const std::optional<std::string> verdict = cave_dark_rule(stats);
    out.info.push_back(fmt::format("scene {}: E141 c level-0 crop mean {:.2f}/255 (<= 2) cluster {} px (< 64) samples {} (>= {}): {}",
                                   ctx.scene, stats.mean * 255.0, stats.cluster, stats.samples, CAVE_DARK_MIN_SAMPLES,
                                   rule_verdict_text(verdict)));
    member(report, "e141c").set("level0", cave_stats_json(stats));
    if (verdict) out.failures.push_back(fmt::format("level-0 crop: {}", *verdict));
}

// Runs three tests that do not depend on each other, so one run can report several failures:
// enough samples in both crops, the brightness ratio, and the control that must fail.
void mouth_in_check(const CaveLightContext& ctx, base::json::Value& report, CaveLightOutcome& out) {
    const CropStats near = record_cave_crop(ctx, {"near-opening", NearOpeningSample{MOUTH_OPENING}}, report, out.info);
    const CropStats deep = record_cave_crop(ctx, {"deep-20m", DeepSample{MOUTH_OPENING}}, report, out.info);
    const double cells = static_cast<double>(ctx.cells);
    const double near_share = static_cast<double>(near.samples) / cells, deep_share = static_cast<double>(deep.samples) / cells;
    const double ratio = near.luma / std::max(deep.luma, TINY);
    out.info.push_back(fmt::format("scene {}: E141 c near-opening {:.2f}/255 ({:.4f} of rays) deep {:.2f}/255 ({:.4f} of rays) "
                                   "ratio {:.2f} (>= {})",
                                   ctx.scene, near.luma, near_share, deep.luma, deep_share, ratio, MOUTH_RATIO));
    // Guards the ratio against crops too small to mean much. At 1920 x 1080 there are 518400 rays,
    // so each crop needs at least 5184 samples.
    if (near_share < CAVE_SHARE_FLOOR || deep_share < CAVE_SHARE_FLOOR)
        out.failures.push_back(fmt::format("near {:.4f} or deep {:.4f} < {} of the rays", near_share, deep_share, CAVE_SHARE_FLOOR));
    // Near 30 and deep 8 pass, as 8 * 3 = 24; deep 12 fails, as 36 is over 30. The empty near crop
    // is tested by count, since its luma could not be relied on to fail the comparison.
    if (near.samples == 0 || deep.luma * MOUTH_RATIO > near.luma)
        out.failures.push_back(fmt::format("near-opening {:.2f} < {} x deep {:.2f}", near.luma, MOUTH_RATIO, deep.luma));
    // Without the unlit mask the lit mouth is in the crop: a rule that still passes proves nothing.
    const std::vector<std::uint16_t> mask = cell_mask(ctx, [](const CropSample&) { return true; });
    const LevelStats stats = level_stats(ctx, mask);
    const std::optional<std::string> verdict = cave_dark_rule(stats);
    out.info.push_back(fmt::format("scene {}: E141 c control: the cave-dark rule on every sample (no level-0 mask): mean {:.2f}/255 "
                                   "cluster {} px samples {}: {} (must fail)",
                                   ctx.scene, stats.mean * 255.0, stats.cluster, stats.samples, rule_verdict_text(verdict)));
    member(report, "e141c").set("control_unmasked", cave_stats_json(stats));
    // The sense is reversed here: an empty verdict, which is a pass elsewhere, is the failure.
    if (!verdict) out.failures.push_back("control: the cave-dark rule passes unmasked");
}

std::vector<float> emitter_distance_map(std::span<const CropSample> samples, std::uint32_t width, std::uint32_t height) {
    const std::size_t cols = width / 2, rows = height / 2;
    constexpr float INF = std::numeric_limits<float>::infinity();
    std::vector<float> d(cols * rows, INF);
    for (const CropSample& s : samples)
        if (s.kind == CropHit::Block && is_light_block(s.block)) d[half_cell_index(s.pixel, width)] = 0.0f;
    // A NaN candidate compares false and never replaces a value.
    const auto relax = [&](std::size_t i, std::size_t j, float step) {
        const float candidate = d[j] + step;
        if (candidate < d[i]) d[i] = candidate;
    };
    // First pass, top left to bottom right, reading only neighbours already visited in it: left
    // and the row above. The column tests keep an index from wrapping into the adjoining row.
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t i = r * cols + c;
            if (c > 0) relax(i, i - 1, 1.0f);
            if (r > 0) {
                if (c > 0) relax(i, i - cols - 1, DIAGONAL);
                relax(i, i - cols, 1.0f);
                if (c + 1 < cols) relax(i, i - cols + 1, DIAGONAL);
            }
        }
    // Second pass in the opposite order, reading right and the row below; without it, cells above
    // an emitter or to its left in the same row would stay at infinity. The decrement inside the
    // condition lets the unsigned counter reach 0 and stop.
    for (std::size_t r = rows; r-- > 0;)
        for (std::size_t c = cols; c-- > 0;) {
            const std::size_t i = r * cols + c;
            if (c + 1 < cols) relax(i, i + 1, 1.0f);
            if (r + 1 < rows) {
                if (c + 1 < cols) relax(i, i + cols + 1, DIAGONAL);
                relax(i, i + cols, 1.0f);
                if (c > 0) relax(i, i + cols - 1, DIAGONAL);
            }
        }
    // A cell is two pixels wide.
    for (float& v : d) v *= 2.0f;
    return d;
}

// Collects chunks in a set first, so each is scanned once and no emitter is listed twice, however
// many samples share it. The result follows the set's iteration order, so do not rely on its
// order.
std::vector<glm::ivec3> emitter_cells_near(const game::mirror::ClientWorld& world, std::span<const CropSample> samples) {
    std::unordered_set<voxel_core::ChunkPos, voxel_core::ChunkPosHash> around;
    std::optional<voxel_core::ChunkPos> last;
    for (const CropSample& s : samples) {
        const glm::ivec3 lit = s.front();
        const voxel_core::ChunkPos k = voxel_core::chunk_pos_of({lit.x, lit.y, lit.z});
        // Neighbouring samples mostly share a chunk: its 27 are in the set already.
        if (last && *last == k) continue;
        last = k;
        // The neighbours are included because a light block just across a chunk border can still
        // light the sampled cell.
        for (std::int32_t dz = -1; dz <= 1; ++dz)
            for (std::int32_t dy = -1; dy <= 1; ++dy)
                for (std::int32_t dx = -1; dx <= 1; ++dx) around.insert({k.x + dx, k.y + dy, k.z + dz});
    }
    std::vector<glm::ivec3> out;
    for (const voxel_core::ChunkPos& k : around) {
        const auto found = world.chunks.find(k);
        // The 27 can reach past the chunks the client holds; absent ones contribute nothing.
        if (found == world.chunks.end()) continue;
        const voxel_core::Chunk& chunk = *found->second;
        // A palette without a light block holds none of them.
        if (std::ranges::none_of(chunk.palette(), [](voxel_core::BlockId id) { return is_light_block(id); })) continue;
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
            if (!is_light_block(chunk.block_at(i))) continue;
            const voxel_core::BlockPos p = voxel_core::block_pos_of(k, voxel_core::local_pos_of_cell(i));
            out.emplace_back(p.x, p.y, p.z);
        }
    }
    return out;
}

void cavern_glow_check(const CaveLightContext& ctx, const game::mirror::ClientWorld& world, const CropStats& level0,
                       base::json::Value& report, CaveLightOutcome& out) {
    std::vector<glm::ivec3> emitters = emitter_cells_near(world, ctx.samples);
    // A twelfth of the image height, so the excluded zone scales with the capture: 90 px at 1080
    // rows.
    const float halo = static_cast<float>(ctx.height) * HALO_SHARE;
    base::json::Value& e141c = member(report, "e141c");
    // Must be read before the list is moved into the filter below.
    e141c.set("emitter_cells", static_cast<std::uint64_t>(emitters.size()));
    e141c.set("halo_px", finite_or_null(static_cast<double>(halo)));
    // The filter takes ownership of the distance map and the emitter list and is itself moved into
    // the crop, so none of them may be used after the measurement.
    NearEmitterSample filter{emitter_distance_map(ctx.samples, ctx.width, ctx.height), ctx.width, halo, std::move(emitters)};
    const CropStats near = record_cave_crop(ctx, {"near-emitter", std::move(filter)}, report, out.info);
    const double ratio = near.luma / std::max(level0.luma, TINY);
    out.info.push_back(fmt::format("scene {}: E141 c near-emitter (halo {:.0f} px out) {:.2f}/255 ({} samples) level-0 {:.2f}/255 "
                                   "({} samples) ratio {:.1f} (>= {})",
                                   ctx.scene, halo, near.luma, near.samples, level0.luma, level0.samples, ratio, GLOW_RATIO));
    // Each crop needs its own 100 samples; a well-filled one does not make up for the other.
    if (near.samples < GLOW_MIN_SAMPLES || level0.samples < GLOW_MIN_SAMPLES)
        out.failures.push_back(
            fmt::format("near-emitter {} or level-0 {} samples < {}", near.samples, level0.samples, GLOW_MIN_SAMPLES));
    // A level-0 luma of 1.5 asks for at least 12 near the emitters. Setup already fails level-0
    // above 2, so 16 is the highest demand a scene can meet without that other failure.
    if (near.samples == 0 || level0.luma * GLOW_RATIO > near.luma)
        out.failures.push_back(fmt::format("near-emitter {:.2f} < {} x level-0 {:.2f}", near.luma, GLOW_RATIO, level0.luma));
}

CaveLightOutcome v5_cave_light_checks(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                                      std::uint32_t height, const CameraTransform& camera,
                                      const game::mirror::ClientWorld& world, base::json::Value& report) {
    CaveLightOutcome out;
    if (!is_v5_cave_scene(scene)) return out;
    // Comes first because all three checks read its samples, and the cavern check also compares
    // against its level-0 crop.
    const CaveLightSetup setup = cave_light_setup(scene, world, camera, image, width, height, report, out);
    if (scene == "v5-cave-dark") cave_dark_check(setup.ctx, report, out);
    if (scene == "v5-mouth-in") mouth_in_check(setup.ctx, report, out);
    if (scene == "v5-cavern-glow") cavern_glow_check(setup.ctx, world, setup.level0, report, out);
    return out;
}

std::string sorted_report_text(const base::json::Value& report) { return base::json::to_json_text(sorted(report)); }

V5CaveResult v5_caves_checks(const V5CaveRun& run, const game::mirror::ClientWorld& world) {
    V5CaveResult result;
    if (!is_v5_cave_scene(run.scene)) return result;
    base::json::Value report = base::json::Value::object();
    report.set("scene", run.scene);
    report.set("seed", CENSUS_SEED);
    report.set("worldgen", "terrain-v5");
    CaveLightOutcome out = v5_cave_light_checks(run.scene, run.image, run.width, run.height, run.camera, world, report);
    // Moved out before the write, so the log lines survive even when the report cannot be saved.
    result.info = std::move(out.info);
    std::filesystem::path path = run.capture_path;
    // Swaps the extension and supplies the dot: "shot.png" becomes "shot.json" in the same
    // directory. Captures that differ only in extension would share one report.
    path.replace_extension("json");
    if (const base::Status written = platform::atomic_write(path, sorted_report_text(report), platform::Durability::Fast); !written) {
        result.failure = fmt::format("{}: {}", path.string(), written.error().message);
        return result;
    }
    // Joins all light failures into one text, so the caller sees every broken rule and not just
    // the first.
    if (!out.failures.empty()) result.failure = fmt::format("{}: {}", run.scene, fmt::join(out.failures, "; "));
    return result;
}

}  // namespace client::scene_harness
