#pragma once
// The pictures of the hotbar and the palette, built in one pass once the
// block materials are prepared: an isometric cube and a flat swatch per
// placeable block (shared by blocks with the same layers), the torch's own
// picture, a small orthographic picture of each placeable object, and the
// four tool pictures, image files that take their place once loaded. Every
// picture carries its whole mip chain.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/world.hpp"
#include "renderer/loader/asset_loader.hpp"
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
    std::vector<ObjectRow> objects;
    // Ignite, cannon, wreck and pour, in this order; only with the asset loader.
    struct ToolRow {
        std::uint8_t tool = 0;
        std::uint32_t image = 0;
    };
    std::vector<ToolRow> tools;
};

// The tool pictures' files, by tool.
inline constexpr std::array<std::string_view, 4> TOOL_PICTURES{"ui/items/igniter.png", "ui/items/cannon.png",
                                                               "ui/items/wrecking_ball.png", "ui/items/water.png"};

// Resource: the pictures still loading, each with the UiImages entry it fills (a clear pixel
// until then) and the loader's handle of its file.
struct PendingPictures {
    struct Picture {
        std::uint32_t image = 0;
        renderer::loader::DocumentHandle file;
    };
    std::vector<Picture> pictures;
};

// An sRGB picture of side n with its mip chain after it in the bytes (one level where no chain
// can be made), as the UI pass reads it.
ui_toolkit::UiImage picture_with_mips(std::vector<std::uint8_t> rgba, std::uint32_t n);

inline constexpr std::uint32_t OBJECT_PICTURE_SIZE = 256;

// Air, lit tnt, fire and the ores have no picture.
bool has_item_picture(voxel_core::BlockId id);
// The layer a block's swatch shows: its top when another pictured block
// (the torch aside) shares its front layer, else its front.
std::uint8_t swatch_layer(voxel_core::BlockId id);
// 256 x 256 RGBA of object kind 0..3, lit from above.
std::vector<std::uint8_t> render_object_picture(std::uint16_t kind);

// The whole pass over the pictures; adds each new picture to `images`. With a loader the tool
// pictures are asked for and listed in `pending`.
ItemThumbs build_item_thumbnails(const AlbedoThumbs& albedo, ui_toolkit::UiImages& images,
                                 renderer::loader::AssetLoader* loader = nullptr, PendingPictures* pending = nullptr);
// The system: runs while AlbedoThumbs exists, removes it, replaces ItemThumbs.
void render_item_thumbnails(engine::World& world);
// The system: while PendingPictures exists, puts each loaded picture with its mip chain in
// place; removes the resource once none is left. A file that never loads stays listed.
void finish_pictures(engine::World& world);

}  // namespace client::shell
