/*
 * Declares a message that is a list of fires, each with a tag, a block position, three half sizes
 * and a cell count. The codec exists for the whole list, and equality depends on the order of its
 * entries.
 */
#pragma once
#include <cstdint>
#include <vector>

#include "game/protocol/wire.hpp"

namespace game::protocol::far_fires {

struct FarFire {
    std::uint16_t tag = 0;
    BlockPos pos;
    std::uint8_t half_x = 0;
    std::uint8_t half_y = 0;
    std::uint8_t half_z = 0;
    std::uint16_t cells = 0;
    friend bool operator==(const FarFire&, const FarFire&) = default;
};

struct FarFires {
    std::vector<FarFire> fires;
    friend bool operator==(const FarFires&, const FarFires&) = default;
};

}  // namespace game::protocol::far_fires

namespace game::protocol {
template <> struct Codec<far_fires::FarFires> {
    static void put(Writer& w, const far_fires::FarFires& v);
    static far_fires::FarFires get(Cursor& in);
};
}  // namespace game::protocol
