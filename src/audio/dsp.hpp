#pragma once
// The mixer's signal stages. Each one owns its state, sized when it is made: nothing here
// allocates once processing has begun.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace audio {

// A parameter that glides linearly to its target over a fixed time, so a change never clicks.
class Smoother {
public:
    Smoother() = default;
    Smoother(float value, double time_s, std::uint32_t rate);

    // Glides from the present value to `target` over the smoother's time.
    void set_target(float target);
    // Glides over `time_s` instead (a fade).
    void set_target(float target, double time_s);
    // Jumps: no glide.
    void reset(float value);

    float next() {
        if (remaining_ > 0) {
            --remaining_;
            current_ = remaining_ == 0 ? target_ : current_ + step_;
        }
        return current_;
    }
    // Moves on by `frames` without producing them, as though next() ran that often.
    void skip(std::uint32_t frames) {
        if (remaining_ == 0) return;
        if (frames >= remaining_) {
            remaining_ = 0;
            current_ = target_;
            return;
        }
        remaining_ -= frames;
        current_ += step_ * static_cast<float>(frames);
    }
    float value() const { return current_; }
    float target() const { return target_; }
    bool settled() const { return remaining_ == 0; }

private:
    float current_ = 0.0F;
    float target_ = 0.0F;
    float step_ = 0.0F;
    std::uint32_t remaining_ = 0;
    std::uint32_t glide_frames_ = 0;
    std::uint32_t rate_ = 48000;
};

// 4-point, 3rd-order Hermite interpolation between x0 and x1 at t in [0, 1).
inline float hermite4(float xm1, float x0, float x1, float x2, float t) {
    const float c1 = 0.5F * (x1 - xm1);
    const float c2 = xm1 - 2.5F * x0 + 2.0F * x1 - 0.5F * x2;
    const float c3 = 0.5F * (x2 - xm1) + 1.5F * (x0 - x1);
    return ((c3 * t + c2) * t + c1) * t + x0;
}

// A second-order low-pass with Q = 1/sqrt(2) (the cookbook design): -3 dB at its cutoff.
class LowPass {
public:
    void set_cutoff(float hz, std::uint32_t rate);
    float cutoff() const { return cutoff_; }
    float process(float x) {
        const float y = b0_ * x + z1_;
        z1_ = b1_ * x - a1_ * y + z2_;
        z2_ = b2_ * x - a2_ * y;
        return y;
    }
    void clear() { z1_ = z2_ = 0.0F; }

    // Filters N buffers of n samples in place, each by its own filter, in one pass: the
    // filters' feedback chains then run side by side instead of one after the other.
    template <std::size_t N>
    static void process_lanes(LowPass* const* filters, float* const* buffers, std::uint32_t n) {
        float b0[N], b1[N], b2[N], a1[N], a2[N], z1[N], z2[N];
        for (std::size_t j = 0; j < N; ++j) {
            const LowPass& f = *filters[j];
            b0[j] = f.b0_, b1[j] = f.b1_, b2[j] = f.b2_, a1[j] = f.a1_, a2[j] = f.a2_, z1[j] = f.z1_, z2[j] = f.z2_;
        }
        for (std::uint32_t k = 0; k < n; ++k) {
            for (std::size_t j = 0; j < N; ++j) {
                const float x = buffers[j][k];
                const float y = b0[j] * x + z1[j];
                z1[j] = b1[j] * x - a1[j] * y + z2[j];
                z2[j] = b2[j] * x - a2[j] * y;
                buffers[j][k] = y;
            }
        }
        for (std::size_t j = 0; j < N; ++j) {
            filters[j]->z1_ = z1[j];
            filters[j]->z2_ = z2[j];
        }
    }

private:
    float cutoff_ = -1.0F;
    float b0_ = 1.0F, b1_ = 0.0F, b2_ = 0.0F, a1_ = 0.0F, a2_ = 0.0F;
    float z1_ = 0.0F, z2_ = 0.0F;
};

// Equal-power gains of a pan position p in [-1 (left), 1 (right)]: l^2 + r^2 = 1.
struct PanGains {
    float left;
    float right;
};
PanGains equal_power_pan(float p);

// The interaural time difference of a source at lateral position p (the sine of its angle off
// the median plane), from a spherical head: r/c * (theta + sin theta).
inline constexpr double HEAD_RADIUS_M = 0.0875;
inline constexpr double SPEED_OF_SOUND = 343.0;
double interaural_delay_s(float p);

// A short delay with a fractional, gliding length (the far ear's lag).
class FractionalDelay {
public:
    static constexpr std::uint32_t CAPACITY = 64;  // > the largest lag at 48 kHz (31.5 frames)
    // Inline: it runs twice a sample for every placed voice.
    float process(float x, float delay_frames) {
        line_[write_] = x;
        const float d = std::clamp(delay_frames, 0.0F, static_cast<float>(CAPACITY - 2));
        const auto whole = static_cast<std::uint32_t>(d);
        const float frac = d - static_cast<float>(whole);
        const std::uint32_t a = (write_ + CAPACITY - whole) % CAPACITY;
        const std::uint32_t b = (a + CAPACITY - 1) % CAPACITY;
        write_ = (write_ + 1) % CAPACITY;
        return line_[a] + (line_[b] - line_[a]) * frac;
    }
    // A block at one fixed delay: the samples `process` would give one at a time, from a
    // straight run of the history and the block in `scratch` (CAPACITY + n floats).
    void process_block(const float* in, float* out, std::uint32_t n, float delay_frames, float* scratch);
    void clear();

private:
    std::array<float, CAPACITY> line_{};
    std::uint32_t write_ = 0;
};

// A stereo Freeverb (eight damped combs, four all-passes a channel); it puts out only the
// reverberated signal, since it sits on a send.
class Freeverb {
public:
    Freeverb(std::uint32_t rate, float room_size, float damping, float width);
    // Adds the reverb of (in_l, in_r) to (out_l, out_r).
    // A reverb that is quiet (cleared, or new) and gets a silent block stays quiet: it adds
    // nothing and costs nothing.
    void process_add(const float* in_l, const float* in_r, float* out_l, float* out_r, std::uint32_t n);
    void clear();
    float feedback() const { return feedback_; }
    bool quiet() const { return quiet_; }

private:
    void process_run(const float* in_l, const float* in_r, float* out_l, float* out_r, std::uint32_t n);

    struct Comb {
        std::vector<float> buf;
        std::uint32_t idx = 0;
        float store = 0.0F;
    };
    struct AllPass {
        std::vector<float> buf;
        std::uint32_t idx = 0;
    };
    std::array<Comb, 16> combs_;      // 0..7 left, 8..15 right
    std::array<AllPass, 8> allpass_;  // 0..3 left, 4..7 right
    float feedback_;
    float damp1_;
    float damp2_;
    float wet1_;
    float wet2_;
    bool quiet_ = true;  // every delay line and filter state is zero
};

}  // namespace audio
