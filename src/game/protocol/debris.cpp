/*
 * Checks debris shapes, converts debris poses to and from their compact form, and reads and writes
 * both on the wire. A pose is packed first, coordinates to 24-bit integers and the rotation to one
 * word, and the codec then only moves those integers. The rotation word names one left-out
 * quaternion component in its top two bits and holds the other three in 10 bits each. Decoding a
 * shape does not judge it; debris_shape_acceptable is the separate test for that.
 */
#include "game/protocol/debris.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"

namespace game::protocol::debris {

bool debris_shape_acceptable(const DebrisShape& s) {
    if (s.kind > 2) return false;
    // Kinds 1 and 2 are single blocks: one cell and one palette entry.
    if (s.kind != 0 && (s.sx != 1 || s.sy != 1 || s.sz != 1 || s.palette.size() != 1)) return false;
    if (s.at.has_value() != (s.kind == 2)) return false;
    if (s.at) {
        // 64-bit, so that extreme coordinates cannot overflow the bound checks.
        const std::int64_t x = s.at->x, y = s.at->y, z = s.at->z;
        if (x < -15000 || x > 15000 || z < -15000 || z > 15000 || y + 64 > 255) return false;
    }
    if (s.sx < 1 || s.sx > 32 || s.sy < 1 || s.sy > 32 || s.sz < 1 || s.sz > 32) return false;
    // Each side may reach 32, but the volume has its own limit: 32 x 32 x 4 is 4096 and passes, 32
    // x 32 x 5 does not.
    const std::size_t count = std::size_t{s.sx} * s.sy * s.sz;
    if (count > 4096) return false;
    if (s.palette.size() > 16) return false;
    for (auto k : s.palette) {
        if (k >= voxel_core::BLOCK_KIND_COUNT) return false;
    }
    if (s.cells.size() != count) return false;
    bool any = false;
    for (auto c : s.cells) {
        // Cell values are one-based, so a value equal to the palette size is still valid and names
        // the last entry.
        if (c > s.palette.size()) return false;
        any = any || c != 0;
    }
    // A shape whose cells are all empty is refused.
    return any;
}

namespace {

constexpr std::int32_t COORD_MIN = -8388608;
constexpr std::int32_t COORD_MAX = 8388607;
constexpr float HALF_SQRT2 = 0.70710677f;

// 511 stands for zero, 0 for -HALF_SQRT2 and 1022 for +HALF_SQRT2; having an exact zero is why the
// scale is 511 and not 511.5.
float decode_field(std::uint32_t f) { return (static_cast<float>(f) - 511.0f) / 511.0f * HALF_SQRT2; }

float component(const Quat& q, int i) {
    switch (i) {
        case 0: return q.x;
        case 1: return q.y;
        case 2: return q.z;
        default: return q.w;
    }
}

void set_component(Quat& q, int i, float v) {
    switch (i) {
        case 0: q.x = v; break;
        case 1: q.y = v; break;
        case 2: q.z = v; break;
        default: q.w = v; break;
    }
}

// Rebuilds the left-out component from unit length, always as the non-negative root. The fields
// fill the remaining components in x, y, z, w order, which the packing loops must follow too.
Quat decode_fields(int left_out, const std::uint32_t fields[3]) {
    Quat q{};
    float sum = 0.0f;
    int k = 0;
    for (int i = 0; i < 4; ++i) {
        if (i == left_out) continue;
        const float c = decode_field(fields[k++]);
        set_component(q, i, c);
        sum += c * c;
    }
    set_component(q, left_out, std::sqrt(std::max(0.0f, 1.0f - sum)));
    // Three large fields can exceed unit length by themselves; the root is then zero and the
    // result is scaled back to length one.
    if (sum > 1.0f) {
        const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        q = {q.x / n, q.y / n, q.z / n, q.w / n};
    }
    return q;
}

// Squared distance from a to sign * b; callers try both signs because q and -q are the same
// rotation.
double distance2(const Quat& a, const Quat& b, float sign) {
    const double dx = double{a.x} - double{sign * b.x}, dy = double{a.y} - double{sign * b.y};
    const double dz = double{a.z} - double{sign * b.z}, dw = double{a.w} - double{sign * b.w};
    return dx * dx + dy * dy + dz * dz + dw * dw;
}

}  // namespace

std::int32_t pack_debris_coordinate(float c) {
    if (std::isnan(c)) return 0;
    const float scaled = std::round(c * 512.0f);
    // 1.5 blocks become 768; 16384 blocks would be 8388608, one too many for signed 24 bits, and
    // are held at COORD_MAX.
    return std::clamp(base::saturating_cast<std::int32_t>(scaled), COORD_MIN, COORD_MAX);
}

float unpack_debris_coordinate(std::int32_t v) { return static_cast<float>(v) * (1.0f / 512.0f); }

// Finds the word nearest to q by trying each left-out component with each field rounded down or
// up, 4 x 8 candidates, then swaps it for the smallest equal word found. Equal rotations can
// therefore be compared by word.
std::uint32_t pack_rotation(Quat q) {
    const float norm = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A quaternion with no usable length is packed as the identity, which also keeps the division
    // below away from zero.
    if (!std::isfinite(norm) || norm <= 0.000001f) {
        q = Quat{};
    } else if (std::fabs(norm - 1.0f) > 0.00001f) {
        q = {q.x / norm, q.y / norm, q.z / norm, q.w / norm};
    }
    int largest = 0;
    for (int i = 1; i < 4; ++i) {
        if (std::fabs(component(q, i)) > std::fabs(component(q, largest))) largest = i;
    }
    if (component(q, largest) < 0.0f) q = {-q.x, -q.y, -q.z, -q.w};

    std::uint32_t best = 0;
    double best_d = INFINITY;
    for (int left_out = 0; left_out < 4; ++left_out) {
        // Decoding makes the left-out component non-negative, so the fields must come from
        // whichever of q and -q has it that way.
        const float sign = component(q, left_out) < 0.0f ? -1.0f : 1.0f;
        float lo[3], hi[3];
        int k = 0;
        for (int i = 0; i < 4; ++i) {
            if (i == left_out) continue;
            // When the left-out component is not the largest, another one may lie beyond
            // HALF_SQRT2; the clamp keeps its field within 10 bits.
            const float s = std::clamp(sign * component(q, i) / HALF_SQRT2 * 511.0f + 511.0f, 0.0f, 1022.0f);
            lo[k] = std::floor(s);
            hi[k] = std::ceil(s);
            ++k;
        }
        for (int pick = 0; pick < 8; ++pick) {
            std::uint32_t f[3];
            float sum = 0.0f;
            for (int j = 0; j < 3; ++j) {
                f[j] = static_cast<std::uint32_t>((pick >> j) & 1 ? hi[j] : lo[j]);
                const float c = decode_field(f[j]);
                sum += c * c;
            }
            // Fields that exceed unit length alone would be rescaled when decoded, so they are not
            // considered.
            if (sum > 1.0f) continue;
            const Quat cand = decode_fields(left_out, f);
            const double d = std::min(distance2(q, cand, 1.0f), distance2(q, cand, -1.0f));
            if (d < best_d) {
                best_d = d;
                best = static_cast<std::uint32_t>(left_out) << 30 | f[0] << 20 | f[1] << 10 | f[2];
            }
        }
    }
    // One rotation, one word: the smallest word that decodes to exactly the same rotation.
    const Quat d = unpack_rotation(best);
    for (int left_out = 0; left_out < 4; ++left_out) {
        const float c = component(d, left_out);
        for (const float sign : {1.0f, -1.0f}) {
            // Only the sign that leaves this component non-negative can be encoded; when it is
            // zero, both signs are tried.
            if (sign * c < 0.0f) continue;
            std::uint32_t f[3];
            int k = 0;
            for (int i = 0; i < 4; ++i) {
                if (i == left_out) continue;
                const float s = std::clamp(sign * component(d, i) / HALF_SQRT2 * 511.0f + 511.0f, 0.0f, 1022.0f);
                f[k++] = static_cast<std::uint32_t>(std::lround(s));
            }
            const std::uint32_t word = static_cast<std::uint32_t>(left_out) << 30 | f[0] << 20 | f[1] << 10 | f[2];
            if (word >= best) continue;
            const Quat e = unpack_rotation(word);
            // The match must be exact: with a tolerance, a smaller word for a slightly different
            // rotation could replace the nearest one.
            if (distance2(d, e, 1.0f) == 0.0 || distance2(d, e, -1.0f) == 0.0) best = word;
        }
    }
    return best;
}

Quat unpack_rotation(std::uint32_t rot) {
    const int left_out = static_cast<int>(rot >> 30);
    const std::uint32_t f[3] = {(rot >> 20) & 0x3FF, (rot >> 10) & 0x3FF, rot & 0x3FF};
    return decode_fields(left_out, f);
}

DebrisPose pack_debris_pose(const Vec3& pos, const Quat& rot) {
    return DebrisPose{pack_debris_coordinate(pos.x), pack_debris_coordinate(pos.y), pack_debris_coordinate(pos.z),
                      pack_rotation(rot)};
}

Vec3 debris_pose_position(const DebrisPose& pose) {
    return Vec3{unpack_debris_coordinate(pose.x), unpack_debris_coordinate(pose.y), unpack_debris_coordinate(pose.z)};
}

}  // namespace game::protocol::debris

