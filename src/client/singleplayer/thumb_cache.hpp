#pragma once
// The worlds' pictures in memory: `thumb.jpg` files loaded on the I/O pool, at most 32 kept
// (least recently used out first), a failed file never tried again, and the node that shows a
// picture cropped to cover it or, without one, a faint box.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "engine/entity.hpp"
#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "ui_toolkit/draw/draw_list.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::singleplayer {

inline constexpr std::size_t THUMBS_KEPT = 32;
inline constexpr std::uint64_t THUMB_MAX_BYTES = std::uint64_t{8} << 20;

// Resource. Images live in the UiImages slots this cache owns; an evicted picture's slot is
// emptied and reused by the next one, so the cache never holds more than 32 pictures' pixels.
struct Thumbs {
    std::vector<std::pair<std::filesystem::path, std::uint32_t>> ready;  // least recently used first
    std::vector<std::pair<std::filesystem::path, engine::Task<std::optional<ui_toolkit::UiImage>>>> pending;
    std::vector<std::filesystem::path> failed;
    std::vector<std::uint32_t> free_slots;
    std::uint64_t generation = 0;
};

// The picture's image slot once loaded; else none, starting a load when none ran before.
std::optional<std::uint32_t> load_world_thumbnail(engine::World& world, const std::filesystem::path& picture);
// Files a loaded picture (replacing one of the same path) and drops the oldest past 32.
void insert_thumbnail(engine::World& world, const std::filesystem::path& picture, ui_toolkit::UiImage image);
// System: takes finished loads.
void collect_thumbnails(engine::World& world);
bool thumbs_pending(engine::World& world);

// A JPEG or an 8-bit RGB(A) PNG by its first bytes, at most 8192 pixels a side; anything else
// gives none.
std::optional<ui_toolkit::UiImage> decode_world_picture(const std::string& bytes);

// Component: a clipping node that shows a world's picture; its one child is the image.
struct WorldPicture {
    std::optional<std::filesystem::path> picture;
    engine::Entity image;
};
// Spawns the picture node (the caller sizes it) under `parent`.
engine::Entity spawn_world_picture(engine::Commands& commands, engine::Entity parent, ui_toolkit::Node node,
                                   std::optional<std::filesystem::path> picture);
// System: each picture node shows its picture cropped to cover it, or the faint box.
void show_world_pictures(engine::World& world);

}  // namespace client::singleplayer
