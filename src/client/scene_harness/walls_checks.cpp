/*
 * Finds which wall panel and texture cell each pixel shows by walking a ray through the world,
 * then judges the panels by brightness statistics. One sample list per panel serves both images:
 * it indexes this capture and the arm capture, so both need the same width and height. The arm is
 * looked up first, and its state picks the branch: compare, report an unusable file, print this
 * run's own figures, or warn that nothing was compared. Panel results go into the look report,
 * whose failure list becomes the returned text.
 */
#include "client/scene_harness/walls_checks.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/numeric.hpp"
#include "client/materials/block_face_uv.hpp"
#include "client/materials/layer_params.hpp"
#include "client/scenes/kit/capture.hpp"
#include "engine/fatal.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view SCENE = "walls";
constexpr std::string_view ARM = "blockvar";

struct PanelMaterial {
    std::uint16_t block = 0;
    float scale = 1.0f;
    std::uint32_t flags = 0;
    std::uint32_t columns = 0, rows = 0;
};

// Entry k belongs to WALL_PANELS[k]. A panel name without a material layer or a block id is fatal,
// since the panel could not be sampled.
std::array<PanelMaterial, WALL_PANELS.size()> panel_materials() {
    // The layer table as the game draws it with block variation on; the far path's surface bit
    // is no part of the mapping.
    const auto table = materials::layer_param_table({.farpath = false});
    std::array<PanelMaterial, WALL_PANELS.size()> out{};
    for (std::size_t k = 0; k < WALL_PANELS.size(); ++k) {
        const auto layer = materials::layer_index(WALL_PANELS[k].block);
        if (!layer) engine::fatal("a material layer");
        const auto id = voxel_core::block_id_by_name(WALL_PANELS[k].block);
        if (!id) engine::fatal("a block of the table");
        const auto& row = table[*layer];
        const auto flags = base::saturating_cast<std::uint32_t>(row[3]);
        // The pattern grid sits in the flag word: columns in bits 8 to 15, rows in bits 16 to 23.
        // Flags 0x080400 give 4 columns and 8 rows.
        out[k] = {*id, row[0], flags, (flags >> 8u) & 0xFFu, (flags >> 16u) & 0xFFu};
    }
    return out;
}

std::string four(std::optional<double> v) { return v ? fmt::format("{:.4f}", *v) : std::string("n/a"); }

struct PanelResult {
    bool failed = false;
    std::string message;
};

// Averages the same pixel positions in both images, so row r of one profile faces row r of the
// other. A profile that cannot be correlated is a failure, not a skip.
PanelResult mortar_result(std::span<const std::uint8_t> today, std::span<const std::uint8_t> arm, std::uint32_t width,
                          std::span<const CellSample> samples) {
    std::vector<std::uint64_t> indices;
    indices.reserve(samples.size());
    for (const CellSample& s : samples) indices.push_back(s.pixel);
    const auto a = row_luma_means(today, width, indices), b = row_luma_means(arm, width, indices);
    const auto r = mortar_correlation(a, b);
    if (!r) return {true, fmt::format("mortar_corr n/a (< {} rows of {} px or flat)", MORTAR_MIN_ROWS, ROW_MIN_PX)};
    // The negated comparison makes a NaN fail as well.
    return {!(*r >= MORTAR_CORR_MIN), fmt::format("mortar_corr {:.4f} (min {:.4f})", *r, MORTAR_CORR_MIN)};
}

PanelResult tint_result(std::span<const std::uint8_t> today, std::span<const std::uint8_t> arm,
                        std::span<const CellSample> samples) {
    const std::string na = fmt::format("n/a (< {} cells of {} px)", TINT_MIN_CELLS, TINT_MIN_CELL_PX);
    const auto t = cell_tint_variation(today, samples);
    if (!t) return {true, "cell_tint_cv " + na};
    const auto a = cell_tint_variation(arm, samples);
    if (!a) return {true, "cell_tint_cv of the arm " + na};
    // The ceiling follows the arm: its 0.05 allows up to 0.06. An arm below 0.0125 puts the
    // ceiling under the fixed minimum, and then no value passes.
    const double hi = CELL_TINT_ARM_FACTOR * *a;
    return {!(CELL_TINT_MIN <= *t && *t <= hi),
            fmt::format("cell_tint_cv {:.4f} (in {:.4f}..={:.4f}) today {:.4f}", *t, CELL_TINT_MIN, hi, *a)};
}

}  // namespace

