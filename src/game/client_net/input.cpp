/*
 * Turns the current controls into numbered frames, keeps them in a ring indexed by that number and
 * picks the newest ones for sending. A frame built by frame_of is stored with push, which makes
 * its number the newest; readers count back from there, so numbers must rise one at a time.
 * chunks_loaded_around tells whether the mirrored world covers the next step, and NetSim settles
 * whether a batch is lost.
 */
#include "game/client_net/input.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"

namespace game::client_net {

void InputHistory::push(InputFrame frame) {
    seq = frame.seq;
    frames[frame.seq % INPUT_RING] = frame;
}

bool NetSim::drop_next() {
    if (!(loss_percent > 0.0f)) return false;
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The top 24 bits give u in [0, 1), so a loss of 100 drops every batch.
    const double u = static_cast<double>(state >> 40) * 0x1p-24;
    if (static_cast<double>(loss_percent) / 100.0 > u) {
        ++dropped;
        return true;
    }
    return false;
}

float wrap_yaw(float yaw) {
    constexpr float PI = std::numbers::pi_v<float>;
    if (yaw >= -PI && yaw < PI) return yaw;
    // fmod keeps the sign of its left side: for -4 it gives about -0.858, the next line makes that
    // 5.425, and taking pi off leaves 2.283.
    float r = std::fmod(yaw + PI, 2.0f * PI);
    if (r < 0.0f) r += 2.0f * PI;
    const float wrapped = r - PI;
    return wrapped >= PI ? -PI : wrapped;
}

namespace {
std::int8_t sign_of(std::int8_t v) { return static_cast<std::int8_t>((v > 0) - (v < 0)); }
}  // namespace

std::optional<InputFrame> frame_of(const InputSource& s, std::uint32_t seq) {
    if (!std::isfinite(s.yaw) || !std::isfinite(s.pitch)) return std::nullopt;
    InputFrame f;
    f.seq = seq;
    f.yaw = wrap_yaw(s.yaw);
    f.pitch = std::clamp(s.pitch, -PITCH_LIMIT, PITCH_LIMIT);
    for (std::size_t i = 0; i < s.buttons.size(); ++i) {
        if (s.buttons[i]) f.buttons = static_cast<std::uint16_t>(f.buttons | 1u << i);
    }
    f.forward = sign_of(s.move_x);
    f.strafe = sign_of(s.move_z);
    f.fly_mult = s.speed;
    return f;
}

bool chunks_loaded_around(const mirror::ClientWorld& world, const protocol::Vec3& p, const InputSource& input) {
    const float m = protocol::fly_mult_from_byte(input.speed);
    // At a multiplier of 1 the 78 wins and the margin is 78 / 64 + 1 = 2.21875; the multiplier
    // counts only above about 3.58.
    const float b = std::max(21.8f * m, 78.0f) / 64.0f + 1.0f;
    const auto chunk_of = [](float v) {
        return voxel_core::chunk_coord_of(base::saturating_cast<std::int32_t>(std::floor(v)));
    };
    const std::int32_t x0 = chunk_of(p.x - 0.3f - b), x1 = chunk_of(p.x + 0.3f + b);
    const std::int32_t z0 = chunk_of(p.z - 0.3f - b), z1 = chunk_of(p.z + 0.3f + b);
    const std::int32_t y0 = std::max(chunk_of(p.y - b), voxel_core::MIN_CHUNK_Y);
    const std::int32_t y1 = std::min(chunk_of(p.y + 1.8f + b), voxel_core::MAX_CHUNK_Y);
    for (std::int32_t y = y0; y <= y1; ++y) {
        for (std::int32_t z = z0; z <= z1; ++z) {
            for (std::int32_t x = x0; x <= x1; ++x) {
                if (!world.chunks.contains(voxel_core::ChunkPos{x, y, z})) return false;
            }
        }
    }
    return true;
}

std::vector<InputFrame> batch_frames(const InputHistory& h) {
    const std::uint32_t s = h.seq;
    const auto back = [&](std::uint32_t k) { return s > k ? s - k : 0u; };
    const std::uint32_t first = std::max({back(BATCH_FRAMES - 1), back(INPUT_RING - 1), 1u});
    std::vector<InputFrame> out;
    // With s = 10 this yields 7 to 10, with s = 2 just 1 and 2, with s = 0 nothing; n != 0 ends
    // the loop should n wrap.
    for (std::uint32_t n = first; n <= s && n != 0; ++n) out.push_back(h.frame(n));
    return out;
}

}  // namespace game::client_net
