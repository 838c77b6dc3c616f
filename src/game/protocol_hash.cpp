/*
 * Gathers the program's revision and shared tables, then feeds them to a protocol hasher. The
 * order of the calls is part of the result, so two programs agree only if they append the same
 * values in the same sequence.
 */
#include "game/protocol_hash.hpp"

#include <bit>

#include "game/protocol/messages.hpp"
#include "game/creature_fingerprint.hpp"
#include "life/creature_table.hpp"
#include "voxel_core/blocks.hpp"

namespace game::protocol {
namespace {

// Hashes the exact float bits, so even 0.0 and -0.0 count as different.
void append_box(replication::ProtocolHasher& h, const objects::ObjectBox& box) {
    for (const auto& corner : {box.min, box.max}) {
        h.triple({std::bit_cast<std::uint32_t>(corner[0]), std::bit_cast<std::uint32_t>(corner[1]),
                  std::bit_cast<std::uint32_t>(corner[2])});
    }
}

// Negative values wrap modulo 2^32, so -1 becomes 4294967295 and stays distinct.
std::array<std::uint32_t, 3> as_u32(const std::array<std::int32_t, 3>& v) {
    return {static_cast<std::uint32_t>(v[0]), static_cast<std::uint32_t>(v[1]), static_cast<std::uint32_t>(v[2])};
}

}  // namespace

ProgramValues builtin_program_values() {
    ProgramValues v;
    v.revision = PROTOCOL_REVISION;
    v.block_fingerprint = voxel_core::block_table_fingerprint();
    v.species_fingerprint = species_fingerprint(life::species_table());
    // This is a span: v borrows the table and does not own it.
    v.object_kinds = objects::object_kinds();
    return v;
}

void append_program_values(replication::ProtocolHasher& h, const ProgramValues& values) {
    h.u32(values.revision);
    h.u64(values.block_fingerprint);
    h.u64(values.species_fingerprint);
    h.count(values.object_kinds.size());
    for (const auto& kind : values.object_kinds) {
        h.string(kind.name);
        h.triple(as_u32(kind.size));
        // The counts precede the contents, so moving a box between neighbouring lists changes the
        // hash even when the sequence of boxes stays the same.
        h.count(kind.solid.size());
        h.flag(!kind.solid_open.empty());
        h.count(kind.solid_open.size());
        h.count(kind.occupied.size());
        h.count(kind.support.size());
        for (const auto& b : kind.solid) append_box(h, b);
        for (const auto& b : kind.solid_open) append_box(h, b);
        for (const auto& b : kind.occupied) append_box(h, b);
        for (const auto& cell : kind.support) h.triple(as_u32(cell));
    }
}

}  // namespace game::protocol
