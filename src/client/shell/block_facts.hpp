#pragma once
// The texts the inspect card and the block palette show for a block kind, and
// how well a block in the world is held by the structure.
#include <cstdint>
#include <string>

#include "ui_toolkit/style/color.hpp"

namespace client::shell {

struct SupportLabel {
    std::string text;
    ui_toolkit::Color color;
};
// kind 0 anchored to the ground, 1 held by the structure, 2 unknown; count:
// the blocks this block holds up.
SupportLabel support_label(std::uint16_t kind, std::uint16_t count);

struct BlockFacts {
    std::string name;
    std::string mass;
    std::string friction;
    std::string material;
    std::string impact;
    std::string support;
    ui_toolkit::Color support_color;
};
BlockFacts block_facts(std::uint16_t block, std::uint16_t support_kind, std::uint16_t support_count);

}  // namespace client::shell
