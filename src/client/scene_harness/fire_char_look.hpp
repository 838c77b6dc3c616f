#pragma once
// The char look: burnt planks are dark but keep the wood's grain, their embers glow in the
// texture's cavities, and round glowing dots are few. The charred pixels of the char family are
// held against the planks layer's albedo and ambient occlusion, each reduced to a 128 x 128 map
// looked up at the pixel's texture position, and against the warm shot the scene takes while the
// embers still glow ("fire-char-warm").
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/fire_checks.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "engine/app.hpp"

namespace client::scene_harness {

inline constexpr std::uint32_t LAYER_MAP_SIDE = 128;

// The char scene's warm shot, "fire-char-warm.png" beside its capture: a stale one is removed at
// start-up, and the shot is taken once, on the last frame of the fire clock's second phase,
// while the embers still glow. Runs after the fire clock's step.
void add_warm_shot(engine::App& app);
// Whether the scene camera draws this frame for the warm shot: the `lead` settled frames before
// it and its own (the camera draws only near a shot; an undrawn target reads back blank).
bool warm_shot_draws(std::uint8_t phase, std::uint32_t counter, std::uint32_t lead);

// One charred pixel that lands on planks.
struct CharSample {
    std::uint64_t pixel = 0;
    double area = 0.0;  // square metres of face the 2 x 2 pixels it stands for cover
    glm::vec3 point{0.0f};
    glm::ivec3 cell{0}, normal{0};
};
std::vector<CharSample> char_samples(const FireCheckContext& ctx, std::span<const std::uint64_t> charred);
// The same from the walks' hits of the charred pixels, one each in the same order, when they are
// known, and their view rays (view_ray's bits) when those are.
std::vector<CharSample> char_samples(const FireCheckContext& ctx, std::span<const std::uint64_t> charred,
                                     std::span<const BlockRayHit> hits, std::span<const glm::vec3> rays = {});

// A layer image decoded to one byte a channel: three (RGB) or one (grey).
struct LayerImage {
    std::uint32_t width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> bytes;
};
// "{folder}/{name}.jpg" decoded to `channels` bytes a texel; the error names the file.
std::expected<LayerImage, std::string> load_layer_image(const std::filesystem::path& folder, std::string_view name,
                                                        std::uint32_t channels);

// The planks layer's albedo (linear luma) and ambient occlusion (0..1), each 128 x 128, and how
// block faces map onto them.
struct LayerMaps {
    std::vector<double> albedo, ao;
    float scale = 1.0f;
    std::uint32_t flags = 0;
};
// From the layer's source images in `folder`; the error names what is missing.
std::expected<LayerMaps, std::string> planks_layer_maps(const std::filesystem::path& folder);

// The means of the b x b boxes (b = width / 128) of a square map of width x width values, row-major.
std::expected<std::vector<double>, std::string> box_reduce_128(std::span<const double> values, std::size_t width);

// A layer map's row or column for the texture coordinate t: floor((t - floor t) * 128) as
// doubles give it, at most 127.
std::uint32_t layer_map_coord(float t);

// The faces (cell and normal) of the samples listed in `which`, numbered from 0 in the order
// each is first met: of[j] is the face of samples[which[j]].
struct CharFaces {
    std::vector<std::uint32_t> of;
    std::size_t count = 0;
};
CharFaces char_faces(std::span<const CharSample> samples, std::span<const std::uint32_t> which);

// Warm and bright, on the bytes as stored: (R - B) / 255 >= 40 / 255 and the luma >= 60 / 255.
// Both sides of the first are whole numbers divided by 255, rounded alike: R - B >= 40 says the same.
inline bool ember_pixel(const std::uint8_t* px) { return px[0] - px[2] >= 40 && fire_luma(px) >= 60.0 / 255.0; }

// The ratio of a pixel blob's principal spreads, from its count and its sums of x, y, x², y²
// and xy (a single pixel gives 1).
double blob_elongation(double n, double sx, double sy, double sxx, double syy, double sxy);

// The five char look lines for the charred pixels. `planks` is the planks layer's source folder.
void char_look_checks(const FireCheckContext& ctx, std::span<const std::uint64_t> charred, bool unburnt_available,
                      double unburnt_luma, CheckSink& sink, const std::filesystem::path& planks);
// The same with the planks layer of the asset root.
void char_look_checks(const FireCheckContext& ctx, std::span<const std::uint64_t> charred, bool unburnt_available,
                      double unburnt_luma, CheckSink& sink);
// The same over the charred pixels' samples, collected already.
void char_sample_look_checks(const FireCheckContext& ctx, std::span<const CharSample> samples, bool unburnt_available,
                             double unburnt_luma, CheckSink& sink, const std::filesystem::path& planks);

}  // namespace client::scene_harness
