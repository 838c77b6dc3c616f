/*
 * Measures stone and its shading in captures, in two separate steps. For the scenes in the crop
 * table, a mask of the pixels showing one block is built, its texture figures are logged, and only
 * too small a crop fails. For the steps scene, one ray per 2 x 2 pixels finds the face behind each
 * sample, and the samples are sorted by place and sunlight into five classes whose means go to the
 * verdict. Each step returns nothing for a scene that is not its own, and otherwise adds its
 * figures to the caller's list before it judges.
 */
#include "client/scene_harness/stone_checks.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/terrain_cast.hpp"
#include "client/scenes/kit/view_measures.hpp"
#include "engine/fatal.hpp"

namespace client::scene_harness {
namespace {

struct CropRow {
    std::string_view scene, block;
};
// A scene may have several rows: "materials" is measured twice, each time with a fresh mask for
// its block.
constexpr std::array<CropRow, 3> CROPS{{
    {"stone-wall", "stone"},
    {"materials", "stone"},
    {"materials", "cobblestone"},
}};

constexpr std::int64_t COARSE_STEP = 8;
constexpr float STEPS_VIEW_REACH = 48.0f, STEPS_SUN_REACH = 64.0f;

CaptureCamera camera_of(const SceneView& view) { return {view.rotation, view.eye}; }

std::string optional_text(const std::optional<double>& v, int decimals) {
    return v ? fmt::format("{:.{}f}", *v, decimals) : std::string("n/a");
}

// The sums of one lighting class, made into means once every pixel is in.
struct ShadeSum {
    double y = 0.0, r = 0.0, g = 0.0, b = 0.0;
    std::uint64_t n = 0;
    // The index counts pixels, not bytes: each pixel takes four bytes, of which the fourth is not
    // read.
    void add(std::span<const std::uint8_t> pixels, std::size_t pixel) {
        const std::uint8_t* p = &pixels[4 * pixel];
        y += scenes::kit::luma_of(p[0], p[1], p[2]);
        r += p[0] / 255.0;
        g += p[1] / 255.0;
        b += p[2] / 255.0;
        ++n;
    }
    ShadeRegion mean() const {
        using scenes::kit::mean_of;
        return {mean_of(y, n), mean_of(r, n), mean_of(g, n), mean_of(b, n), n};
    }
};

// A sample whose ray met nothing keeps hit at false and so matches no neighbour.
struct GridCell {
    bool hit = false;
    glm::ivec3 normal{0};
    std::int32_t plane = 0;
    glm::vec3 point{0.0f};
    glm::ivec3 cell{0};
};

// The face's coordinate along its normal. A positive normal lies on the far side of its cell,
// hence one more: cell y 64 facing +y gives 65, while cell x 12 facing -x gives 12. The sum works
// because a face normal has a single non-zero component.
std::int32_t face_plane(glm::ivec3 n, glm::ivec3 c) {
    std::int32_t plane = 0;
    for (int a = 0; a < 3; ++a) plane += std::abs(n[a]) * (std::max(n[a], 0) + c[a]);
    return plane;
}

// Only b is tested for a hit, so the caller must have tested a. Coplanar faces of different blocks
// count as the same face.
bool same_face(const GridCell& a, const GridCell& b) { return b.hit && b.normal == a.normal && b.plane == a.plane; }

// All five rays blocked: shadow; all free: sun; a penumbra point is neither.
std::optional<bool> sun_blocked(glm::vec3 p, glm::vec3 sun, const SceneView& view, const game::mirror::ClientWorld& world) {
    const glm::vec3 base{p.x, p.y + 0.01f, p.z};
    // The cross spreads 0.3 in the horizontal plane, which suits points on the ground. A single
    // ray that disagrees with the other four makes the point penumbra, and the caller drops it.
    constexpr std::array<glm::vec3, 5> OFFSETS{{{0, 0, 0}, {0.3f, 0, 0}, {-0.3f, 0, 0}, {0, 0, 0.3f}, {0, 0, -0.3f}}};
    int blocked = 0;
    for (const glm::vec3& o : OFFSETS)
        blocked += scenes::kit::terrain_ray_cast(base + o, sun, STEPS_SUN_REACH, world, view.far_tiles).hit ? 1 : 0;
    if (blocked == 5) return true;
    if (blocked == 0) return false;
    return std::nullopt;
}

std::string class_text(const ShadeRegion& r) { return fmt::format("{:.1f}/255 ({} samples)", r.luma * 255.0, r.count); }

}  // namespace

// Finds the block's pixels in two passes, a coarse one for a bounding box and a full one inside
// it, so that most of an image with a small crop is not tested pixel by pixel. The colours matter
// only to the last two measures; the mask comes from the camera and the world.
CropMeasure measure_crop(std::span<const std::uint8_t> pixels, const SceneView& view,
                         const game::mirror::ClientWorld& world, voxel_core::BlockId block) {
    const std::int64_t w = view.width, h = view.height;
    const CaptureCamera camera = camera_of(view);
    const auto shows = [&](std::int64_t x, std::int64_t y) {
        return block_face_mask(camera, view.width, view.height, world, block, static_cast<std::uint32_t>(x),
                               static_cast<std::uint32_t>(y));
    };
    // The box starts inverted. If no coarse sample shows the block, the second pass tests no pixel
    // in an image more than 16 pixels wide or high, and the mask stays empty.
    std::int64_t min_x = w, min_y = h, max_x = 0, max_y = 0;
    for (std::int64_t y = 0; y < h; y += COARSE_STEP) {
        for (std::int64_t x = 0; x < w; x += COARSE_STEP) {
            if (!shows(x, y)) continue;
            min_x = std::min(min_x, x), max_x = std::max(max_x, x);
            min_y = std::min(min_y, y), max_y = std::max(max_y, y);
        }
    }
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(w * h), 0);
    CropMeasure m;
    // The block can reach up to 7 pixels past the outermost coarse samples, so the box is widened
    // by one step. A face over x 3 to 20 is sampled at 8 and 16, and the widened range 0 to 24
    // covers it.
    for (std::int64_t y = std::max<std::int64_t>(min_y - COARSE_STEP, 0); y <= std::min(max_y + COARSE_STEP, h - 1); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(min_x - COARSE_STEP, 0); x <= std::min(max_x + COARSE_STEP, w - 1); ++x) {
            if (!shows(x, y)) continue;
            mask[static_cast<std::size_t>(x + y * w)] = 1;
            ++m.pixels;
        }
    }
    // A pixel is interior when its whole 3 x 3 neighbourhood is in the mask, so a 10 x 10 patch
    // has 64. Starting one pixel in from the image border keeps the neighbour reads within the
    // mask.
    if (w >= 3 && h >= 3) {
        for (std::int64_t y = 1; y + 1 < h; ++y) {
            for (std::int64_t x = 1; x + 1 < w; ++x) {
                bool inside = true;
                for (std::int64_t yy = y - 1; yy <= y + 1 && inside; ++yy)
                    for (std::int64_t xx = x - 1; xx <= x + 1 && inside; ++xx) inside = mask[static_cast<std::size_t>(xx + yy * w)] == 1;
                m.interior += inside ? 1 : 0;
            }
        }
    }
    // When the ratio is not valid the field stays empty and is logged as n/a, not as 0.
    if (const HighFrequency hf = high_frequency_ratio(pixels, view.width, view.height, mask); hf.valid) m.high_frequency = hf.ratio;
    m.glint = glint_fraction(pixels, mask);
    return m;
}