// Sorting by key puts the pixels of one cell side by side, so one pass over the runs yields the
// cell means. Eight cells at 0.2 and eight at 0.3 have mean 0.25 and deviation 0.05, which gives
// 0.2.
std::optional<double> cell_tint_variation(std::span<const std::uint8_t> pixels, std::span<const CellSample> samples) {
    std::vector<std::pair<std::array<std::int32_t, 5>, double>> lumas;
    lumas.reserve(samples.size());
    for (const CellSample& s : samples) lumas.emplace_back(s.key, pixel_luminance(pixels, s.pixel));
    std::sort(lumas.begin(), lumas.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<double> means;
    // No increment here: i jumps to the end of the run. The inner loop takes at least element i
    // itself, so the loop advances.
    for (std::size_t i = 0; i < lumas.size();) {
        std::size_t j = i;
        double sum = 0.0;
        for (; j < lumas.size() && lumas[j].first == lumas[i].first; ++j) sum += lumas[j].second;
        if (j - i >= TINT_MIN_CELL_PX) means.push_back(sum / static_cast<double>(j - i));
        i = j;
    }
    std::sort(means.begin(), means.end());
    if (means.size() < TINT_MIN_CELLS) return std::nullopt;
    const auto n = static_cast<double>(means.size());
    double sum = 0.0;
    for (const double m : means) sum += m;
    const double mean = sum / n;
    // An all-black panel would otherwise divide by zero at the return.
    if (!(mean > 0.0)) return std::nullopt;
    double squares = 0.0;
    for (const double m : means) squares += (m - mean) * (m - mean);
    return std::sqrt(squares / n) / mean;
}

std::vector<std::optional<double>> row_luma_means(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                  std::span<const std::uint64_t> sample_pixels) {
    if (width == 0) {
        if (!sample_pixels.empty()) engine::fatal("row_luma_means: samples in rows of width 0");
        return {};
    }
    // Integer division drops an incomplete last row: 40000 bytes at width 100 are 100 rows.
    const std::size_t rows = pixels.size() / 4 / width;
    std::vector<double> sums(rows, 0.0);
    std::vector<std::uint64_t> counts(rows, 0);
    for (const std::uint64_t i : sample_pixels) {
        const std::size_t row = i / width;
        if (row >= rows) engine::fatal("row_luma_means: a sample past the last full row");
        sums[row] += pixel_luminance(pixels, i);
        ++counts[row];
    }
    // Rows with too few samples stay empty but keep their place, so the index remains the image
    // row.
    std::vector<std::optional<double>> out(rows);
    for (std::size_t r = 0; r < rows; ++r)
        if (counts[r] >= ROW_MIN_PX) out[r] = sums[r] / static_cast<double>(counts[r]);
    return out;
}

// Being a correlation, it ignores overall gain and offset: a profile twice as bright still scores
// 1, while mortar lines moved to other rows pull it down.
std::optional<double> mortar_correlation(std::span<const std::optional<double>> a, std::span<const std::optional<double>> b) {
    std::vector<std::pair<double, double>> pairs;
    for (std::size_t r = 0; r < std::min(a.size(), b.size()); ++r)
        if (a[r] && b[r]) pairs.emplace_back(*a[r], *b[r]);
    if (pairs.size() < MORTAR_MIN_ROWS) return std::nullopt;
    const auto n = static_cast<double>(pairs.size());
    double ma = 0.0, mb = 0.0;
    for (const auto& [x, y] : pairs) ma += x, mb += y;
    ma /= n, mb /= n;
    double sab = 0.0, saa = 0.0, sbb = 0.0;
    for (const auto& [x, y] : pairs) {
        sab += (x - ma) * (y - mb);
        saa += (x - ma) * (x - ma);
        sbb += (y - mb) * (y - mb);
    }
    if (!(saa > 0.0) || !(sbb > 0.0)) return std::nullopt;
    return sab / std::sqrt(saa * sbb);
}

// Casts one ray per pixel and keeps it if it lands on a panel's sampled cells, on the right face
// and on the expected block; other pixels are dropped. A pixel goes to at most one panel.
std::array<std::vector<CellSample>, WALL_PANELS.size()> wall_samples(const SceneView& view,
                                                                     const game::mirror::ClientWorld& world) {
    const auto materials = panel_materials();
    std::array<std::vector<CellSample>, WALL_PANELS.size()> out;
    LookBlockReader reader(world);
    reader.keep_around(view.eye, WALL_RAY_BLOCKS);
    const glm::dvec3 eye = view.eye;
    for (std::uint32_t r = 0; r < view.height; ++r) {
        for (std::uint32_t c = 0; c < view.width; ++c) {
            const glm::dvec3 dir = glm::normalize(scene_pixel_ray(view, c, r));
            const auto hit = look_ray_walk(reader, view.eye, glm::vec3(dir), WALL_RAY_BLOCKS);
            if (!hit.hit) continue;
            std::size_t k = 0;
            for (; k < WALL_PANELS.size(); ++k) {
                const WallPanel& panel = WALL_PANELS[k];
                // The block test matters because the box alone does not prove that the world holds
                // the panel there; a cell that cannot be read counts as id 0.
                if (hit.normal == panel.normal && panel.sampled.contains(hit.cell) &&
                    reader.block_at(hit.cell).value_or(0) == materials[k].block)
                    break;
            }
            if (k == WALL_PANELS.size()) continue;
            const PanelMaterial& m = materials[k];
            // dir has unit length, so the distance can be scaled along it directly. The point is
            // computed in double and narrowed only for the mapping call.
            const glm::dvec3 p = eye + static_cast<double>(hit.distance) * dir;
            const materials::FaceUv uv = materials::block_face_uv(
                {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)},
                {hit.normal.x, hit.normal.y, hit.normal.z}, {hit.cell.x, hit.cell.y, hit.cell.z}, m.scale, m.flags);
            // Floor, not truncation, keeps -0.5 and 0.5 in different columns. With 4 columns, u =
            // 0.6 gives 2.4 and so column 2.
            const auto column = base::saturating_cast<std::int32_t>(std::floor(static_cast<double>(m.columns) * uv.u));
            const auto row = base::saturating_cast<std::int32_t>(std::floor(static_cast<double>(m.rows) * uv.v));
            out[k].push_back({std::uint64_t{r} * view.width + c, {hit.cell.x, hit.cell.y, hit.cell.z, column, row}});
        }
    }
    return out;
}

