#pragma once
// The spring boots row: the jump key doubles as a pair of spring boots (a tap
// jumps, holding it on the ground charges a leap, a charge released in the air
// waits for the landing). A coil icon, five charge pips and one hint teach it.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "client/hud/play_rows.hpp"
#include "engine/app.hpp"

namespace client::hud::spring_boots {

inline constexpr std::uint8_t FULL_CHARGE = 48;
inline constexpr float PULSE_SECS = 0.28f;

struct View {
    float intro_secs = 6.0f;
    float landing_secs = 0.0f;
    std::uint8_t hint = 0;
    bool show_hints = true;
};

// Resource: the spring feedback's last cue, written by the feedback that follows the own
// player's charge; read here while `remaining` is above 0.
struct Pulse {
    float remaining = 0.0f;
    float strength = 0.0f;
    std::uint8_t kind = 0;  // 1 step, 2 full, 4 take-off, 5 landing, 6 cancelled
    std::uint8_t step = 0;
};

struct BootsRow {};
struct Pip {
    std::uint64_t index = 0;
};
struct ChargeFill {
    std::uint64_t index = 0;
};
struct Hint {};

std::string_view hint_text(std::uint8_t hint);

// Steps 1 to 6 of the choice: writes show_hints, the timers the choice resets and the hint.
void choose_hint(View& v, const std::optional<voxel_core::movement::MoveState>& move, bool gate_open, const Pulse* pulse,
                 bool key_hints);
// Whether the row shows for the chosen hint: in the air only while charging (or with the hints
// off), never with the glider open.
bool boots_row_wanted(const View& v, const std::optional<voxel_core::movement::MoveState>& move);
// The filled amount in pips (0 to 5).
float pips_filled(const voxel_core::movement::MoveState& s, const Pulse* pulse);

class BuildBootsRow {
public:
    void operator()(engine::World& w);
};
class ChooseBootsHint {
public:
    void operator()(engine::World& w);

private:
    rows::FocusWatch focus_;
};
void tick_boots_timers(engine::World& w);
void update_boots_hint_text(engine::World& w);
void paint_boots_pips(engine::World& w);
void animate_boots_pips(engine::World& w);

struct SpringBootsPlugin {
    std::string_view name() const { return "client::hud::spring_boots::SpringBootsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::hud::spring_boots
