#pragma once
// The contact scene's check (label E319): each pixel's surface point is sorted into one of 17
// regions (at a contact, or a little away from it on the same surface, in sun or shade) by its
// camera ray and, where it matters, a ray to the sun; nine ratios of region brightness are held
// to their rules, some against the --disable contact arm, and the pixels that contact shadows
// darken are counted against the --disable contactshadows arm.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/look_checks.hpp"
#include "client/scene_harness/look_report.hpp"
#include "client/scene_harness/walls_checks.hpp"

namespace client::scene_harness {

enum class ContactKind : std::uint8_t { Wall, Steps, Rubble, Cube, Floor };

struct ContactPiece {
    std::string_view block;
    ContactKind kind = ContactKind::Wall;
    BlockBox box;
};

// Two stone walls meeting in a corner, three stone-brick steps, a rubble strip, a stone cube
// and a stone floor patch under the corner, written in this order.
inline constexpr std::array<ContactPiece, 9> CONTACT_LAYOUT{{
    {"stone", ContactKind::Wall, {{-4, 65, -3}, {-4, 68, 1}}},
    {"stone", ContactKind::Wall, {{-4, 65, -4}, {2, 68, -4}}},
    {"stone_bricks", ContactKind::Steps, {{-1, 65, 3}, {-1, 65, 4}}},
    {"stone_bricks", ContactKind::Steps, {{-2, 65, 3}, {-2, 66, 4}}},
    {"stone_bricks", ContactKind::Steps, {{-3, 65, 3}, {-3, 67, 4}}},
    {"rubble", ContactKind::Rubble, {{1, 65, 1}, {2, 65, 1}}},
    {"stone", ContactKind::Cube, {{5, 65, 0}, {5, 65, 0}}},
    {"stone", ContactKind::Floor, {{-3, 64, -3}, {-2, 64, 1}}},
    {"stone", ContactKind::Floor, {{-3, 64, -3}, {2, 64, -2}}},
}};

inline constexpr std::uint8_t NO_REGION = 255;
inline constexpr std::size_t REGION_COUNT = 17;
inline constexpr std::uint64_t MIN_REGION_PX = 100;
inline constexpr std::uint64_t MIN_CONTACT_SHADOW_PX = 100;
inline constexpr double CONTACT_SHADOW_STEP = 8.0 / 255.0;

// The ratios in report order, each a near region's mean over a far region's.
struct ContactRatioPair {
    std::string_view name;
    std::uint8_t near = 0, far = 0;
};
inline constexpr std::array<ContactRatioPair, 9> CONTACT_RATIOS{{
    {"corner_ratio", 0, 1},
    {"foot_ratio", 2, 3},
    {"riser_ratio", 4, 5},
    {"rubble_sun_ratio", 6, 8},
    {"rubble_shadow_ratio", 7, 8},
    {"tread_ratio", 9, 10},
    {"cube_ratio", 11, 12},
    {"sun_foot_ratio", 13, 14},
    {"leak_ratio", 15, 16},
}};

// The region of a surface point: the hit cell, the face's normal and the point where the camera
// ray entered it. `shaded(q)` tells whether q sees the sun; it is asked only where the region
// depends on it.
template <class Shaded>
std::uint8_t contact_region(glm::ivec3 cell, glm::ivec3 n, glm::dvec3 p, Shaded&& shaded);

// One class a pixel of the view, row by row.
std::vector<std::uint8_t> contact_pixel_classes(const SceneView& view, const game::mirror::ClientWorld& world,
                                                glm::dvec3 sun);

struct RegionBin {
    double sum = 0.0;
    std::uint64_t count = 0;
};
using RegionBins = std::array<RegionBin, REGION_COUNT>;
using ContactRatios = std::array<std::optional<double>, CONTACT_RATIOS.size()>;

RegionBins contact_region_bins(std::span<const std::uint8_t> classes, std::span<const std::uint8_t> pixels);
// None where a region of the pair has fewer than 100 pixels or the far mean is not above 0.
ContactRatios contact_region_ratios(const RegionBins& bins);
// The arm's ratios under the running capture's classes; none without the arm.
std::optional<ContactRatios> contact_arm_ratios(std::span<const std::uint8_t> classes,
                                                const std::optional<std::vector<std::uint8_t>>& arm);

// The contact scene's arm capture: none outside a scene run, on an arm run or when it was never
// captured; a failure when it cannot be read or has another size.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> load_contact_arm(
    const std::optional<std::filesystem::path>& capture, bool is_arm_run, std::uint32_t width, std::uint32_t height,
    std::string_view arm);

// The pixels of a region that are darker than the arm's by 8/255 or more (plain byte luma).
std::uint64_t contact_shadow_pixels(std::span<const std::uint8_t> classes, std::span<const std::uint8_t> pixels,
                                    std::span<const std::uint8_t> arm);

// What the rules judge: today's ratios, the arms' (none without the arm), the darkened pixel
// count (none without the contactshadows arm), and the run's kind.
struct ContactMeasures {
    ContactRatios today{};
    std::optional<ContactRatios> contact_arm, shadows_arm;
    std::optional<std::uint64_t> shadow_px;
    bool shadows = false;  // the scene camera draws contact shadows
    bool low = false;      // the capture's folder names the low preset
    bool arm_run = false;  // the capture is one of the arms: lines only
};

