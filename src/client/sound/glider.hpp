#pragma once
// The own glider's sound: a cue as it is deployed or folded, and the airspeed while gliding,
// which the ambience turns into the wind of flight.
#include <cstdint>
#include <optional>
#include <string_view>

#include "client/sound/bank.hpp"
#include "client/sound/voices.hpp"
#include "engine/app.hpp"

namespace client::sound::glider {

inline constexpr SoundId DEPLOY = 111;
inline constexpr SoundId FOLD = 112;
inline constexpr float DEPLOY_DB = -13.0F;
inline constexpr float FOLD_DB = -16.0F;
inline constexpr float CUE_RATE = 0.72F;
inline constexpr std::uint8_t CUE_CATEGORY = 3;

// Resource.
struct GliderSound {
    bool gliding = false;
    float airspeed = 0.0F;
    bool cue_pending = false;
    SoundId cue = 0;
    struct Seen {
        std::uint32_t seq = 0;
        Vec3 position{};
        std::uint8_t glider = 0;
    };
    std::optional<Seen> previous;  // none after a reset
};

// What the frame shows of the own player.
struct GliderState {
    std::uint32_t seq = 0;
    Vec3 position{};
    Vec3 velocity{};
    std::uint8_t glider = 0;        // 1 deployed
    std::uint8_t glider_known = 0;  // the glider as known before this state
    std::uint8_t flags = 0;         // movement flags: ground, bit 1, water, boat
};

void track_glider(GliderSound& g, const GliderState& s);
// The gliding state and the pending cue's request, if any.
void play_glider_cue(GliderSound& g, const GliderState& s, const SoundBank& bank, SoundRng& rng, SoundRequests& requests);

struct GliderSoundPlugin {
    std::string_view name() const { return "client::sound::glider::GliderSoundPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::sound::glider
