#pragma once
// The far landscape's looks in an outdoor capture: where the terrain's silhouette meets the sky
// it must blend into the fog without a step (the fogged-silhouette columns, the horizon step, the
// horizon and band checks), a ground-level view's lower half must not be washed out, its near
// ground must show more texture than the far-terrain pass it replaces, and fog must grow
// steadily with distance. Rays and distances are the kit's view measures over the scene world
// and its far tiles. Each check gives nothing (passed, or not its scene) or its failure text,
// and adds its measurement line to `info`.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/scene_harness/look_checks.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

struct SilhouetteColumn {
    std::uint32_t x = 0;
    std::uint32_t r = 0;  // the first row from the top whose ray reaches terrain
    friend bool operator==(const SilhouetteColumn&, const SilhouetteColumn&) = default;
};

// The columns whose silhouette row lies clear of the top and bottom 4 rows and whose ray four
// rows below it reaches terrain at the fog distance or farther, in column order.
std::vector<SilhouetteColumn> fogged_silhouette_columns(const SceneView& view, const game::mirror::ClientWorld& world);

struct HorizonMeasures {
    std::vector<SilhouetteColumn> columns;
    double step = 0.0;      // 0..1
    double contrast = 0.0;  // the lower half's local contrast, 0..1
};

HorizonMeasures horizon_measures(std::span<const std::uint8_t> pixels, const SceneView& view,
                                 const game::mirror::ClientWorld& world);
std::string horizon_measures_line(std::string_view scene, const HorizonMeasures& m);

// Whether the horizon check judges this view: a default-world view without far tiles, and
// "horizon" always.
bool horizon_check_applies(const SceneView& view);
std::optional<std::string> horizon_check(const SceneView& view, std::size_t columns);
// Every view with 64 columns or more, the sun 5 degrees up or higher.
std::optional<std::string> horizon_band_check(const SceneView& view, std::size_t columns, double step);

// "ground-level": the lower half's local contrast against its bound (lower with far tiles).
std::optional<std::string> washed_out_check(const SceneView& view, double contrast);

// "ground-level": the lower half's tiles whose four corners see terrain within 30 m, their mean
// contrast against the parent's by capture height.
std::optional<std::string> near_contrast_check(std::span<const std::uint8_t> pixels, const SceneView& view,
                                               const game::mirror::ClientWorld& world, std::vector<std::string>& info);

// "horizon": mean luma in five distance bands from 40 m to the fog distance, every 8th pixel.
std::optional<std::string> fog_gradient_check(std::span<const std::uint8_t> pixels, const SceneView& view,
                                              const game::mirror::ClientWorld& world, std::vector<std::string>& info);

}  // namespace client::scene_harness
