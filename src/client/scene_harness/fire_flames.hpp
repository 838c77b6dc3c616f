#pragma once
// The flame family: flames are volumes (seen from above they cover about as much per burning cell
// as from the side) and their tops differ from cell to cell. Each measure compares a capture with
// the same view drawn under --disable firefx. Over the night fire's recorded frames the flames
// change shape, and neighbouring cells do not flicker in step.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "client/scene_harness/fire_checks.hpp"

namespace client::scene_harness {

bool owns_flame_scene(std::string_view scene);
void flame_checks(const FireCheckContext& ctx, CheckSink& sink);

struct FireSequence;
// How the cells' sums are taken: the widest the processor has (sixteen pixels of eight frames at a
// time with AVX-512, else avx2), eight or four frames at a time where the processor has AVX2 and
// FMA, or one frame at a time. All give the same bits.
enum class CellSeriesPath : std::uint8_t { widest, scalar, avx2 };
// Per fire cell, one value a frame: the summed luma of its flame pixels that are flames against
// the view without fire effects, over the cell's pixel count.
std::vector<std::vector<double>> cell_flame_series(const FireSequence& sequence, std::span<const std::uint8_t> reference,
                                                   CellSeriesPath path = CellSeriesPath::widest);
// The same, from the reference's luma at each flame pixel (flame_reference_luma).
std::vector<std::vector<double>> cell_flame_series(const FireSequence& sequence, std::span<const double> ref_luma,
                                                   CellSeriesPath path = CellSeriesPath::widest);
// sequence_flame_iou's value, the same bits, its masks tested eight pixels at a time where the
// processor has AVX2 and FMA and kept as one bit a pixel.
std::optional<double> flame_motion_iou(const FireSequence& sequence, std::span<const std::uint8_t> reference,
                                       CellSeriesPath path = CellSeriesPath::widest);
std::optional<double> flame_motion_iou(const FireSequence& sequence, std::span<const double> ref_luma,
                                       CellSeriesPath path = CellSeriesPath::widest);
// The desync line's outcome: at least 10 cells whose series move, and a median pairwise r of at
// most 0.5.
CheckOutcome desync_outcome(const std::vector<std::vector<double>>& series);

}  // namespace client::scene_harness