// The nine ratio lines and the contact shadow line with their verdicts. A rule that needs an
// arm not captured is skipped and fails the run; one that needs contact shadows the preset does
// not draw is n/a on this preset.
void contact_verdicts(const ContactMeasures& m, LookReport& report);

// Nothing when passed, else one failure text.
std::optional<std::string> contact_checks(std::span<const std::uint8_t> pixels, const SceneView& view,
                                          const game::mirror::ClientWorld& world, LookReport& report);

// ---- The region rules.

namespace contact_detail {

inline bool in(double v, double lo, double hi) { return v >= lo && v <= hi; }

// The horizontal distance from (x, z) to the nearest box of a kind, the box spanning its cells' faces.
inline double kind_distance(ContactKind kind, double x, double z) {
    double best = 1e300;
    for (const ContactPiece& piece : CONTACT_LAYOUT) {
        if (piece.kind != kind) continue;
        const double x0 = piece.box.min.x, x1 = piece.box.max.x + 1.0, z0 = piece.box.min.z, z1 = piece.box.max.z + 1.0;
        const double dx = std::max({x0 - x, 0.0, x - x1}), dz = std::max({z0 - z, 0.0, z - z1});
        best = std::min(best, std::sqrt(dx * dx + dz * dz));
    }
    return best;
}

}  // namespace contact_detail

template <class Shaded>
std::uint8_t contact_region(glm::ivec3 cell, glm::ivec3 n, glm::dvec3 p, Shaded&& shaded) {
    using contact_detail::in;
    const double h = p.y - 65.0, a = p.x + 3.0, b = p.z + 3.0;
    const glm::dvec3 up = p + glm::dvec3(0.0, 0.01, 0.0);
    const auto [x, y, z] = std::array{cell.x, cell.y, cell.z};
    if (n == glm::ivec3(1, 0, 0) && x == -4 && in(y, 65, 68) && in(z, -3, 1)) {  // wall A's face
        if (in(h, 1.0, 3.0)) return b <= 0.15 ? 0 : in(b, 0.6, 0.9) ? 1 : NO_REGION;
        if (!in(b, 1.0, 4.0)) return NO_REGION;
        return h <= 0.15 ? 2 : in(h, 0.6, 0.9) ? 3 : NO_REGION;
    }
    if (n == glm::ivec3(0, 0, 1) && in(x, -4, 2) && in(y, 65, 68) && z == -4) {  // wall B's face
        if (!in(a, 1.0, 5.0) || shaded(p + glm::dvec3(0.0, 0.0, 0.01))) return NO_REGION;
        return h <= 0.15 ? 13 : in(h, 0.6, 0.9) ? 14 : NO_REGION;
    }
    const bool step = in(z, 3, 4) && ((x == -1 && y == 65) || (x == -2 && in(y, 65, 66)) || (x == -3 && in(y, 65, 67)));
    if (step) {
        if (!in(p.z, 3.15, 4.85)) return NO_REGION;
        if (n == glm::ivec3(1, 0, 0) && (x == -2 || x == -3)) {
            const double e = p.y - y;
            return e <= 0.15 ? 4 : e >= 0.85 ? 5 : NO_REGION;
        }
        if (n == glm::ivec3(0, 1, 0) && (x == -1 || x == -2) && p.x - x <= 0.1) return shaded(up) ? 9 : NO_REGION;
        return NO_REGION;
    }
    if (n != glm::ivec3(0, 1, 0) || y != 64) return NO_REGION;
    constexpr std::array KINDS{ContactKind::Wall, ContactKind::Steps, ContactKind::Rubble, ContactKind::Cube};
    std::array<double, 4> d{};
    std::size_t nearest = 0;
    for (std::size_t k = 0; k < KINDS.size(); ++k) {
        d[k] = contact_detail::kind_distance(KINDS[k], p.x, p.z);
        if (d[k] < d[nearest]) nearest = k;
    }
    for (std::size_t k = 0; k < KINDS.size(); ++k)
        if (k != nearest && !(d[k] >= 1.5)) return NO_REGION;
    const double u = d[nearest];
    switch (KINDS[nearest]) {
        case ContactKind::Wall: {
            const std::uint8_t c = in(a, 0.0, 0.1) ? 15 : in(a, 0.4, 0.6) ? 16 : NO_REGION;
            if (c == NO_REGION || !in(b, 1.0, 4.0) || !shaded(up)) return NO_REGION;
            return c;
        }
        case ContactKind::Steps: return in(u, 1.5, 2.0) && !shaded(up) ? 10 : NO_REGION;
        case ContactKind::Rubble:
            if (u <= 0.3) return shaded(up) ? 7 : 6;
            return in(u, 1.5, 2.0) && !shaded(up) ? 8 : NO_REGION;
        case ContactKind::Cube:
            if (in(p.x - 6.0, 0.0, 0.1) && in(p.z, 0.0, 1.0)) return shaded(up) ? 11 : NO_REGION;
            return in(u, 1.5, 2.0) && !shaded(up) ? 12 : NO_REGION;
        case ContactKind::Floor: break;
    }
    return NO_REGION;
}

}  // namespace client::scene_harness
