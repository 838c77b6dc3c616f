/*
 * Checks distant fires, picking the measurement by scene name. Night scenes project a box around
 * the fire and count the warm bright pixels inside it, day scenes pass a column's foot and a least
 * rise to the smoke column check, and the forest scene measures flames and smoke along the front
 * against two other views. The far scenes take their fire from the world's fire cells, the beyond
 * scenes from fixed constants.
 */
#include "client/scene_harness/fire_far.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "client/scene_harness/fire_smoke.hpp"

namespace client::scene_harness {
namespace {

// In percent, not a fraction: in a 1920 x 1080 frame 0.005 % is 103.68 pixels, so 104 must glow.
constexpr double MIN_GLOW_PERCENT = 0.005;
constexpr double MIN_FAR_RISE = 30.0, MIN_BEYOND_RISE = 40.0;
constexpr double MIN_FRONT_FLAMES = 0.7;
constexpr double MIN_FRONT_COVER = 0.0162;
constexpr std::size_t MIN_SMOKE = 200;
constexpr std::string_view GLOW_TEXT = "glow pixels in the fire's bounds, % of the frame";
// Where the beyond scenes put their fire: the server's far fire at (0, 68, -600) with half sizes 12, 4, 4.
constexpr WorldBox BEYOND_BOX{{-11.5f, 64.5f, -603.5f}, {12.5f, 72.5f, -595.5f}};
// The middle and the top of the box above, in the same order as the centroid and highest y the far
// day scene passes.
constexpr ColumnSite BEYOND_SITE{{0.5f, 68.5f, -599.5f}, 72.5f};

std::vector<glm::ivec3> cells_of(const FireCheckContext& ctx) {
    return ctx.world ? fire_cells(*ctx.world) : std::vector<glm::ivec3>{};
}

void glow_line(const FireCheckContext& ctx, CheckSink& sink, std::string_view label, const WorldBox& box) {
    report_check(sink, label, at_least(GLOW_TEXT, 100.0 * glow_share(ctx, box), MIN_GLOW_PERCENT));
}

// The share of the rectangle's pixel columns, clamped to the frame, that hold a flame pixel.
double front_flame_columns(const FireCheckContext& ctx, std::span<const std::uint8_t> flames, glm::vec4 rect) {
    // The negated compare sends NaN as well as negatives to 0, and the limit is applied before the
    // cast, since casting an out-of-range float is undefined. With a limit of 1280, -3.5 gives 0,
    // 12.7 gives 12 and 1300 gives 1280.
    const auto to_index = [](float v, std::uint32_t limit) {
        if (!(v > 0.0f)) return std::uint32_t{0};
        return v >= static_cast<float>(limit) ? limit : static_cast<std::uint32_t>(v);
    };
    // Both ends are truncated and the upper one is excluded: 10.2 to 13.9 covers columns 10, 11
    // and 12.
    const std::uint32_t c0 = to_index(rect.x, ctx.width), c1 = to_index(rect.z, ctx.width);
    const std::uint32_t r0 = to_index(rect.y, ctx.height), r1 = to_index(rect.w, ctx.height);
    std::uint32_t with_flames = 0;
    for (std::uint32_t c = c0; c < c1; ++c) {
        for (std::uint32_t r = r0; r < r1; ++r) {
            const std::size_t k = std::size_t{r} * ctx.width + c;
            if (k < flames.size() && flames[k] != 0) {
                ++with_flames;
                break;
            }
        }
    }
    // A rectangle wholly off one side has no columns; dividing by 1 then gives a share of 0
    // instead of NaN.
    return static_cast<double>(with_flames) / static_cast<double>(c1 > c0 ? c1 - c0 : 1);
}

// The order matters: the flame mask comes first, because the smoke mask takes it as input and the
// flame tops are located from it, and the smoke band is measured up from those tops. The flame
// share is reported before the tops are sought, so it stands even when none are found.
void forest_front(const FireCheckContext& ctx, CheckSink& sink, std::span<const std::uint8_t> firefx,
                  std::span<const std::uint8_t> off) {
    const std::vector<glm::ivec3> cells = cells_of(ctx);
    const FireFootprint footprint = fire_footprint(cells);
    const std::vector<std::uint8_t> flames = flame_change_mask(ctx.pixels, firefx);
    const WorldBox front{footprint.min, footprint.max + glm::vec3(0.0f, 2.5f, 0.0f)};
    const auto rect = project_box(ctx, front);
    if (!rect) {
        report_check(sink, "E256 forest", {true, "front behind the camera"});
        return;
    }
    report_check(sink, "E256 forest flames", at_least("front columns with flames", front_flame_columns(ctx, flames, *rect),
                                                      MIN_FRONT_FLAMES));
    const std::vector<std::uint8_t> smoke = smoke_mask(ctx.pixels, off, flames);
    const ViewPlane plane = view_plane(ctx, footprint.centroid);
    const glm::vec2 span = footprint_span(footprint, plane);
    const auto tops = locate_flame_tops(ctx, plane, flames, span.x, span.y);
    if (!tops) {
        report_check(sink, "E256 forest smoke", {true, "no flame pixels over the front"});
        return;
    }
    // Every pixel's ray meets the plane, so a mask of all set pixels yields the band's hits.
    const std::vector<std::uint8_t> every(smoke.size(), 1);
    std::size_t band = 0, band_smoke = 0;
    for (const PlaneHit& hit : mask_plane_hits(ctx, every, plane.centre, plane.right, plane.forward)) {
        const double h = static_cast<double>(hit.height) - *tops;
        // Keeps hits within the front's width and less than 2 m above the tops: with tops at 5.0,
        // a hit at 6.2 counts and one at 7.0 does not. Written as a negation, it also drops NaN
        // hits.
        if (!(span.x <= hit.along && hit.along < span.y && 0.0 <= h && h < 2.0)) continue;
        ++band;
        band_smoke += smoke[hit.pixel] != 0 ? 1 : 0;
    }
    // Under 200 smoke pixels the cover is NaN rather than a share drawn from a handful: 200 in a
    // band of 10000 give 0.02, 199 give NaN.
    const double cover = band_smoke >= MIN_SMOKE ? static_cast<double>(band_smoke) / static_cast<double>(std::max<std::size_t>(band, 1))
                                                 : std::numeric_limits<double>::quiet_NaN();
    report_check(sink, "E256 forest smoke",
                 at_least(fmt::format("smoke cover 0-2 m over the tops ({} px)", band_smoke), cover, MIN_FRONT_COVER));
}

}  // namespace

// Tests pixel centres against the projected rectangle but divides by the whole frame, so the share
// also shrinks as the fire gets smaller on screen.
double glow_share(const FireCheckContext& ctx, const WorldBox& box) {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    const glm::vec3 grow(10.0f, 12.0f, 10.0f);
    const auto rect = project_box(ctx, {box.min - grow, box.max + grow});
    if (!rect) return NaN;
    const std::size_t pixels = std::size_t{ctx.width} * ctx.height;
    if (pixels == 0) return NaN;
    std::size_t glowing = 0;
    for (std::uint32_t y = 0; y < ctx.height; ++y) {
        const float cy = static_cast<float>(y) + 0.5f;
        if (!(rect->y <= cy && cy <= rect->w)) continue;
        for (std::uint32_t x = 0; x < ctx.width; ++x) {
            const float cx = static_cast<float>(x) + 0.5f;
            if (!(rect->x <= cx && cx <= rect->z)) continue;
            const std::uint8_t* px = ctx.pixels.data() + 4 * (std::size_t{y} * ctx.width + x);
            // The bytes are promoted to int before subtracting, so a blue pixel with R 100 and B
            // 200 gives -100 and fails instead of wrapping.
            if (px[0] - px[2] >= 40 && fire_luma(px) >= 120.0 / 255.0) ++glowing;
        }
    }
    return static_cast<double>(glowing) / static_cast<double>(pixels);
}

// These names must match the branches of `far_fire_checks`: one listed only here would be owned
// yet report nothing.
bool owns_far_fire_scene(std::string_view scene) {
    return scene == "fire-far" || scene == "fire-far-day" || scene == "fire-forest";
}

void far_fire_checks(const FireCheckContext& ctx, CheckSink& sink) {
    if (ctx.scene == "fire-far") {
        const FireFootprint footprint = fire_footprint(cells_of(ctx));
        glow_line(ctx, sink, "E256 far glow", {footprint.min, footprint.max});
    } else if (ctx.scene == "fire-far-day") {
        const FireFootprint footprint = fire_footprint(cells_of(ctx));
        smoke_column_check(ctx, "E256 column", {footprint.centroid, footprint.max.y}, MIN_FAR_RISE, sink);
    } else if (ctx.scene == "fire-forest") {
        measure_against_firefx_and_smoke(ctx, sink, "E256 forest", forest_front);
    }
}

bool owns_glow_scene(std::string_view scene) { return scene == "fire-beyond" || scene == "fire-beyond-day"; }

// Never reads `ctx.world`: this fire lies beyond the loaded chunks, so its box and site are the
// constants above and must follow the server's placement.
void glow_checks(const FireCheckContext& ctx, CheckSink& sink) {
    if (ctx.scene == "fire-beyond") {
        glow_line(ctx, sink, "E262 glow", BEYOND_BOX);
    } else if (ctx.scene == "fire-beyond-day") {
        smoke_column_check(ctx, "E262 column", BEYOND_SITE, MIN_BEYOND_RISE, sink);
    }
}

}  // namespace client::scene_harness
