#pragma once
// The marker components by which the HUD's systems find their nodes.
#include <cstdint>

namespace client::hud {

namespace crosshair {
struct Crosshair {};
}  // namespace crosshair

namespace compass {
struct Compass {};
struct Tick {
    std::uint32_t index = 0;
};
struct Label {
    bool major = false;
    std::uint32_t slot = 0;
    // The angle last written as the text.
    bool has_angle = false;
    std::int32_t angle = 0;
};
struct Readout {};
}  // namespace compass

namespace pill {
struct StatusPill {};
struct PillTime {};
struct PillOnline {};
// The pill's place in the upper right corner, in logical pixels from the right and the top.
inline constexpr float RIGHT = 48.0f;
inline constexpr float TOP = 36.0f;
}  // namespace pill

namespace hotbar {
struct HotbarPanel {};
// A card of another feature that stands above the hotbar while it shows (the object tool's): the
// key-hint pill lifted above the hotbar stands above it too.
struct AboveHotbar {};
struct TileName {};
struct Tile {
    std::uint32_t index = 0;
};
struct TileKey {};
}  // namespace hotbar

namespace chat {
struct ChatPanel {};
struct CardAlpha {
    float fill = 0.78f;
    float border = 0.2f;
};
struct ChatLineText {
    std::uint32_t index = 0;
};
// The line's sender text and its message text, side by side in the line row.
struct ChatSender {};
struct ChatMessage {};
struct ChatInputRow {};
struct ChatInputText {
    bool open = false;
};
}  // namespace chat

namespace hints {
struct HintsPill {};
// The pill's place in the lower right corner, in logical pixels from the right and the bottom.
inline constexpr float RIGHT = 48.0f;
inline constexpr float BOTTOM = 44.0f;
}  // namespace hints

namespace support_view {
struct SupportLegend {};
struct LegendTitle {};
}  // namespace support_view

namespace inspect {
enum class Part : std::uint8_t { Marker, Line, Card };
enum class Field : std::uint8_t { Name, Kind, Mass, Reach, Friction, Toughness, Support };
enum class LightField : std::uint8_t { Block, Sky };
struct LightSwatch {};
}  // namespace inspect

namespace stats {
struct StatsText {};
}  // namespace stats

}  // namespace client::hud
