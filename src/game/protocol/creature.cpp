/*
 * Packs a creature's position, heading and two flags into one 64-bit word and back, and checks a
 * kind against the species table. Coordinates are shifted upwards and stored in steps of 1/32
 * block, so a round trip returns the nearest step, or the limit for a position beyond the field.
 */
#include "game/protocol/creature.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.hpp"
#include "life/creature_table.hpp"

namespace game::protocol::creature {

bool creature_kind_acceptable(const CreatureKind& kind) {
    const life::Species* s = life::species_at(kind.species);
    return s != nullptr && kind.variant < s->models.size();
}

namespace {
std::uint64_t field(double value, std::int64_t max) {
    const auto v = base::saturating_cast<std::int64_t>(std::round(value));
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(v, 0, max));
}
}  // namespace

CreaturePose pack_creature_pose(float x, float y, float z, float heading, bool grounded, bool swimming) {
    // x = 0 becomes 524288; clamping to the field's width keeps a large value out of the
    // neighbouring bits.
    const std::uint64_t px = field((double{x} + 16384.0) * 32.0, 1048575);
    const std::uint64_t pz = field((double{z} + 16384.0) * 32.0, 1048575);
    const std::uint64_t py = field((double{y} + 64.0) * 32.0, 16383);
    const double turns = std::round(double{heading} / (2.0 * std::numbers::pi) * 256.0);
    // The mask wraps negative angles and whole turns: -pi/2 is -64 steps, stored as 192.
    const std::uint64_t h = static_cast<std::uint64_t>(base::saturating_cast<std::int64_t>(turns)) & 0xFF;
    return CreaturePose{px | pz << 20 | py << 40 | h << 54 | std::uint64_t{grounded} << 62 | std::uint64_t{swimming} << 63};
}

CreaturePoseValues unpack_creature_pose(const CreaturePose& pose) {
    const std::uint64_t v = pose.bits;
    CreaturePoseValues out;
    out.x = static_cast<float>(static_cast<double>(v & 0xFFFFF) / 32.0 - 16384.0);
    out.z = static_cast<float>(static_cast<double>((v >> 20) & 0xFFFFF) / 32.0 - 16384.0);
    out.y = static_cast<float>(static_cast<double>((v >> 40) & 0x3FFF) / 32.0 - 64.0);
    const auto h = static_cast<double>((v >> 54) & 0xFF);
    // The upper half of the byte is the negative half turn: 192 / 256 - 1 gives -0.25 turn, which
    // is -pi/2 again.
    const double turns = h >= 128.0 ? h / 256.0 - 1.0 : h / 256.0;
    out.heading = static_cast<float>(turns * 2.0 * std::numbers::pi);
    out.grounded = ((v >> 62) & 1) != 0;
    out.swimming = ((v >> 63) & 1) != 0;
    return out;
}

}  // namespace game::protocol::creature