std::optional<std::string> stone_crops_step(std::span<const std::uint8_t> pixels, const SceneView& view,
                                            const game::mirror::ClientWorld& world, std::vector<std::string>& info) {
    std::vector<std::string> short_crops;
    bool judged = false;
    for (const CropRow& row : CROPS) {
        if (row.scene != view.name) continue;
        judged = true;
        const auto block = voxel_core::block_id_by_name(row.block);
        // The names come from the table above, so an unknown one stops the program instead of
        // becoming a scene failure.
        if (!block) engine::fatal("a block of the table");
        const CropMeasure m = measure_crop(pixels, view, world, *block);
        info.push_back(fmt::format("scene {}: E241 crop {} stone_hf {} stone_glint {} (max {}) pixels {} interior {}", view.name,
                                   row.block, optional_text(m.high_frequency, 4), optional_text(m.glint, 5), CROP_GLINT_MAX,
                                   m.pixels, m.interior));
        // Only the interior count can fail here; the high-frequency and glint figures, even with
        // the printed maximum, are for the log.
        if (m.interior < CROP_MIN_INTERIOR)
            short_crops.push_back(fmt::format("crop {}: {} interior pixels < {}", row.block, m.interior, CROP_MIN_INTERIOR));
    }
    if (!judged || short_crops.empty()) return std::nullopt;
    return fmt::format("E241 {}: {}", view.name, fmt::join(short_crops, "; "));
}

