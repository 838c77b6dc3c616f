#pragma once
// Sample files decoded from memory with libsndfile.
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace audio {

// Larger decodes are refused: a manifest names short effects, and a corrupt header must not
// make the loader reserve gigabytes.
inline constexpr std::uint64_t MAX_SAMPLE_FRAMES = std::uint64_t{1} << 25;
// The largest file that can hold such a sample: two channels of 16 bits, with room for the
// header and other chunks. A reader refuses a larger file before it holds the bytes.
inline constexpr std::uint64_t MAX_SAMPLE_FILE_BYTES = MAX_SAMPLE_FRAMES * 4 + (std::uint64_t{1} << 20);

struct DecodedSample {
    std::vector<float> frames;  // interleaved
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::uint64_t frame_count = 0;
    // What a bank counts for it: 16-bit frames.
    std::uint64_t bytes() const { return frame_count * channels * 2; }
};

// Decodes one file's bytes. Only 16-bit integer PCM of one or two channels is kept; the error
// text of another sample format is "not 16-bit PCM ({format})".
base::Result<DecodedSample> decode_sound_file(std::span<const std::uint8_t> bytes);

}  // namespace audio
