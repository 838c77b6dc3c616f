#pragma once
// The values the program appends to the protocol hash after its registrations: the protocol
// revision and the three tables both programs must share.
#include <cstdint>
#include <span>

#include "game/objects/object_kinds.hpp"
#include "game/replication/protocol_hasher.hpp"

namespace game::protocol {

struct ProgramValues {
    std::uint32_t revision = 0;
    std::uint64_t block_fingerprint = 0;
    std::uint64_t species_fingerprint = 0;
    std::span<const objects::ObjectKindDef> object_kinds;
};

// This build's revision and tables.
ProgramValues builtin_program_values();

// In order: revision, block fingerprint, species fingerprint, then every object kind (name, size,
// box counts, boxes, support cells). The model path stays out: it does not change what crosses
// the wire.
void append_program_values(replication::ProtocolHasher& hasher, const ProgramValues& values);

}  // namespace game::protocol
