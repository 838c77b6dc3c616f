#pragma once
// The light scenes' checks on their capture: one CPU view of it shared by every light check (the
// sample grid with its light, the variant's crops, each crop's logged mean), the bloom probe's
// two extra views of the same capture, and the lantern and torch checks (label E92): brightness
// rising with the light level, the lantern's wall lit but not burnt out, warm lights warm and
// the glow crystal blue, the sealed side chamber dark unless the scene opens a leak into it.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/scene_harness/light_model.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

// The light scenes and their light world variants, as the scene table holds them.
struct LightSceneRow {
    std::string_view name;
    std::uint8_t variant;
};
std::span<const LightSceneRow> light_scene_rows();
std::optional<std::uint8_t> light_scene_variant(std::string_view scene);

// The bloom probe's two extra shots of the capture's view, taken a few settled frames before it
// into files beside it: slot 0 without bloom, slot 1 without bloom and with the fire cubes hidden.
std::filesystem::path bloom_shot_path(const std::filesystem::path& capture, unsigned slot);

// Whether the view the probe shot had bloom to switch off; set by the probe, read by the checks.
struct BloomFlag {
    std::mutex lock;
    bool bloom = false;
};
BloomFlag& bloom_flag();

// The probe's shots as the checks read them: RGBA8 of the capture's size, or absent.
struct BloomViews {
    std::shared_ptr<const std::vector<std::uint8_t>> bloom_off;
    std::shared_ptr<const std::vector<std::uint8_t>> cube_free;
};
// Loads both shots beside the capture; a missing or mis-sized one stays absent.
BloomViews load_bloom_views(const std::filesystem::path& capture, std::uint32_t width, std::uint32_t height);

struct LightCheckContext {
    std::string_view scene;
    std::span<const std::uint8_t> image;  // RGBA8, rows top down
    std::span<const CropSample> samples;
    std::span<const LightCrop> crops;
    std::filesystem::path capture_path;
    std::uint32_t width = 0, height = 0;
    CameraTransform camera;
    const game::mirror::ClientWorld* world = nullptr;
    std::uint8_t camera_block_light = 0;  // the cave variants only
    std::array<std::uint8_t, 4> variant_bits{};
    BloomViews bloom;
};

struct LightCheckResult {
    std::vector<std::string> info;       // the lines logged, in order
    std::optional<std::string> failure;  // none: passed, or not a light scene
};

// The crop named `name` of the context measured on `image` (the capture's size); all zero for a
// name the list lacks.
CropStats crop_stats(const LightCheckContext& ctx, std::span<const std::uint8_t> image, std::string_view name);

// The crop of that name, or null.
const LightCrop* find_crop(std::span<const LightCrop> crops, std::string_view name);
// The luma of a sample's pixel; the samples come from this image's grid (else the program stops).
double pixel_luma(std::span<const std::uint8_t> image, std::uint64_t pixel);

// A second capture of the same size as the context's, or why it cannot be compared.
std::expected<std::vector<std::uint8_t>, std::string> load_matching_capture(const LightCheckContext& ctx,
                                                                          const std::filesystem::path& path);

// The capture at `path` of `companion`, the scene run into this run's folder first, of the
// context's size. Without it "scene {}: {shown} SKIPPED: no … (capture {companion} into it
// first)" and the failure "{failed} SKIPPED: …", as the comparison cannot be judged; one that
// cannot be compared fails with "{failed}: {why}". None in both cases.
std::optional<std::vector<std::uint8_t>> companion_capture(const LightCheckContext& ctx, const std::filesystem::path& path,
                                                           std::string_view companion, std::string_view shown, std::string_view failed,
                                                           std::vector<std::string>& info, std::vector<std::string>& failures);

// The stored view without bloom, when it is there, of the capture's size and not much darker
// than the capture.
std::expected<std::shared_ptr<const std::vector<std::uint8_t>>, std::string> bloom_probe(const LightCheckContext& ctx,
                                                                                       std::vector<std::string>& info);

struct CubeFree {
    std::shared_ptr<const std::vector<std::uint8_t>> bloom_off;
    std::vector<CropSample> samples;  // those the fire cubes do not cover
};
std::expected<CubeFree, std::string> cube_free_samples(const LightCheckContext& ctx, std::vector<std::string>& info);

// "light-cave", "light-cave-leak" and "light-night"; none for any other scene.
std::optional<std::string> e92_checks(const LightCheckContext& ctx, std::vector<std::string>& info);

// The whole light chain for a scene run's capture; nothing for a scene that is not a light scene.
struct LightRunInputs {
    std::string_view scene;
    std::span<const std::uint8_t> image;
    std::uint32_t width = 0, height = 0;
    CameraTransform camera;
    std::filesystem::path capture_path;
    std::uint32_t variant_word = 0;
};
bool is_light_scene(std::string_view scene);
// The disabled word whose arm folder the capture lies in: such a run is not judged.
std::optional<std::string_view> light_arm_of_run(const std::filesystem::path& capture,
                                                 std::span<const std::string_view> disabled);
// With `bloom` absent the probe's shots are loaded from beside the capture.
LightCheckResult light_scene_checks(const LightRunInputs& run, const game::mirror::ClientWorld& world,
                                    std::optional<BloomViews> bloom = std::nullopt);

}  // namespace client::scene_harness
