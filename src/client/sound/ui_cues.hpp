#pragma once
// The interface's sounds: at most one a frame, the most important cue of the frame, never
// ranked out by the world's sounds.
#include <cstdint>
#include <optional>
#include <span>

#include "client/sound/voices.hpp"
#include "engine/app.hpp"

namespace client::sound {

struct UiCueSound {
    std::string_view sound;
    float gain_db;
    std::uint8_t priority;  // lower wins
};
// Indexed by the cue kind.
inline constexpr std::array<UiCueSound, 5> UI_CUES{{
    {"ui.click", 0.0F, 3}, {"ui.open", 0.0F, 0}, {"ui.close", 0.0F, 1}, {"ui.click", 0.0F, 2}, {"ui.click", -6.0F, 4}}};

// The cue of a frame's kinds, or none. A frame right after a click skips open and close cues,
// so a click is not followed at once by the sound of the panel it changed. `after_click` is
// the previous frame's state on entry and this frame's on return (the caller clears it when
// its request is refused).
std::optional<std::uint8_t> pick_ui_cue(std::span<const std::uint8_t> kinds, bool& after_click);

// The request of a cue: unranked, without a position, at the sound clock.
SoundRequest ui_cue_request(std::uint8_t kind, double now, std::uint32_t seed, const SoundBank& bank);

// Adds `play_ui_cues` after the interface's systems.
void ui_cue_block(engine::App& app);

}  // namespace client::sound
