#pragma once
// The UI pictures: the four tool pictures (256 x 256 RGBA PNG) and the key art
// of the main menu (1920 x 1080 JPEG). The UI texts are checked in as they are.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "tools/asset_gen/output.hpp"

namespace tools::asset_gen {

inline constexpr std::uint32_t ITEM_SIDE = 256;
inline constexpr std::uint32_t KEYART_WIDTH = 1920;
inline constexpr std::uint32_t KEYART_HEIGHT = 1080;

inline constexpr std::array<std::string_view, 4> ITEM_PICTURES{
    "ui/items/igniter.png", "ui/items/cannon.png", "ui/items/wrecking_ball.png", "ui/items/water.png"};
inline constexpr std::string_view KEYART = "ui/keyart-main.jpg";

base::Status generate_ui(const Output& out, std::size_t workers);

}  // namespace tools::asset_gen
