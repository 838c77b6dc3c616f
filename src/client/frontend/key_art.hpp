#pragma once
// The menu's key art: read and decoded on the I/O pool at start, shown on
// every KeyArt node once it is there, and kept cropped to cover the window.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "client/materials/asset_limits.hpp"
#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "ui_toolkit/draw/draw_list.hpp"

namespace client::frontend {

inline constexpr std::string_view KEY_ART_FILE = "ui/keyart-main.jpg";
using client::KEY_ART_MAX_BYTES;
using client::KEY_ART_MAX_SIDE;

// Marker of a node that shows the key art over its parent.
struct KeyArt {};

// Resource: where the picture comes from, the decode running and, once
// decoded, its index in UiImages (none when it could not be read).
// Where the key art's sun lies, in percent of the picture's width and height: its painter
// draws the disc about (1500, 220) of 1920 x 1080. The menu's glow is centred there.
inline constexpr glm::vec2 KEY_ART_SUN{1500.0f / 19.2f, 220.0f / 10.8f};

struct KeyArtImage {
    std::filesystem::path file;
    std::optional<engine::Task<std::optional<ui_toolkit::UiImage>>> task;
    std::optional<std::uint32_t> image;
    std::uint32_t width = 0, height = 0;
};

// An RGBA picture from JPEG bytes; none when they do not decode.
std::optional<ui_toolkit::UiImage> decode_key_art(const std::string& bytes);

// Reads and decodes the file, logging one warning that names it when that fails.
std::optional<ui_toolkit::UiImage> read_key_art(const std::filesystem::path& file);
// Start-up: queues the read and the decode.
void load_key_art(engine::World& world);
// Every frame: files the decoded picture and shows it on new KeyArt nodes.
void show_key_art(engine::World& world);
// Every frame: sizes each KeyArt node to cover its parent, centred.
void fit_key_art(engine::World& world);

}  // namespace client::frontend
