#pragma once
// The pictures of the hotbar and the palette, built in one pass once the
// block materials are prepared: an isometric cube and a flat swatch per
// placeable block (shared by blocks with the same layers), the torch's own
// picture, and a small orthographic picture of each placeable object.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/world.hpp"
#include "ui_toolkit/draw/draw_list.hpp"
#include "voxel_core/blocks.hpp"

namespace client::shell {

// Made by the block-material preparation: one small square albedo picture
// per texture layer (8-bit sRGB RGBA, top row first), each size x size.
struct AlbedoThumbs {
    std::vector<std::optional<std::vector<std::uint8_t>>> layers;
    std::uint32_t size = 0;
};

struct ItemThumbs {
    // Indices into UiImages, by block id.
    std::array<std::optional<std::uint32_t>, voxel_core::BLOCK_KIND_COUNT> cubes{};
    std::array<std::optional<std::uint32_t>, voxel_core::BLOCK_KIND_COUNT> swatches{};
    struct ObjectRow {
        std::uint16_t kind = 0;  // placed with rotation 0
        std::uint32_t image = 0;
    };
    // The tool pictures are image files: their rows come with the asset loader.
    std::vector<ObjectRow> objects;
};

inline constexpr std::uint32_t OBJECT_PICTURE_SIZE = 256;

// Air, lit tnt, fire and the ores have no picture.
bool has_item_picture(voxel_core::BlockId id);
// The layer a block's swatch shows: its top when another pictured block
// (the torch aside) shares its front layer, else its front.
std::uint8_t swatch_layer(voxel_core::BlockId id);
// 256 x 256 RGBA of object kind 0..3, lit from above.
std::vector<std::uint8_t> render_object_picture(std::uint16_t kind);

// The whole pass over the pictures; adds each new picture to `images`.
ItemThumbs build_item_thumbnails(const AlbedoThumbs& albedo, ui_toolkit::UiImages& images);
// The system: runs while AlbedoThumbs exists, removes it, replaces ItemThumbs.
void render_item_thumbnails(engine::World& world);

}  // namespace client::shell
