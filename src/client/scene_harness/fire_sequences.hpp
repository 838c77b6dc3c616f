#pragma once
// The fire scenes judged in motion: while such a scene runs, 120 consecutive frames are read back
// in memory and each is reduced on arrival to the few samples a plan picked on the first frame
// (the colours of the pixels that look at fire, the mean brightness of the surfaces the fire
// lights, the ground beyond a log, the bright warm pixels off the flames). The reduced frames
// wait in the store until a family takes the whole sequence at once.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/image_metrics.hpp"
#include "client/scene_harness/table.hpp"
#include "engine/app.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

inline constexpr std::uint32_t SEQUENCE_FRAMES = 120;
// The fire clock's settled-frame count on which the first frame is taken.
inline constexpr std::uint32_t SEQUENCE_FIRST_COUNTER = 53;
// What one frame keeps of its bright warm pixels off the flames, at most.
inline constexpr std::size_t MAX_HOT_PIXELS = 262144;

// The pixels of one 4 x 4 x 4 block region's lit surfaces.
struct LitGroup {
    glm::ivec3 key{0};  // world cell divided by 4, rounding down
    std::vector<std::uint32_t> pixels;
};

// Made once, from the first frame that comes back; read by every frame and family after it.
struct SequencePlan {
    std::vector<std::uint32_t> flame_pixels;     // pixel indices that look at fire
    std::vector<std::uint16_t> flame_cell_index;  // per flame pixel, into fire_cells
    std::vector<glm::ivec3> fire_cells;           // sorted by y, z, x
    std::vector<LitGroup> groups;                 // sorted by key x, y, z
    std::vector<std::uint32_t> probe_pixels;      // the ground just beyond a log
    // One byte per entry of the half-resolution grid (ceil(w/2) a row): set where the entry's
    // ray meets fire. Empty for the torch.
    std::vector<std::uint8_t> flame_mask;
    std::uint32_t width = 0, height = 0;
};

// One frame, reduced.
struct FrameSamples {
    std::vector<std::uint8_t> rgb;           // 3 bytes per flame pixel, in plan order
    std::vector<double> group_luma;          // per group; 0 for one without pixels
    std::vector<float> probe_luma;           // per probe pixel
    std::vector<std::uint32_t> hot_pixels;   // ascending; off the flame mask
};

struct FireSequence {
    std::vector<FrameSamples> frames;  // frame 0 first
    std::shared_ptr<const SequencePlan> plan;
};

// Resource of the scene app: the frames of the current series and the series once taken. It is
// filled by the capture callbacks and taken by the checks, both on the main thread.
struct FireSequenceStore {
    std::vector<std::optional<FrameSamples>> slots;
    std::uint32_t generation = 0;
    std::shared_ptr<const SequencePlan> plan;
    std::shared_ptr<const FireSequence> taken;

    // A new series: 120 empty slots, the generation raised, nothing taken.
    void reset();
    // Keeps the frame when it belongs to this series and its index to a slot; a frame asked for
    // before the last reset is dropped.
    bool put(std::uint32_t frame_generation, std::uint32_t index, std::shared_ptr<const SequencePlan> frame_plan,
             FrameSamples samples);
};

// The whole sequence once every frame came back (the same one on every later take), else
// "sequence: {} of {} frames came back".
std::expected<std::shared_ptr<const FireSequence>, std::string> take_fire_sequence(FireSequenceStore* store);

// Resource of the scene app: the plan, once made, and the last step asked for (0 to 120).
struct SequenceSteps {
    std::shared_ptr<const SequencePlan> plan;
    std::uint32_t step = 0;
};

// The frame step for a fire clock count in its phase: 1 to 120 from count 53 on in phase 3 of
// a record that advances, else 0.
std::uint32_t sequence_step(std::uint32_t counter, std::uint8_t phase, std::uint8_t advance);

// The plan for the scene's first frame: the torch's own for "torch-close-seq", the fire's
// flames, lit groups and log probe otherwise.
SequencePlan build_sequence_plan(std::string_view scene, const CaptureCamera& camera, std::uint32_t width,
                                 std::uint32_t height, const game::mirror::ClientWorld& world);

// The frame's samples; `rgba` is a capture of the plan's size.
FrameSamples reduce_frame(const SequencePlan& plan, std::span<const std::uint8_t> rgba);

// The reference capture's luma at each flame pixel of the plan, taken once for all frames.
std::vector<double> flame_reference_luma(const SequencePlan& plan, std::span<const std::uint8_t> reference);

// The mean flame-mask overlap of frames 12 apart (0.2 s), each against the view without fire
// effects; none without two masks or a pair with flames in either.
std::optional<double> sequence_flame_iou(const FireSequence& sequence, std::span<const std::uint8_t> reference);

// Population standard deviation; 0 for none.
double series_deviation(std::span<const double> s);
// Pearson r over the first min(n) values, each series' mean over its whole length; none when
// either sum of squared deviations is 0 (or not a number).
std::optional<double> series_pearson(std::span<const double> a, std::span<const double> b);

// A scene whose fire record advances: the store, the steps and the per-frame request of the next
// frame, each handed back to the store when it arrives.
void add_fire_sequence(engine::App& app, const SceneRow& row);

}  // namespace client::scene_harness
