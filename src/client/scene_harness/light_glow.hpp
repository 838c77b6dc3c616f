#pragma once
// The night field's glow checks: by day a glowing block's faces stand out against the block
// beside them; at night the glowing faces are bright but not washed out, a lantern's panel and
// magma's brightest share outshine the rest of their faces, and bloom lifts a ring of pixels
// about the glowing blocks against the bloom-off view (label E94); in the flicker scene the
// torch's wall flickers within bounds over the stepped frames while the glow crystal's and the
// lantern's walls stay steady (label E95). Beside them the samplers they take their lumas with.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/light_checks.hpp"

namespace client::scene_harness {

// The lumas of a crop's samples, ascending, and the share of them with a channel at 255.
struct CropLumas {
    std::vector<double> lumas;
    double clipped = 0.0;
};

// The luma of a sample's pixel on the 0..255 scale (single-precision weights, a double sum).
double glow_sample_luma(const LightCheckContext& ctx, const CropSample& s);
// The crop of that name; a name the list lacks stops the program ("a light crop").
const LightCrop& glow_crop(const LightCheckContext& ctx, std::string_view name);
CropLumas crop_lumas(const LightCheckContext& ctx, std::string_view name);
// Only the crop's samples on faces of `normal`.
CropLumas face_crop_lumas(const LightCheckContext& ctx, std::string_view name, glm::ivec3 normal);
// How far inside its face the sample's pixel lies, in blocks (0.5 at a face's centre), from the
// pixel's camera ray met with the face plane; not a number for a ray along the plane.
float face_edge_distance(const LightCheckContext& ctx, const CropSample& s);

double list_mean(std::span<const double> values);
// The last floor(q n) values of an ascending list.
std::span<const double> brightest_share(std::span<const double> ascending, double q);
// The value at index ceil(0.9 n) - 1 of an ascending list; 0 for none.
double list_p90(std::span<const double> ascending);

// The flicker scene's stepped frames as the glow capture measures them: per frame none, or the
// mean lumas of "torch-wall", "glow-crystal-wall" and "lantern-wall". A new series raises the
// generation; a frame asked for in an older series is dropped when it comes back.
struct GlowSequenceRecord {
    std::mutex lock;
    std::uint32_t generation = 0;
    std::vector<std::optional<std::array<double, 3>>> frames;
};
GlowSequenceRecord& glow_sequence_record();
inline constexpr std::uint32_t GLOW_FRAMES = 120;

// "light-day", "light-night" and "light-night-flicker"; none for any other scene.
std::optional<std::string> glow_checks(const LightCheckContext& ctx, std::vector<std::string>& info);

}  // namespace client::scene_harness
