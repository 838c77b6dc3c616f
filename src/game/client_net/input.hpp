#pragma once
// The player's controls as numbered input frames at the fixed tick: the last 128 kept for
// prediction and replay, the newest four sent in every batch.
#include <array>
#include <cstdint>
#include <vector>

#include "game/mirror/client_world.hpp"
#include "game/protocol/messages.hpp"

namespace game::client_net {

using InputFrame = protocol::PlayerInput;

inline constexpr std::size_t INPUT_RING = 128;
inline constexpr std::size_t BATCH_FRAMES = 4;
inline constexpr std::uint8_t SPEED_ONE = 106;
inline constexpr float PITCH_LIMIT = 1.569051f;

inline constexpr std::uint16_t BUTTON_JUMP = 1u << 0;
inline constexpr std::uint16_t BUTTON_SPRINT = 1u << 1;
inline constexpr std::uint16_t BUTTON_FLY = 1u << 2;
inline constexpr std::uint16_t BUTTON_RISE = 1u << 3;
inline constexpr std::uint16_t BUTTON_DESCEND = 1u << 4;
inline constexpr std::uint16_t BUTTON_BOAT = 1u << 5;
inline constexpr std::uint16_t BUTTON_SPRING_HOLD = 1u << 6;
inline constexpr std::uint16_t BUTTON_SPRING_CANCEL = 1u << 7;
inline constexpr std::uint16_t BUTTON_GLIDER = 1u << 8;
inline constexpr std::uint16_t BUTTON_GLIDER_CLOSE = 1u << 9;

// Resource: written by the keyboard, mouse and automation layers.
struct InputSource {
    float yaw = 0.0f;
    float pitch = 0.0f;
    std::int8_t move_x = 0;
    std::int8_t move_z = 0;
    std::uint8_t speed = SPEED_ONE;
    std::array<bool, 10> buttons{};
};

// Resource: frame n in slot n mod 128; seq is the newest frame's number (0 before the first).
struct InputHistory {
    std::array<InputFrame, INPUT_RING> frames{};
    std::uint32_t seq = 0;

    const InputFrame& frame(std::uint32_t n) const { return frames[n % INPUT_RING]; }
    void push(InputFrame frame);
};

// Resource: drops a share of the outgoing batches, for tests.
struct NetSim {
    std::uint64_t state = 0xe220a8397b1dcdafULL;
    float loss_percent = 0.0f;
    std::uint32_t dropped = 0;

    // Advances the generator only with a loss set; true when this batch is dropped.
    bool drop_next();
};

// Into [-pi, pi); a value that rounds to pi becomes -pi.
float wrap_yaw(float yaw);
// The frame for this tick; none for a non-finite view angle.
std::optional<InputFrame> frame_of(const InputSource& source, std::uint32_t seq);

// Every chunk (inside the world's layers) that one tick of the fastest movement could reach
// from the player's body is mirrored.
bool chunks_loaded_around(const mirror::ClientWorld& world, const protocol::Vec3& p, const InputSource& input);

// The frames of the batch after frame s was recorded: max(s - 3, s - 127, 1) to s, oldest first.
std::vector<InputFrame> batch_frames(const InputHistory& history);

}  // namespace game::client_net
