#pragma once
// Debris bodies on the wire: the block make-up once, then a compact 13-byte pose.
#include <cstdint>
#include <optional>
#include <vector>

#include "game/protocol/pose_history.hpp"
#include "game/protocol/wire.hpp"

namespace game::protocol::debris {

struct DebrisShape {
    std::uint32_t id = 0;
    std::uint8_t kind = 0;
    std::uint8_t sx = 0;
    std::uint8_t sy = 0;
    std::uint8_t sz = 0;
    std::vector<std::uint16_t> palette;
    Bytes cells;  // 0 empty, n = palette[n - 1]
    std::optional<BlockPos> at;  // present exactly for kind 2
    friend bool operator==(const DebrisShape&, const DebrisShape&) = default;
};

// The receiver's acceptance rule; any other shape is ignored by the debris mirror.
bool debris_shape_acceptable(const DebrisShape& shape);

struct Quat {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;
    friend bool operator==(const Quat&, const Quat&) = default;
};

// Position in 1/512 block as signed 24-bit values; rotation in smallest-three form.
struct DebrisPose {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint32_t rot = 0;
    friend bool operator==(const DebrisPose&, const DebrisPose&) = default;
};

inline constexpr std::size_t DEBRIS_POSE_BYTES = 13;

std::int32_t pack_debris_coordinate(float c);
float unpack_debris_coordinate(std::int32_t v);

std::uint32_t pack_rotation(Quat q);
Quat unpack_rotation(std::uint32_t rot);

DebrisPose pack_debris_pose(const Vec3& pos, const Quat& rot);
Vec3 debris_pose_position(const DebrisPose& pose);

using DebrisPoseHistory = PoseHistory<DebrisPose>;

}  // namespace game::protocol::debris

namespace game::protocol {
template <> struct Codec<debris::DebrisShape> {
    static void put(Writer& w, const debris::DebrisShape& v);
    static debris::DebrisShape get(Cursor& in);
};
template <> struct Codec<debris::DebrisPose> {
    static void put(Writer& w, const debris::DebrisPose& v);
    static debris::DebrisPose get(Cursor& in);
};
}  // namespace game::protocol
