#pragma once
// What the UI pass draws, built on the CPU from the computed nodes: one
// instance per box (rounded, per-side borders, gradient), outline, image,
// glyph and caret, in stacking order, in batches by texture.
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "engine/world.hpp"

namespace ui_toolkit {

// The pictures ImageNode refers to: 8-bit sRGB RGBA, rows top to bottom.
struct UiImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    std::uint64_t version = 1;
};
struct UiImages {
    std::vector<UiImage> images;
    std::uint32_t add(UiImage image) {
        images.push_back(std::move(image));
        return static_cast<std::uint32_t>(images.size() - 1);
    }
};

enum class InstanceKind : std::uint32_t { Box = 0, Glyph = 1, Image = 2 };

// Laid out as the shader's std430 block: twelve vec4.
struct UiInstance {
    glm::vec4 rect{0.0f};  // min x, min y, max x, max y, physical pixels
    glm::vec4 clip{-1e9f, -1e9f, 1e9f, 1e9f};
    glm::vec4 fill{0.0f};  // linear RGBA, straight alpha
    glm::vec4 fill_end{0.0f};
    glm::vec4 params{0.0f};  // gradient angle (radians), gradient on, kind, a box's turn (radians)
    glm::vec4 radius{0.0f};  // top-left, top-right, bottom-right, bottom-left
    glm::vec4 border_width{0.0f};  // left, right, top, bottom
    glm::vec4 border_left{0.0f}, border_right{0.0f}, border_top{0.0f}, border_bottom{0.0f};
    glm::vec4 uv{0.0f};
};
static_assert(sizeof(UiInstance) == 12 * 16);

struct UiBatch {
    enum class Texture : std::uint8_t { None, AtlasPage, Image };
    Texture texture = Texture::None;
    std::uint32_t index = 0;
    std::uint32_t first = 0, count = 0;
};

struct UiDrawList {
    std::vector<UiInstance> instances;
    std::vector<UiBatch> batches;
    std::uint32_t glyphs = 0;
    std::uint32_t missing_glyphs = 0;
};

// Needs the layout to have run; rasterises glyphs into the atlas as it goes.
// With a camera, only trees whose root targets it (or targets none) are drawn.
UiDrawList build_ui_draw_list(engine::World& world, std::optional<engine::Entity> camera = std::nullopt);
// The same into a list kept from frame to frame: its storage is reused, so a frame's
// thousands of instances neither allocate nor touch fresh pages.
void build_ui_draw_list(engine::World& world, UiDrawList& into, std::optional<engine::Entity> camera = std::nullopt);

}  // namespace ui_toolkit
