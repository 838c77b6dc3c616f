/*
 * Declares one message with two separate lists of the same entry type. Equality compares list with
 * list in order, so moving an entry from `first` to `second` makes a different batch.
 */
#pragma once
#include <cstdint>
#include <vector>

#include "game/protocol/wire.hpp"

namespace game::protocol::fx {

struct FxEntry {
    std::uint8_t kind = 0;
    std::uint8_t a = 0;
    std::uint16_t b = 0;
    BlockPos pos;
    friend bool operator==(const FxEntry&, const FxEntry&) = default;
};

struct FxBatch {
    std::vector<FxEntry> first;
    std::vector<FxEntry> second;
    friend bool operator==(const FxBatch&, const FxBatch&) = default;
};

}  // namespace game::protocol::fx

namespace game::protocol {
template <> struct Codec<fx::FxBatch> {
    static void put(Writer& w, const fx::FxBatch& v);
    static fx::FxBatch get(Cursor& in);
};
}  // namespace game::protocol
