/*
 * Turns measured head filters into spectra on a fixed grid of directions, then uses them to filter
 * one mono voice into two ears. Loading delays, cuts and transforms each filter once; after that
 * the set is only read, by the index nearest() gives. A Binaural borrows the set, which must
 * outlive it, and keeps its own input history and ring of past spectra. Each process() call adds
 * one block to that ring and convolves it with the entry chosen by the last set_direction().
 */
#include "audio/hrtf.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <kissfft/kiss_fftr.h>
#include <mysofa.h>

namespace audio {

namespace {

struct SofaCloser {
    void operator()(MYSOFA_EASY* e) const { mysofa_close(e); }
};

kiss_fft_cpx* as_cpx(float* p) { return reinterpret_cast<kiss_fft_cpx*>(p); }

}  // namespace

// Each ear's arrival delay is written into its filter as leading zeros, so convolution alone
// reproduces it. `block` must be above zero, as it divides the filter length.
base::Result<std::unique_ptr<HrtfSet>> HrtfSet::load(const std::filesystem::path& path, std::uint32_t rate,
                                                     std::uint32_t block) {
    int filter_length = 0;
    int err = 0;
    std::unique_ptr<MYSOFA_EASY, SofaCloser> easy(
        mysofa_open(path.c_str(), static_cast<float>(rate), &filter_length, &err));
    if (!easy || err != MYSOFA_OK || filter_length <= 0) {
        return base::fail(base::ErrorKind::Io,
                          "cannot read the HRTF set " + path.string() + " (libmysofa error " + std::to_string(err) + ")");
    }
    const auto len = static_cast<std::uint32_t>(filter_length);
    std::vector<std::array<std::vector<float>, 2>> irs(AZIMUTHS * ELEVATIONS);
    std::uint32_t longest = len;
    std::vector<float> left(len), right(len);
    for (std::uint32_t e = 0; e < ELEVATIONS; ++e) {
        for (std::uint32_t a = 0; a < AZIMUTHS; ++a) {
            const double az = a * AZIMUTH_STEP_DEG * std::numbers::pi / 180.0;
            const double el = (ELEVATION_MIN_DEG + static_cast<int>(e) * ELEVATION_STEP_DEG) * std::numbers::pi / 180.0;
            // SOFA's frame: x ahead, y left, z up.
            const auto x = static_cast<float>(std::cos(el) * std::cos(az));
            const auto y = static_cast<float>(std::cos(el) * std::sin(az));
            const auto z = static_cast<float>(std::sin(el));
            float delay_l = 0.0F;
            float delay_r = 0.0F;
            mysofa_getfilter_float(easy.get(), x, y, z, left.data(), right.data(), &delay_l, &delay_r);
            auto& entry = irs[e * AZIMUTHS + a];
            for (std::uint32_t ear = 0; ear < 2; ++ear) {
                const float delay = ear == 0 ? delay_l : delay_r;
                // The delay is in seconds: 0.0003 at 48000 Hz is 14.4, so 14 zeros. The clamp to
                // 10 ms bounds how much a large value can lengthen the filter.
                const auto shift = static_cast<std::uint32_t>(std::lround(std::clamp(delay, 0.0F, 0.01F) * rate));
                entry[ear].assign(shift, 0.0F);
                const auto& ir = ear == 0 ? left : right;
                entry[ear].insert(entry[ear].end(), ir.begin(), ir.end());
                longest = std::max<std::uint32_t>(longest, static_cast<std::uint32_t>(entry[ear].size()));
            }
        }
    }
    auto set = std::unique_ptr<HrtfSet>(new HrtfSet());
    set->block_ = block;
    // Rounds up so that the tail is kept: 300 taps in blocks of 128 need 3 partitions. All entries
    // share the longest filter's count, and shorter ones are padded with zeros.
    set->partitions_ = (longest + block - 1) / block;
    set->spectra_.assign(static_cast<std::size_t>(irs.size()) * 2 * set->partitions_ * set->bins() * 2, 0.0F);
    kiss_fftr_cfg fwd = kiss_fftr_alloc(static_cast<int>(2 * block), 0, nullptr, nullptr);
    if (fwd == nullptr) return base::fail(base::ErrorKind::Internal, "cannot set up the HRTF transform");
    std::vector<float> padded(2 * block);
    for (std::uint32_t i = 0; i < irs.size(); ++i) {
        for (std::uint32_t ear = 0; ear < 2; ++ear) {
            const auto& ir = irs[i][ear];
            for (std::uint32_t k = 0; k < set->partitions_; ++k) {
                std::fill(padded.begin(), padded.end(), 0.0F);
                // Only the first half is filled. With the second half zero, samples that wrap
                // around fall in the half that convolve() throws away.
                for (std::uint32_t j = 0; j < block && k * block + j < ir.size(); ++j) padded[j] = ir[k * block + j];
                kiss_fftr(fwd, padded.data(), as_cpx(const_cast<float*>(set->spectrum(i, ear, k))));
            }
        }
    }
    kiss_fftr_free(fwd);
    return set;
}

std::uint32_t HrtfSet::nearest(const std::array<float, 3>& dir) const {
    // Listener frame (x right, y up, z back) to SOFA's (x ahead, y left, z up).
    const double x = -dir[2];
    const double y = -dir[0];
    const double z = dir[1];
    const double len = std::sqrt(x * x + y * y + z * z);
    // No direction, or a NaN one, counts as straight ahead: elevation 0 is row 4, so entry 4 * 36
    // = 144.
    if (!(len > 1e-9)) return (0 - ELEVATION_MIN_DEG) / ELEVATION_STEP_DEG * AZIMUTHS;
    double az = std::atan2(y, x) * 180.0 / std::numbers::pi;
    if (az < 0.0) az += 360.0;
    const double el = std::asin(std::clamp(z / len, -1.0, 1.0)) * 180.0 / std::numbers::pi;
    // The modulo closes the circle: 356 degrees rounds to step 36, which is azimuth 0 again.
    const auto ai = static_cast<std::uint32_t>(std::lround(az / AZIMUTH_STEP_DEG)) % AZIMUTHS;
    // Directions below the grid take its lowest row: -90 degrees gives -5, clamped to 0.
    const long ei = std::clamp<long>(std::lround((el - ELEVATION_MIN_DEG) / ELEVATION_STEP_DEG), 0,
                                     static_cast<long>(ELEVATIONS) - 1);
    return static_cast<std::uint32_t>(ei) * AZIMUTHS + ai;
}

// `block` must equal the set's own, since bins() sizes the spectra that transforms of 2 * block
// write and read.
Binaural::Binaural(const HrtfSet& set, std::uint32_t block) : set_(set), block_(block) {
    forward_ = kiss_fftr_alloc(static_cast<int>(2 * block), 0, nullptr, nullptr);
    inverse_ = kiss_fftr_alloc(static_cast<int>(2 * block), 1, nullptr, nullptr);
    history_.assign(2 * block, 0.0F);
    fdl_.assign(static_cast<std::size_t>(set.partitions()) * set.bins() * 2, 0.0F);
    acc_.assign(static_cast<std::size_t>(set.bins()) * 2, 0.0F);
    time_.assign(2 * block, 0.0F);
    old_l_.assign(block, 0.0F);
    old_r_.assign(block, 0.0F);
}

Binaural::~Binaural() {
    kiss_fftr_free(forward_);
    kiss_fftr_free(inverse_);
}

// With current_ unset, the next block takes its direction at once instead of fading from the
// former sound's. head_ may stay where it is, as every spectrum in the ring is now zero.
void Binaural::clear() {
    std::fill(history_.begin(), history_.end(), 0.0F);
    std::fill(fdl_.begin(), fdl_.end(), 0.0F);
    current_ = UINT32_MAX;
}

void Binaural::convolve(std::uint32_t entry, std::uint32_t ear, float* out) {
    const std::uint32_t bins = set_.bins();
    const std::uint32_t parts = set_.partitions();
    std::fill(acc_.begin(), acc_.end(), 0.0F);
    for (std::uint32_t k = 0; k < parts; ++k) {
        // Filter partition k meets the input of k blocks ago: with 3 partitions and head_ at 1, k
        // = 0, 1, 2 read slots 1, 0, 2.
        const float* x = fdl_.data() + static_cast<std::size_t>((head_ + parts - k) % parts) * bins * 2;
        const float* h = set_.spectrum(entry, ear, k);
        for (std::uint32_t b = 0; b < bins; ++b) {
            const float xr = x[2 * b], xi = x[2 * b + 1], hr = h[2 * b], hi = h[2 * b + 1];
            acc_[2 * b] += xr * hr - xi * hi;
            acc_[2 * b + 1] += xr * hi + xi * hr;
        }
    }
    kiss_fftri(inverse_, as_cpx(acc_.data()), time_.data());
    // Overlap-save: the second half is the block's linear convolution; the inverse is unscaled.
    const float scale = 1.0F / static_cast<float>(2 * block_);
    for (std::uint32_t i = 0; i < block_; ++i) out[i] = time_[block_ + i] * scale;
}

void Binaural::process(const float* mono, float* out_l, float* out_r) {
    std::copy(history_.begin() + block_, history_.end(), history_.begin());
    std::copy(mono, mono + block_, history_.begin() + block_);
    // head_ moves before the transform writes, so the oldest spectrum is the one replaced.
    head_ = (head_ + 1) % set_.partitions();
    kiss_fftr(forward_, history_.data(), as_cpx(fdl_.data() + static_cast<std::size_t>(head_) * set_.bins() * 2));
    const std::uint32_t target = next_;
    convolve(target, 0, out_l);
    convolve(target, 1, out_r);
    // The first block after a clear has no old filter to fade from. Both filters read the same
    // ring, so the crossfade needs no second input history.
    if (current_ != UINT32_MAX && current_ != target) {
        // The old filter fades out over the block while the new one fades in.
        convolve(current_, 0, old_l_.data());
        convolve(current_, 1, old_r_.data());
        const float inv = 1.0F / static_cast<float>(block_);
        for (std::uint32_t i = 0; i < block_; ++i) {
            // Weights run from 1 / block up to 1: for 4 frames, 0.25, 0.5, 0.75, 1.
            const float w = static_cast<float>(i + 1) * inv;
            out_l[i] = out_l[i] * w + old_l_[i] * (1.0F - w);
            out_r[i] = out_r[i] * w + old_r_[i] * (1.0F - w);
        }
    }
    current_ = target;
}

}  // namespace audio
