#pragma once
// The light scenes' stepped series, counted in settled frames like the bloom probe: the flicker
// scene's light clock stepped by 1/60 s a frame from settled frame 53 on and its 120 frames
// measured on arrival into the glow sequence record; the pool series of "light-cave" (32 shots)
// and "light-debris" (one) on the "high" preset, whose point lights stay held dark until the
// first shot, kept in the pool probe store (shot 0, the pool still dark, as the pool-off view;
// every shot's torch crops measured).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "client/scene_harness/light_metrics.hpp"
#include "client/scene_harness/table.hpp"
#include "engine/app.hpp"

namespace client::scene_harness {

inline constexpr std::uint32_t GLOW_FIRST = 53, GLOW_LAST = 172;
inline constexpr std::uint32_t POOL_SHOT_OFFSET = 8;

// What the flicker scene's step does at settled count c: the clock's time, whether a new
// series starts, and which slot (0..119) to capture into.
struct GlowStepFrame {
    float clock_seconds = 0.0f;
    bool new_series = false;
    std::optional<std::uint32_t> slot;
};
GlowStepFrame glow_step_frame(std::uint32_t c);

// Resource of the flicker scene.
struct GlowSteps {
    std::uint32_t counter = 0;
    LightMetricState crops;  // the measured crops' pixels, cast on the first frame
};

// Resource of a pool series; next only grows, so a settle loss repeats no shot.
struct PoolShots {
    std::uint32_t counter = 0;
    std::uint32_t next = 0;
    std::uint32_t last = 0;
    LightMetricState crops;
};
// The shot due at settled count c (advancing `next`), if any.
std::optional<std::uint32_t> pool_shot_due(PoolShots& shots, std::uint32_t c);

// The number of pool shots a scene takes on a preset: 32 for "light-cave" and 1 for
// "light-debris" on "high", else none.
std::uint32_t pool_series_length(std::string_view scene, std::string_view preset);

// Whether the pool series needs this frame drawn, asked after its step counted it: the lead
// up to the next shot and the frame of the shot just taken.
bool pool_series_draws(const PoolShots& shots);

// Whether a series needs settled frame c drawn: the glow series from `lead` frames ahead, each
// pool shot from the bloom probe's few (by the pool series' own count).
bool light_steps_draw(engine::World& w, std::uint32_t c, std::uint32_t lead);

// A shot of the series arriving: measured into the glow record or the pool store.
void record_glow_frame(engine::World& w, std::uint32_t slot, std::uint32_t generation, std::span<const std::uint8_t> rgba,
                       std::uint32_t width, std::uint32_t height);
void record_pool_shot(engine::World& w, std::uint32_t shot, std::span<const std::uint8_t> rgba, std::uint32_t width,
                      std::uint32_t height);

// The flicker scene's steps, the pool series for the scenes and preset that have them and the
// debris scene's body;
// the process-wide records of this run emptied (the pool store marked inactive elsewhere).
void add_light_steps(engine::App& app, const SceneRow& row, std::string_view preset, bool (*settled)(engine::World&));

}  // namespace client::scene_harness
