#pragma once
// The target-outline scene's checks (label E316): where the edges of the two target blocks lie
// in the capture and which of their pixels the camera sees, how wide and how dark the outline
// is along them against the capture of the `--disable outline` arm, that nothing changed away
// from them, how much the edges flicker over a TAA frame series, and the outline pass's GPU time.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/scene_harness/look_checks.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/image/png.hpp"

namespace client::scene_harness {

inline constexpr std::string_view OUTLINE_SCENE = "target-outline";

struct OutlineTarget {
    std::string_view name;
    std::array<std::int32_t, 3> block;
};

// Always walked in this order, by the checks and by the frame series.
inline constexpr std::array<OutlineTarget, 2> OUTLINE_TARGETS{{{"stone", {3, 66, -8}}, {"log", {1, 65, -8}}}};

// One visible pixel on a projected block edge, with the axis step that crosses the edge and
// the cosine of the edge's angle to the nearer screen axis.
struct OutlineEdgeSample {
    std::int32_t x = 0, y = 0;
    std::int32_t dx = 0, dy = 0;
    double weight = 0.0;
    friend bool operator==(const OutlineEdgeSample&, const OutlineEdgeSample&) = default;
};

// The steps of one projected edge whose pixel lies inside the capture: step i sits at
// t = (i + 2) / L along the edge. Only the steps that can land inside are visited, so an edge
// whose end projects far off screen costs its visible length, not its projected one.
struct EdgeStep {
    double t = 0.0;
    std::int32_t x = 0, y = 0;
};
struct EdgeWalk {
    std::vector<EdgeStep> steps;
    std::uint64_t visited = 0;  // steps whose pixel was computed
};
EdgeWalk walk_projected_edge(glm::vec2 s0, glm::vec2 s1, std::uint32_t width, std::uint32_t height);

// The visible samples of the twelve edges of a block seen with the camera's pose (60 degrees
// vertical field, looking along -z); an unloaded chunk reads as air.
std::vector<OutlineEdgeSample> outline_edge_samples(const game::mirror::ClientWorld& world, glm::quat rotation,
                                                    glm::vec3 eye, std::uint32_t width, std::uint32_t height,
                                                    std::array<std::int32_t, 3> block);

// Linear luminance of pixel `index` of an RGBA8 image; alpha is ignored.
double outline_luma(std::span<const std::uint8_t> pixels, std::size_t index);

// Comparison of two images under a mask (1 = compared): the difference of a pixel is the
// largest of its four channel differences.
struct MaskedDiff {
    std::uint64_t differ = 0;
    double mean = 0.0;  // 0-255; 0 when nothing was compared
    std::uint64_t compared = 0;
    std::uint8_t largest = 0;
};
MaskedDiff masked_pixel_diff(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                             std::span<const std::uint8_t> mask);

// 1 everywhere but the 9x9 squares round the samples, clipped at the borders.
std::vector<std::uint8_t> off_outline_mask(std::span<const OutlineEdgeSample> samples, std::uint32_t width,
                                           std::uint32_t height);

enum class OutlineTaa : std::uint8_t { Off = 0, On = 1, NoCamera = 2 };

struct OutlineLine {
    bool warning = false;
    std::string text;
};

// Lines in the order they are logged, and the failure items in the order they are joined.
struct OutlineReport {
    std::vector<OutlineLine> lines;
    std::vector<std::string> failures;
    bool judged = true;  // false in an arm run, which only makes the picture the judged run reads
};

// The off-outline verdict: without TAA the captures must agree exactly outside the squares;
// with it, by no more on average than the arm and its repeat do, and by under 24 everywhere.
// `repeat` is read only with TAA on: the repeat's comparison with the arm, or why it is missing.
void off_outline_verdict(const MaskedDiff& d, OutlineTaa taa, const std::expected<MaskedDiff, std::string>& repeat,
                         OutlineReport& report);

// "target-outline.png" of an arm run ("outline" or "outline-repeat") beside the capture's folder,
// at the given size. An arm run itself gets "this run is a --disable outline arm".
std::expected<renderer::image::Rgba8Image, std::string> load_outline_arm(
    const std::optional<std::filesystem::path>& capture, std::uint32_t width, std::uint32_t height,
    std::string_view arm);

struct OutlineSeqRecord;

// Everything the checks read besides the capture.
struct OutlineInputs {
    std::optional<std::filesystem::path> capture;  // none outside a scene run
    bool outline_disabled = false;                 // the run switched the outline off: it is an arm
    std::optional<double> gpu_ms;                  // the outline pass's average GPU time
};

// The whole E316 evaluation; `seq` is a copy of the frame series record.
OutlineReport target_outline_report(std::span<const std::uint8_t> pixels, const SceneView& view,
                                    const game::mirror::ClientWorld& world, const OutlineInputs& inputs,
                                    const OutlineSeqRecord& seq);

// The report's lines logged at their levels; the failure "E316 target-outline: a; b", none
// when nothing failed or when the run is an arm run (which is never judged).
LookCheck target_outline_checks(std::span<const std::uint8_t> pixels, const SceneView& view,
                                const game::mirror::ClientWorld& world, const OutlineInputs& inputs);

}  // namespace client::scene_harness
