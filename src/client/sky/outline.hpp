#pragma once
// The outline of the aimed block, drawn over the finished picture of the game
// camera. Its vertices are made in the shader from the vertex index (216 an
// outlined box), and the shader tests them against the camera's depth itself.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "engine/app.hpp"

namespace client::sky {

inline constexpr const char* OUTLINE_PIPELINE = "sky/outline";
inline constexpr std::uint32_t OUTLINE_VERTICES = 216;  // 12 edges, each a bar and two end caps
inline constexpr std::size_t OUTLINE_RECORD_BYTES = 176;

// What the outline pass draws this frame: the boxes (0 or more) and their look.
struct OutlineFrame {
    std::vector<std::array<glm::vec3, 2>> boxes;  // min, max corners in world metres
    glm::vec4 colour{0.0f, 0.0f, 0.0f, 0.6f};
    float width_px = 2.0f;
};

// The record of one view: view-projection, the box, the colour, width and viewport, the depth slack.
std::vector<std::uint8_t> outline_record(const glm::mat4& view_projection, const std::array<glm::vec3, 2>& box,
                                         const OutlineFrame& frame, std::uint32_t width, std::uint32_t height);

// The box drawn around an aimed cell: the block grown by a little so that its faces do not hide the lines.
std::array<glm::vec3, 2> outlined_cell(const std::array<std::int32_t, 3>& cell);

struct OutlinePlugin {
    std::string_view name() const { return "client::sky::OutlinePlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::sky
