#pragma once
// Morphological anti-aliasing after tone mapping: luma edges, blend weights
// from the shape of each edge line, then each pixel mixed with the neighbour
// across its edge.
//
// Every pixel on an edge line looks along it, both ways, for the line's two
// ends (a fixed reach of pixels). An end where a crossing edge turns to one
// side of the line is where the true silhouette bends that way: the line is
// taken to leave that end half a pixel to that side and to meet the pixel
// boundary at the line's middle (a straight line for a step, a bump for a
// U). An end with no crossing edge, or with crossings on both sides, stays on
// the boundary. The area between that line and the boundary over the pixel is
// its weight. Those areas depend only on the two distances and the two end
// kinds, so they are computed once into a table that the weights pass reads.
#include <cstdint>
#include <vector>

#include "renderer/lit/settings.hpp"

namespace renderer::lit {

// How far the weights pass looks along a line, each way, in pixels.
inline constexpr std::uint32_t SMAA_MAX_REACH = 64;

// The kind of a line's end: on the boundary, or bent to the pixel's own side
// or to the neighbour's side of the line.
enum class SmaaEnd : std::uint8_t { Flat = 0, Own = 1, Other = 2 };
inline constexpr std::uint32_t SMAA_END_KINDS = 3;

// Of one pixel on a line: the share of it the neighbour's colour covers
// (`own`: the pixel mixes towards the neighbour) and the share of the
// neighbour the pixel's colour covers (`other`). Each is at most one half.
struct SmaaCoverage {
    float own = 0.0f;
    float other = 0.0f;
};

// A pixel `before` pixels after the line's first end and `after` before its
// last one (0: the pixel is the end pixel), with the ends' kinds.
SmaaCoverage smaa_coverage(std::uint32_t before, std::uint32_t after, SmaaEnd first, SmaaEnd last);

// The table the weights pass reads: for a reach, (reach + 1) distances each
// way in blocks of the end kinds, first-end kind and distance along x,
// last-end kind and distance along y; RGBA8, own in red, other in green.
struct SmaaAreaTable {
    std::uint32_t side = 0;  // 3 · (reach + 1)
    std::vector<std::uint8_t> rgba;
};
SmaaAreaTable smaa_area_table(std::uint32_t reach);

// What a preset sets: the luma step that counts as an edge, pixels searched
// along a line each way, and how much blending is kept at a real corner.
struct SmaaParameters {
    float threshold = 0.1f;
    std::uint32_t reach = 32;
    float corner_rounding = 0.25f;
};
SmaaParameters smaa_parameters(Smaa::Preset preset);

}  // namespace renderer::lit