namespace game::protocol {

using debris::DebrisPose;
using debris::DebrisShape;

void Codec<DebrisShape>::put(Writer& w, const DebrisShape& v) {
    w.u32(v.id);
    w.u8(v.kind);
    w.u8(v.sx);
    w.u8(v.sy);
    w.u8(v.sz);
    w.length(v.palette.size());
    for (auto k : v.palette) w.u16(k);
    w.byte_list(v.cells);
    w.option_tag(v.at.has_value());
    if (v.at) w.block_pos(*v.at);
}

DebrisShape Codec<DebrisShape>::get(Cursor& in) {
    DebrisShape v;
    v.id = in.u32();
    v.kind = in.u8();
    v.sx = in.u8();
    v.sy = in.u8();
    v.sz = in.u8();
    v.palette = in.list<std::uint16_t>([](Cursor& c) { return c.u16(); });
    v.cells = in.byte_list();
    if (in.option_tag()) v.at = in.block_pos();
    return v;
}

namespace {
std::int32_t sign_extend24(std::uint64_t v) {
    // Moves bit 23 into the sign bit, then shifts back with the sign: 0xFFFFFF becomes -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v << 8)) >> 8;
}
}  // namespace

void Codec<DebrisPose>::put(Writer& w, const DebrisPose& v) {
    // The mask keeps the low 24 bits of the two's complement value, which sign_extend24 restores
    // for values from COORD_MIN to COORD_MAX.
    w.le(static_cast<std::uint32_t>(v.x) & 0xFFFFFF, 3);
    w.le(static_cast<std::uint32_t>(v.y) & 0xFFFFFF, 3);
    w.le(static_cast<std::uint32_t>(v.z) & 0xFFFFFF, 3);
    w.le(v.rot, 4);
}

DebrisPose Codec<DebrisPose>::get(Cursor& in) {
    // One length check for the whole pose, so a short payload reads nothing.
    auto b = in.raw(debris::DEBRIS_POSE_BYTES);
    if (in.failed()) return {};
    Cursor fixed(b);
    DebrisPose v;
    v.x = sign_extend24(fixed.le(3));
    v.y = sign_extend24(fixed.le(3));
    v.z = sign_extend24(fixed.le(3));
    v.rot = static_cast<std::uint32_t>(fixed.le(4));
    return v;
}

}  // namespace game::protocol