// Distance on the ground plane to the nearest rectangle, 0 inside one. Per axis at most one of the
// two differences is positive: for x0 = 0 and x1 = 4, x = 6 gives dx = 2. Offsets of 3 and 4 past
// a corner give 5.
double footprint_distance(float x, float z) {
    double best = INFINITY;
    for (const FootRect& r : STEPS_FOOTPRINT) {
        const double dx = std::max({static_cast<double>(r.x0) - x, 0.0, static_cast<double>(x) - r.x1});
        const double dz = std::max({static_cast<double>(r.z0) - z, 0.0, static_cast<double>(z) - r.z1});
        best = std::min(best, std::sqrt(dx * dx + dz * dz));
    }
    return best;
}

StepsClasses classify_steps(std::span<const std::uint8_t> pixels, const SceneView& view,
                            const game::mirror::ClientWorld& world) {
    std::array<ShadeSum, 5> sums{};
    ShadeSum pillar_x, pillar_z;
    // Six pixels each way make a 3 x 3 grid, the smallest with a sample that has all four
    // neighbours.
    if (view.width > 5 && view.height > 5) {
        const std::uint32_t cols = view.width / 2, rows = view.height / 2;
        // One primary ray per 2 x 2 pixels, kept so the neighbour test reads records, not rays.
        std::vector<GridCell> grid(std::size_t{cols} * rows);
        for (std::uint32_t r = 0; r < rows; ++r) {
            for (std::uint32_t c = 0; c < cols; ++c) {
                // The ray passes through the centre of pixel (2c, 2r), the same pixel whose colour
                // is summed below; the two must stay in step.
                const glm::vec3 d = glm::normalize(scenes::kit::camera_ray(view.rotation, static_cast<float>(2 * c) + 0.5f,
                                                                           static_cast<float>(2 * r) + 0.5f, view.width, view.height));
                const RayHit hit = scenes::kit::terrain_ray_cast(view.eye, d, STEPS_VIEW_REACH, world, view.far_tiles);
                if (!hit.hit) continue;
                grid[std::size_t{r} * cols + c] = {true, hit.normal, face_plane(hit.normal, hit.cell),
                                                   view.eye + d * hit.distance, hit.cell};
            }
        }
        const glm::vec3 sun = scenes::kit::sun_direction(view.sun_azimuth_deg, view.sun_elevation_deg);
        for (std::uint32_t r = 1; r + 1 < rows; ++r) {
            for (std::uint32_t c = 1; c + 1 < cols; ++c) {
                const std::size_t i = std::size_t{r} * cols + c;
                const GridCell& g = grid[i];
                // Samples beside an edge are dropped, because their pixels may blend two faces.
                // The loop bounds keep all four neighbour indices inside the grid.
                if (!g.hit || !same_face(g, grid[i - 1]) || !same_face(g, grid[i + 1]) || !same_face(g, grid[i - cols]) ||
                    !same_face(g, grid[i + cols]))
                    continue;
                const std::size_t pixel = std::size_t{2 * c} + std::size_t{2 * r} * view.width;
                if (g.normal == glm::ivec3(0, 1, 0)) {
                    // Upward faces at other heights, such as the step tops, belong to no class.
                    if (g.plane != STEPS_GROUND_PLANE) continue;
                    const double dist = footprint_distance(g.point.x, g.point.z);
                    const bool base = dist <= 0.5;
                    // Ground between 0.5 and 4 blocks from the footprint is neither base nor open,
                    // which keeps the two classes clearly apart.
                    if (!base && !(dist >= 4.0)) continue;
                    const std::optional<bool> shadow = sun_blocked(g.point, sun, view, world);
                    if (!shadow) continue;
                    // Classes 0 and 1 are the base in shadow and in sun, 2 and 3 the open ground
                    // in shadow and in sun. The log and the verdict rely on this order.
                    sums[base ? (*shadow ? 0 : 1) : (*shadow ? 2 : 3)].add(pixels, pixel);
                } else if (g.normal.y == 0) {
                    // A side face turned away from the sun is in shadow without any ray being
                    // cast. Faces edge-on to the sun give 0 and are skipped along with the lit
                    // ones.
                    if (!(static_cast<float>(g.normal.x) * sun.x + static_cast<float>(g.normal.z) * sun.z < 0.0f)) continue;
                    sums[4].add(pixels, pixel);
                    // Pillar samples count in class 4 as well, and are split here by the axis
                    // their face looks along.
                    const bool pillar = (g.cell.x == 12 || g.cell.x == 13) && (g.cell.z == -5 || g.cell.z == -4);
                    if (pillar) (g.normal.x != 0 ? pillar_x : pillar_z).add(pixels, pixel);
                }
            }
        }
    }
    StepsClasses out;
    for (std::size_t k = 0; k < sums.size(); ++k) out.regions[k] = sums[k].mean();
    out.pillar_x = pillar_x.mean();
    out.pillar_z = pillar_z.mean();
    return out;
}

