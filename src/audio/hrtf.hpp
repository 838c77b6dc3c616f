#pragma once
// Binaural rendering for headphones: head-related impulse responses from a SOFA file, sampled
// on a direction grid once at load and applied by uniformly partitioned convolution.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/error.hpp"

struct kiss_fftr_state;

namespace audio {

// The set shipped with libmysofa.
inline constexpr const char* DEFAULT_SOFA = "/usr/share/libmysofa/default.sofa";

class HrtfSet {
public:
    // Loads `path` resampled to `rate`, its filters cut into partitions of `block` frames.
    // Runs on a worker or main thread, never on the audio thread.
    static base::Result<std::unique_ptr<HrtfSet>> load(const std::filesystem::path& path, std::uint32_t rate,
                                                       std::uint32_t block);

    static constexpr int AZIMUTH_STEP_DEG = 10;
    static constexpr int ELEVATION_MIN_DEG = -40;
    static constexpr int ELEVATION_STEP_DEG = 10;
    static constexpr std::uint32_t AZIMUTHS = 360 / AZIMUTH_STEP_DEG;
    static constexpr std::uint32_t ELEVATIONS = (90 - ELEVATION_MIN_DEG) / ELEVATION_STEP_DEG + 1;

    // The grid entry nearest to a direction in the listener's frame (x right, y up, z back).
    std::uint32_t nearest(const std::array<float, 3>& dir) const;

    std::uint32_t block() const { return block_; }
    std::uint32_t partitions() const { return partitions_; }
    std::uint32_t bins() const { return block_ + 1; }
    // Spectrum of partition k of ear e (0 left, 1 right) of grid entry i: bins() pairs (re, im).
    const float* spectrum(std::uint32_t i, std::uint32_t ear, std::uint32_t k) const {
        return spectra_.data() + ((static_cast<std::size_t>(i) * 2 + ear) * partitions_ + k) * bins() * 2;
    }

private:
    std::uint32_t block_ = 0;
    std::uint32_t partitions_ = 0;
    std::vector<float> spectra_;
};

// One voice's convolver. Made with its buffers at start-up; `process` allocates nothing.
class Binaural {
public:
    Binaural(const HrtfSet& set, std::uint32_t block);
    ~Binaural();
    Binaural(const Binaural&) = delete;
    Binaural& operator=(const Binaural&) = delete;

    void set_direction(const std::array<float, 3>& dir) { next_ = set_.nearest(dir); }
    // One block of mono in, the two ears out. A change of direction crossfades over the block.
    void process(const float* mono, float* out_l, float* out_r);
    void clear();

private:
    void convolve(std::uint32_t entry, std::uint32_t ear, float* out);

    const HrtfSet& set_;
    std::uint32_t block_;
    kiss_fftr_state* forward_ = nullptr;
    kiss_fftr_state* inverse_ = nullptr;
    std::vector<float> history_;      // 2 * block: the previous and the present input block
    std::vector<float> fdl_;          // partitions spectra of past input blocks
    std::uint32_t head_ = 0;          // newest spectrum in fdl_
    std::vector<float> acc_;          // bins (re, im)
    std::vector<float> time_;         // 2 * block
    std::vector<float> old_l_, old_r_;
    std::uint32_t current_ = UINT32_MAX;
    std::uint32_t next_ = 0;
};

}  // namespace audio
