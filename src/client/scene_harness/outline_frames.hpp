#pragma once
// The target-outline scene's set-up and its frame series: the scene's blocks and outline, the
// systems that aim the outline, reset TAA once and keep the outline pass's GPU time, and, with
// TAA, 16 captures of consecutive settled frames whose edge-pixel lumas the flicker check reads.
// The series record is process-wide: the driver, the capture handler and the check meet there.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/scene_harness/looks_scene.hpp"
#include "client/scene_harness/outline_checks.hpp"
#include "engine/app.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/image/png.hpp"

namespace client::scene_harness {

inline constexpr std::uint32_t OUTLINE_SERIES_FRAMES = 16;
inline constexpr std::uint32_t OUTLINE_SERIES_FIRST = 69;  // settled frames 69..84
inline constexpr std::uint32_t OUTLINE_TAA_RESET_FRAME = 480;
inline constexpr double OUTLINE_FLICKER_MAX = 0.05;

struct OutlineSeqSlot {
    std::uint32_t phase = 0;  // jitter phase of the frame, 0..7
    std::array<std::vector<double>, 2> lumas;  // per target, in edge pixel order
};

struct OutlineSeqRecord {
    OutlineTaa taa = OutlineTaa::NoCamera;
    std::uint32_t generation = 0;
    std::vector<std::optional<OutlineSeqSlot>> slots;
    std::uint32_t width = 0;  // of the last capture handled
    std::array<std::vector<std::uint64_t>, 2> edge_pixels;  // per target: sorted, distinct y * width + x
};

// A copy taken under the record's lock.
OutlineSeqRecord outline_seq_snapshot();
// Replaces the record (start-up of a test, or of a process that runs several scenes).
void reset_outline_seq(OutlineSeqRecord record = {});

// Fixed when a series capture is asked for and handed to its handler.
struct OutlineCaptureContext {
    std::uint64_t slot = 0;
    std::uint32_t generation = 0;
    std::uint32_t phase = 0;
};

// For each sample, its pixel and the two across the edge, those inside, as y * width + x.
std::vector<std::uint64_t> edge_pixel_indices(std::span<const OutlineEdgeSample> samples, std::uint32_t width,
                                              std::uint32_t height);

// One series capture back: the edge lumas of both targets go into the context's slot, unless the
// capture belongs to an older series.
void outline_seq_frame(const OutlineCaptureContext& context, const renderer::image::Rgba8Image& capture,
                       const game::mirror::ClientWorld& world, glm::quat rotation, glm::vec3 eye);

// The flicker lines and failures of a record copy: n/a without TAA; the series must be whole.
void flicker_check(const OutlineSeqRecord& seq, OutlineReport& report);

// The outline pass's average GPU time as last recorded; none before the first measurement.
std::optional<double> outline_gpu_average();

// Resource: consecutive settled frames as the series driver counts them.
struct OutlineSteps {
    std::uint32_t settled = 0;
};

// The 25 blocks: the stone wall, the stone slab over the log's corner, the log.
std::vector<LookBlock> outline_scene_blocks();

// Systems of the scene app (each needs exactly one scene camera where it reads one).
void aim_outline_targets(engine::World& w);
void reset_taa_at_frame(engine::World& w);
void outline_taa_step(engine::World& w);
void record_outline_gpu_time(engine::World& w);

// Adds the target-outline scene's blocks, outline, systems and series; any other name adds nothing.
void build_outline_scene(engine::App& app, std::string_view scene);

}  // namespace client::scene_harness
