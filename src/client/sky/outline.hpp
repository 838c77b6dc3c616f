#pragma once
// The outline of the aimed block (or of up to two fixed cells in a look scene), drawn over the
// finished picture of the game camera. Its vertices are made in the shader from the vertex
// index (216 an outlined box: each bar the dark line with a light halo on either side), and the
// shader tests them against the camera's depth itself.
#include <array>
#include <cstdint>
#include <string_view>

#include <glm/glm.hpp>

#include "client/play/aim.hpp"
#include "engine/app.hpp"

namespace client::sky {

inline constexpr const char* OUTLINE_PIPELINE = "sky/outline";
inline constexpr std::uint32_t OUTLINE_VERTICES = 216;  // 12 edges, each a bar and two end caps
inline constexpr std::size_t OUTLINE_RECORD_BYTES = 176;
inline constexpr float OUTLINE_HALF_EXTENT = 0.502f;  // just outside the block's faces

using OutlineRecord = std::array<std::uint8_t, OUTLINE_RECORD_BYTES>;

// Pixels: 2.5 at a viewport height of 1440, scaled with the height, never under 1.9.
float outline_thickness(std::uint32_t viewport_height);

// One view's record: clip-from-world, the camera, the viewport and thickness, the two colours,
// the jitter and the first `count` (at most two) boxes of the outline.
OutlineRecord outline_record(const glm::mat4& clip_from_world, const glm::vec3& camera, std::uint32_t width,
                             std::uint32_t height, const play::TargetOutline& outline, glm::vec2 jitter = glm::vec2(0.0f));

// The boxes drawn this frame: none when disabled, else the first `count`, at most two.
std::size_t outline_boxes(const play::TargetOutline& outline);

// The start-up system: `disabled` from the "outline" switch (on without the switches).
void apply_outline_switch(engine::World& world);

struct OutlinePlugin {
    std::string_view name() const { return "client::play::outline::OutlinePlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::sky
