#pragma once
// How much the storm role's faced far tower stands out on screen: a shot of the window with the
// far towers drawn, a second one a frame later with them emptied, and the mean luma difference
// of the two inside the tower's screen rectangle, summed into the watch's counters.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "engine/world.hpp"

namespace client::weather::far {
struct FarTower;
}

namespace client::watch::weatherwatch {
struct Counters;
}

namespace client::watch::weatherwatch::contrast {

// Resource of the storm role: one attempt at a time.
struct Contrast {
    std::vector<float> reference;  // luma of the first shot's rectangle, row by row
    bool pending = false;          // an attempt is under way
    std::array<float, 4> rect{};   // min x, min y, max x, max y in normalised device coordinates
    std::uint32_t attempts = 0;
    bool capture_now = false;  // take the second shot on the next frame
};

enum class ShotFormat : std::uint8_t { Rgba8, Bgra8, Other };

// A captured frame as the observers read it: top row first, four bytes a pixel.
struct Shot {
    std::uint32_t width = 0, height = 0;
    ShotFormat format = ShotFormat::Rgba8;
    std::span<const std::uint8_t> bytes;
};

// The faced tower's box (its two discs, from 225 m up to its top) through `view_projection` as
// a rectangle clamped to [-1, 1]; none when a corner lies behind the eye or the rectangle is empty.
std::optional<std::array<float, 4>> tower_rect(const client::weather::far::FarTower& tower, const glm::mat4& view_projection);

// The first shot: the rectangle's luma into `reference`, left empty by an unusable shot.
void observe_reference(Contrast& c, const Shot& shot);
// The second shot: ends the attempt, and adds its mean difference when the shot's rectangle
// holds at least as many pixels as the reference.
void observe_compare(Contrast& c, Counters& counters, const Shot& shot);

// Every frame of the storm role: the second shot of an attempt under way, else a new attempt
// when one is due and the faced tower is in front of the single game camera.
void capture_storm_contrast(engine::World& world);

}  // namespace client::watch::weatherwatch::contrast
