#pragma once
// UI motion: timed tracks sampled each frame and written into the nodes'
// style components. A Tween animates one node's colours and scale; a Fade the
// opacity of a whole subtree and the node's offset.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include <glm/glm.hpp>

#include "engine/time.hpp"
#include "engine/world.hpp"
#include "ui_toolkit/style/color.hpp"

namespace client::ui {

enum class Easing : std::uint8_t { Linear, QuadIn, QuadOut, QuadInOut, CubicIn, CubicOut, CubicInOut, SineInOut };
float ease(Easing e, float p);

struct TrackTiming {
    engine::Instant start{};
    float delay = 0.0f;     // seconds
    float duration = 0.0f;  // seconds
    Easing easing = Easing::Linear;
};

struct ScalarTrack {
    TrackTiming timing;
    float from = 0.0f, to = 0.0f;
};
struct Vec2Track {
    TrackTiming timing;
    glm::vec2 from{0.0f}, to{0.0f};
};
struct ColorTrack {
    TrackTiming timing;
    ui_toolkit::Color from, to;
};

std::pair<float, bool> sample_scalar_track(const ScalarTrack& track, engine::Instant now);
std::pair<glm::vec2, bool> sample_vec2_track(const Vec2Track& track, engine::Instant now);
// Clears the track once it has finished.
std::optional<ui_toolkit::Color> sample_color_track(std::optional<ColorTrack>& track, engine::Instant now);

struct Tween {
    std::optional<ScalarTrack> scale;
    // Background, border (all four sides), text, outline.
    std::array<std::optional<ColorTrack>, 4> colors;
};

struct Fade {
    ScalarTrack opacity;
    std::optional<Vec2Track> offset;
    float current = 1.0f;
    std::uint8_t despawn_when_done = 0;
    std::uint8_t finished = 0;
};

inline constexpr std::size_t FADE_COLORS = 16;
struct FadeBase {
    std::array<float, FADE_COLORS> alpha{};
    float factor = 1.0f;
};

// Samples every Tween and Fade at the frame's real-time instant and writes
// the values that differ.
void apply_motion(engine::World& world);

// The kit's appear animation (a short fade in) on a node that has just been shown.
void appear_tween(engine::World& world, engine::Entity node);

}  // namespace client::ui
