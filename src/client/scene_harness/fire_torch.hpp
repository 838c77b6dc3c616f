#pragma once
// The torch family: the torch's flame is bright and a thin wisp of smoke rises over it. The
// flame is what the capture shows beyond the --disable firefx view, the wisp what it shows beyond
// the --disable smoke view, each inside the place of the scene's one torch. Over the recorded
// sequence the flame changes shape, the lantern's pane beside it flickers and the wall beside the
// lantern stays steady.
#include <optional>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/fire_checks.hpp"

namespace client::scene_harness {

// The luma of every pixel whose centre lies in the rectangle (min x, min y, max x, max y,
// inclusive) and that is set in the flame mask, in pixel order.
std::vector<double> box_flame_lumas(const FireCheckContext& ctx, glm::vec4 rect, std::span<const std::uint8_t> flames);

struct FireSequence;
struct FrameSamples;

// Entry `group` of every frame's group lumas, in frame order (0 where a frame has none).
std::vector<double> group_series(std::span<const FrameSamples> frames, std::size_t group);
// The lantern line: the pane (group 0) flickers, the lit wall (group 1) stays steady.
CheckOutcome lantern_outcome(const FireSequence& sequence);

bool owns_torch_scene(std::string_view scene);
void torch_checks(const FireCheckContext& ctx, CheckSink& sink);
// The family's measures once both arms are loaded (each of the context's size).
void torch_measures(const FireCheckContext& ctx, CheckSink& sink, std::span<const std::uint8_t> firefx,
                    std::span<const std::uint8_t> off);

}  // namespace client::scene_harness
