#pragma once
// The file encoders of the generators. Each is fixed in its settings (quality,
// DCT, compression level), so equal input gives equal bytes.
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace tools::asset_gen {

inline constexpr int JPEG_QUALITY = 90;
inline constexpr int PNG_LEVEL = 6;
inline constexpr std::uint32_t SOUND_RATE = 48000;

// Three bytes per texel (R, G, B), rows top to bottom; 4:4:4, integer DCT.
base::Result<std::vector<std::uint8_t>> encode_jpeg_rgb(std::span<const std::uint8_t> rgb,
                                                        std::uint32_t width, std::uint32_t height);
// One byte per texel; a greyscale JPEG.
base::Result<std::vector<std::uint8_t>> encode_jpeg_gray(std::span<const std::uint8_t> gray,
                                                         std::uint32_t width, std::uint32_t height);
// Four bytes per texel, 8-bit RGBA, no interlace.
base::Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba,
                                                        std::uint32_t width, std::uint32_t height);
// A RIFF WAVE file of 16-bit PCM, one channel.
std::vector<std::uint8_t> encode_wav_mono16(std::span<const std::int16_t> samples,
                                            std::uint32_t rate = SOUND_RATE);

}  // namespace tools::asset_gen
