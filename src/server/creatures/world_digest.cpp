/*
 * Hashes herds and their members into one 64-bit FNV-1a value that does not depend on the query's
 * order. A first pass packs each member into a fixed record and notes the herds with a member in
 * range. A second pass, sorted by herd id and member index, writes a herd's own data once and then
 * the records of all its members, even those out of range.
 */
#include "server/creatures/world_digest.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <vector>

#include "base/bytes.hpp"
#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "server/creatures/components.hpp"

namespace server::creatures {

namespace {

// Rounds to the nearest 1/32, halves away from zero: 1.5 gives 48. Values too large for 32 bits
// saturate.
std::int32_t times_32(float v) { return base::saturating_cast<std::int32_t>(std::round(double{v} * 32.0)); }

// The block of a pose coordinate: (bits / 32 - offset), rounded down.
std::int32_t pose_block(std::uint64_t bits, std::int32_t offset) {
    // The low five bits are the fraction of a block: 524335 / 32 rounds down to 16385, and less
    // 16384 that is block 1.
    return static_cast<std::int32_t>(base::floor_div<std::int64_t>(static_cast<std::int64_t>(bits), 32)) - offset;
}

}  // namespace

std::optional<std::uint64_t> hash_creatures(engine::World& world,
                                            const std::function<bool(voxel_core::ChunkPos)>& in_range) {
    struct Member {
        std::uint64_t herd_id;
        std::uint8_t index;
        engine::Entity herd;
        // Index, variant, eight pose bytes and five state bytes make 15; a field added to the
        // writer needs a larger array, or the copy cuts it off.
        std::array<std::uint8_t, 15> record;
    };
    std::vector<Member> members;
    std::vector<engine::Entity> herds;
    world.query<const Creature, const CreatureKind, const CreaturePose, const Mind, const MemberOf>().each(
        [&](const Creature& c, const CreatureKind& k, const CreaturePose& pose, const Mind& m, const MemberOf& of) {
            base::ByteWriter r;
            r.u8(c.index);
            r.u8(k.variant);
            r.u64(pose.bits);
            for (const std::uint8_t b : {m.activity, m.act, m.hunger, m.fatigue, m.fear}) r.u8(b);
            Member member{c.herd, c.index, of.parent, {}};
            std::copy_n(r.data().begin(), member.record.size(), member.record.begin());
            members.push_back(member);
            // The pose holds x in bits 0 to 19, z in 20 to 39 and y in 40 to 53. Higher bits play
            // no part in the range test but are hashed with the rest.
            const std::uint64_t w = pose.bits;
            const voxel_core::BlockPos cell{pose_block(w & 0xFFFFF, 16384), pose_block((w >> 40) & 0x3FFF, 64),
                                            pose_block((w >> 20) & 0xFFFFF, 16384)};
            if (!in_range || in_range(voxel_core::chunk_pos_of(cell))) herds.push_back(of.parent);
        });
    if (herds.empty()) return std::nullopt;
    std::sort(herds.begin(), herds.end());
    herds.erase(std::unique(herds.begin(), herds.end()), herds.end());
    std::sort(members.begin(), members.end(),
              [](const Member& a, const Member& b) { return std::tie(a.herd_id, a.index) < std::tie(b.herd_id, b.index); });
    base::ByteWriter bytes;
    std::optional<engine::Entity> previous;
    for (const Member& m : members) {
        if (!std::binary_search(herds.begin(), herds.end(), m.herd)) continue;
        // The sort puts a herd's members side by side, so a change of herd is the place for its
        // header.
        if (!previous || *previous != m.herd) {
            if (const auto* h = world.get<Herd>(m.herd)) {
                bytes.u64(h->id);
                bytes.u16(h->kind);
                bytes.i32(times_32(h->home.x));
                bytes.i32(times_32(h->home.z));
                for (const float v : h->centre) bytes.i32(times_32(v));
            }
            previous = m.herd;
        }
        for (const std::uint8_t b : m.record) bytes.u8(b);
    }
    return base::fnv1a64(bytes.data());
}

}  // namespace server::creatures
