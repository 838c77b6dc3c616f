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
    glm::vec4 params{0.0f};  // gradient angle (radians), gradient (0 none, 1 linear, 2 a ring), kind, a box's turn (radians)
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

// What the last build made of each node: a node none of whose drawn components changed since
// copies its instances rather than building them again, and a frame where nothing changed keeps
// the list as it stands.
struct UiDrawCache {
    struct Drawn {
        std::uint32_t generation = 0;
        std::uint32_t first = 0, count = 0;
        std::uint32_t glyphs = 0, missing = 0;
        std::uint16_t had = 0;  // the drawn components it had, one bit each
        bool valid = false;
    };
    bool built = false;
    engine::Tick seen = 0;  // the world's change tick when the list was built
    std::optional<engine::Entity> camera;
    float scale = 0.0f;
    const void* text = nullptr;
    std::uint64_t atlas_generation = 0, fonts_generation = 0;
    engine::Entity focus = engine::Entity::none();
    std::size_t parents = 0, targets = 0;  // sizes of the hierarchy and camera-target storages
    // The list's sizes as this build left them: a list changed since (cleared, say) is built whole.
    std::size_t instances_built = 0, batches_built = 0;
    std::vector<std::pair<std::uint32_t, engine::Entity>> order;  // by stacking index
    std::vector<Drawn> drawn;                                     // by entity index
    std::vector<std::uint8_t> dirty;                              // by entity index, this build
    std::vector<std::uint64_t> keys;                              // batch of each instance
    std::vector<UiInstance> spare;                                // the previous build's instances
    std::vector<std::uint64_t> spare_keys;
};

struct UiDrawList {
    std::vector<UiInstance> instances;
    std::vector<UiBatch> batches;
    std::uint32_t glyphs = 0;
    std::uint32_t missing_glyphs = 0;
    UiDrawCache cache;
};

// Needs the layout to have run; rasterises glyphs into the atlas as it goes.
// With a camera, only trees whose root targets it (or targets none) are drawn.
UiDrawList build_ui_draw_list(engine::World& world, std::optional<engine::Entity> camera = std::nullopt);
// The same into a list kept from frame to frame: its storage is reused, so a frame's
// thousands of instances neither allocate nor touch fresh pages.
void build_ui_draw_list(engine::World& world, UiDrawList& into, std::optional<engine::Entity> camera = std::nullopt);

}  // namespace ui_toolkit
