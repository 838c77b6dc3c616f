#pragma once
// The flicker family, over the night fire's recorded frames: the light on the surfaces beside each
// group of burning cells follows that group's own flames, not a neighbour's, and the swaying fire
// moves the log's shadow on the ground clearly more than a run with the sway off (whose value
// that arm run leaves in a side file beside its captures).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/scene_harness/fire_checks.hpp"

namespace client::scene_harness {

struct FireSequence;
struct SequencePlan;

bool owns_flicker_scene(std::string_view scene);
void flicker_checks(const FireCheckContext& ctx, CheckSink& sink);
// An arm run's part: its own sway value, written for the judged run to read.
void flicker_arm_files(const FireCheckContext& ctx, CheckSink& sink);

// "{scene}.{extension}" beside this run's capture, or in the --disable arm's folder of `arm`;
// none outside a scene run.
std::optional<std::filesystem::path> scene_file_path(const FireCheckContext& ctx, std::string_view extension,
                                                     std::optional<std::string_view> arm = {});

// Per group the flicker line uses (50 pixels or more, in plan order): for each frame the mean luma
// of the group's flame pixels that pass the flame rule against `reference_luma` (one per flame
// pixel), a frame without any keeping the group's last value. Plain walks each group's pixels
// frame by frame; Scalar takes every frame's pixels once, several frames side by side; Avx2 takes
// eight pixels of four frames at a time, from integer lumas (AVX2 and FMA, the cells' flame sums
// of the desync line); Avx512 takes sixteen pixels of eight frames at a time, a frame to a lane,
// the flame rule tested on integer lumas against per-pixel bounds (AVX-512 F, BW, VL, DQ and
// VBMI); Best is the widest the processor has. All give the same bits.
enum class SeriesPath : std::uint8_t { Plain, Scalar, Avx2, Avx512, Best };
bool series_path_available(SeriesPath path);
std::vector<std::vector<double>> group_flame_series(const FireSequence& sequence, std::span<const double> reference_luma,
                                                    SeriesPath path = SeriesPath::Best);

namespace flicker_detail {
// The luma the AVX-512 path takes of each 3-byte pixel of `rgb`, one per entry of `lumas`; false,
// writing nothing, without AVX-512 or bytes for every entry.
bool wide_lumas(std::span<const std::uint8_t> rgb, std::span<double> lumas);
// flame_reference_luma's values, with AVX-512 sixteen pixels at a time.
std::vector<double> reference_lumas(const SequencePlan& plan, std::span<const std::uint8_t> reference);
// The AVX-512 slot sums, for any per-pixel slots (the flame family's cells too): for frames
// [0, 8 floor(frames / 8)) and pixels [0, end), end a multiple of 16 and each such frame's samples
// holding 3 end + 16 bytes, each flame's luma against `ref[j]` added to sums[slot_of[j] * stride
// + f] and one to counts[slot_of[j] * stride + f], pixel by pixel in ascending order as one frame
// at a time. False, adding nothing, without AVX-512.
bool slot_sums(std::span<const std::uint8_t* const> frames, std::size_t end, const std::uint16_t* slot_of, const double* ref, double* sums,
               std::uint32_t* counts, std::size_t stride);
}  // namespace flicker_detail

// The flicker line over the sequence against the view without fire effects.
CheckOutcome flicker_outcome(const FireSequence& sequence, std::span<const std::uint8_t> reference);
// Mean per-pixel deviation of the frame-normalised probe luma, times the mean probe level; a
// luma fraction.
double probe_sway(const FireSequence& sequence);
// The shortest text that reads back as the same double, in plain decimals.
std::string sway_text(double sway);
// The sway line of this run's value against the arm's.
CheckOutcome sway_outcome(double own, double arm);

}  // namespace client::scene_harness
