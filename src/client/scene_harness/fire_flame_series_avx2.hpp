#pragma once
// The cells' flame sums four frames at a time, one frame per lane, built for AVX2 with FMA and
// used only where the processor has both.
#include <cstddef>
#include <cstdint>
#include <span>

namespace client::scene_harness::flame_series_detail {

// Adds, for every frame f below frames.size() rounded down to four and every pixel j in
// [begin, end), the luma of frame f's pixel j where it is a flame against `ref_luma[j]` to
// sums[cell_of[j] * stride + f], pixel by pixel in ascending order: the same additions, in the
// same order and so with the same bits, as one frame at a time; with `counts`, one to
// counts[cell_of[j] * stride + f] for each such flame. `begin` is at least 2 and end - begin a
// multiple of eight; each frame's samples hold 3 * end + 4 bytes.
void add_flame_sums_avx2(std::span<const std::uint8_t* const> frames, std::size_t begin, std::size_t end,
                         const std::uint16_t* cell_of, const double* ref_luma, double* sums, std::size_t stride,
                         double* counts = nullptr);

// add_flame_sums_avx2 without counts, the same sums, eight frames a step where there are eight
// (two chains of additions that overlap) and with one test for the pixels whose reference is dim
// enough that no bright sum is darker than it by 30/255.
void add_flame_sums_bounded_avx2(std::span<const std::uint8_t* const> frames, std::size_t begin, std::size_t end,
                                 const std::uint16_t* cell_of, const double* ref_luma, double* sums, std::size_t stride);

// For every frame f and pixel j in [begin, end), bit j % 8 of bits[f][j / 8] set where frame f's
// pixel j is a flame against `ref_luma[j]`, clear where it is not: the flame test of the sums.
// `begin` is a multiple of eight and at least 8, end - begin a multiple of eight; each frame's
// samples hold 3 * end + 4 bytes.
void flame_bits_avx2(std::span<const std::uint8_t* const> frames, std::size_t begin, std::size_t end, const double* ref_luma,
                     std::uint8_t* const* bits);

bool avx2_supported();

}  // namespace client::scene_harness::flame_series_detail