std::optional<std::string> steps_shading_step(std::span<const std::uint8_t> pixels, const SceneView& view,
                                              const game::mirror::ClientWorld& world, std::uint32_t variant_bits,
                                              std::vector<std::string>& info) {
    if (view.name != "steps") return std::nullopt;
    // Bit 0 of the variant selects the bloom minimum; the other bits have no effect here.
    const double faces_min = (variant_bits & 1u) ? STEPS_FACES_MIN_BLOOM : STEPS_FACES_MIN;
    const StepsClasses k = classify_steps(pixels, view, world);
    const auto& y = k.regions;
    const ShadeRegion& shade = y[2];
    // The sample counts are printed beside the means because a ratio means little when one of its
    // classes is nearly empty.
    info.push_back(fmt::format(
        "scene {}: ground luma: step base in shadow {}, in sun {}; open ground in shadow {}, in sun {}; side faces in shadow {}; "
        "step base / open shadow {:.3f} (max {}), open shadow / sun {:.3f} (min {}), faces / open sun {:.3f} (min {}); "
        "open shadow RGB {:.1f}, {:.1f}, {:.1f}/255, hue {:.1f} deg (max {}); pillar shaded faces along x {}, along z {}, "
        "differ {:.2f}/255",
        view.name, class_text(y[0]), class_text(y[1]), class_text(y[2]), class_text(y[3]), class_text(y[4]),
        y[0].luma / y[2].luma, STEPS_AO_MAX, y[2].luma / y[3].luma, STEPS_SHADOW_MIN, y[4].luma / y[3].luma, faces_min,
        shade.r * 255.0, shade.g * 255.0, shade.b * 255.0, shade_hue(shade.r, shade.g, shade.b), STEPS_HUE_MAX,
        class_text(k.pillar_x), class_text(k.pillar_z), std::fabs(k.pillar_x.luma - k.pillar_z.luma) * 255.0));
    // The pillar figures are not passed on, so their difference is logged but cannot fail the
    // scene.
    return steps_shading_verdict(k.regions, faces_min);
}

// A wall one block thick at z -8, six wide and three high: 6 x 3 = 18 cells, the number reserved.
BlockList stone_wall_cells() {
    const auto stone = voxel_core::block_id_by_name("stone");
    if (!stone) engine::fatal("a block of the table");
    BlockList list;
    list.cells.reserve(18);
    for (std::int32_t y = 65; y <= 67; ++y)
        for (std::int32_t x = 0; x <= 5; ++x) list.cells.push_back({{x, y, -8}, *stone});
    return list;
}

}  // namespace client::scene_harness