// At most one of arm_run, pixels and error is set on return; none of them means that no file was
// found or the view has no capture. The path is filled in before those cases part, so the caller
// can name it.
WallsArm walls_arm(const SceneView& view) {
    WallsArm arm;
    if (!view.capture) return arm;
    arm.path = scenes::kit::preset_capture_path(*view.capture, fmt::format("{}.png", SCENE), ARM);
    if (is_arm_capture(*view.capture, fmt::format("{}.png", SCENE), ARM)) {
        arm.arm_run = true;
        return arm;
    }
    // The error-code overloads do not throw on a missing or unreachable path; both end as no arm.
    std::error_code ec;
    (void)std::filesystem::status(arm.path, ec);
    if (ec || !std::filesystem::exists(arm.path, ec)) return arm;
    auto image = scenes::kit::load_capture(arm.path, {}, view.width, view.height);
    if (!image) {
        arm.error = std::move(image.error());
    } else {
        arm.pixels = std::move(image->pixels);
    }
    return arm;
}

std::optional<std::string> walls_checks(std::span<const std::uint8_t> pixels, const SceneView& view,
                                        const game::mirror::ClientWorld& world, LookReport& report) {
    const WallsArm arm = walls_arm(view);
    const auto samples = wall_samples(view, world);
    for (std::size_t k = 0; k < WALL_PANELS.size(); ++k) {
        const std::string_view name = WALL_PANELS[k].block;
        const std::size_t n = samples[k].size();
        std::vector<PanelResult> results;
        if (arm.error) {
            results.push_back({true, fmt::format("mortar_corr: {}", *arm.error)});
            results.push_back({true, fmt::format("cell_tint_cv: {}", *arm.error)});
        } else if (!arm.pixels) {
            const auto cv = cell_tint_variation(pixels, samples[k]);
            if (arm.arm_run) {
                // This run is the arm, so it prints the ceiling a comparison against it would
                // apply: 0.05 gives max 0.06.
                add_look_line(report, LookLevel::Info,
                              fmt::format("scene {}: E318 {} ({} px) today cell_tint_cv {} (max {})", SCENE, name, n,
                                          four(cv), four(cv ? std::optional(CELL_TINT_ARM_FACTOR * *cv) : std::nullopt)));
            } else {
                add_look_line(report, LookLevel::Warning,
                              fmt::format("scene {}: E318 {} rows SKIPPED: no --disable {} capture yet (cell_tint_cv {}, {} px)",
                                          SCENE, name, ARM, four(cv), n));
            }
        } else {
            results.push_back(mortar_result(pixels, *arm.pixels, view.width, samples[k]));
            results.push_back(tint_result(pixels, *arm.pixels, samples[k]));
        }
        for (PanelResult& result : results) {
            if (result.failed) {
                add_look_line(report, LookLevel::Error,
                              fmt::format("scene {}: E318 {} ({} px) FAILED {}", SCENE, name, n, result.message));
                report.failures.push_back(fmt::format("{} {}", name, result.message));
            } else {
                add_look_line(report, LookLevel::Info, fmt::format("scene {}: E318 {} ({} px) {}", SCENE, name, n, result.message));
            }
        }
    }
    // A judged run without its arm compared nothing: it fails, naming the capture it lacks.
    if (!arm.arm_run && !arm.pixels && !arm.error && view.capture) {
        report.failures.push_back(
            fmt::format("no {} (capture {} with --disable {} into it first)", arm.path.string(), SCENE, ARM));
    }
    // Tests the whole list, so failures already in the report when the call began also count.
    if (report.failures.empty()) return std::nullopt;
    return fmt::format("E318 {}: {}", SCENE, fmt::join(report.failures, "; "));
}

}  // namespace client::scene_harness
