#include "audio/dsp.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace audio {

Smoother::Smoother(float value, double time_s, std::uint32_t rate)
    : current_(value), target_(value), rate_(rate) {
    glide_frames_ = static_cast<std::uint32_t>(std::lround(time_s * rate));
}

void Smoother::set_target(float target) {
    if (target == target_ && remaining_ == 0 && current_ == target) return;
    target_ = target;
    remaining_ = glide_frames_;
    if (remaining_ == 0) {
        current_ = target;
        step_ = 0.0F;
        return;
    }
    step_ = (target_ - current_) / static_cast<float>(remaining_);
}

void Smoother::set_target(float target, double time_s) {
    target_ = target;
    remaining_ = static_cast<std::uint32_t>(std::lround(std::max(0.0, time_s) * rate_));
    if (remaining_ == 0) {
        current_ = target;
        step_ = 0.0F;
        return;
    }
    step_ = (target_ - current_) / static_cast<float>(remaining_);
}

void Smoother::reset(float value) {
    current_ = target_ = value;
    remaining_ = 0;
    step_ = 0.0F;
}

void LowPass::set_cutoff(float hz, std::uint32_t rate) {
    if (hz == cutoff_) return;
    cutoff_ = hz;
    // Kept below Nyquist so a 20 kHz "open" filter stays stable at any rate.
    const double f = std::clamp(static_cast<double>(hz), 10.0, 0.49 * rate);
    const double w0 = 2.0 * std::numbers::pi * f / rate;
    const double cw = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * std::numbers::sqrt2 / 2.0);
    const double a0 = 1.0 + alpha;
    b0_ = static_cast<float>((1.0 - cw) / 2.0 / a0);
    b1_ = static_cast<float>((1.0 - cw) / a0);
    b2_ = b0_;
    a1_ = static_cast<float>(-2.0 * cw / a0);
    a2_ = static_cast<float>((1.0 - alpha) / a0);
}

PanGains equal_power_pan(float p) {
    const double theta = (std::clamp(static_cast<double>(p), -1.0, 1.0) + 1.0) * std::numbers::pi / 4.0;
    return {static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))};
}

double interaural_delay_s(float p) {
    const double theta = std::asin(std::clamp(std::fabs(static_cast<double>(p)), 0.0, 1.0));
    return HEAD_RADIUS_M / SPEED_OF_SOUND * (theta + std::sin(theta));
}

float FractionalDelay::process(float x, float delay_frames) {
    line_[write_] = x;
    const float d = std::clamp(delay_frames, 0.0F, static_cast<float>(CAPACITY - 2));
    const auto whole = static_cast<std::uint32_t>(d);
    const float frac = d - static_cast<float>(whole);
    const std::uint32_t a = (write_ + CAPACITY - whole) % CAPACITY;
    const std::uint32_t b = (a + CAPACITY - 1) % CAPACITY;
    write_ = (write_ + 1) % CAPACITY;
    return line_[a] + (line_[b] - line_[a]) * frac;
}

void FractionalDelay::clear() {
    line_.fill(0.0F);
    write_ = 0;
}

namespace {
// The classic tunings at 44.1 kHz; scaled to the stream's rate so the room sounds the same.
constexpr std::array<std::uint32_t, 8> COMB_TUNING{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<std::uint32_t, 4> ALLPASS_TUNING{556, 441, 341, 225};
constexpr std::uint32_t STEREO_SPREAD = 23;
constexpr float FIXED_GAIN = 0.015F;

std::uint32_t scaled(std::uint32_t n, std::uint32_t rate) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(n * (rate / 44100.0))));
}
}  // namespace

Freeverb::Freeverb(std::uint32_t rate, float room_size, float damping, float width) {
    for (std::size_t i = 0; i < 8; ++i) {
        combs_[i].buf.assign(scaled(COMB_TUNING[i], rate), 0.0F);
        combs_[i + 8].buf.assign(scaled(COMB_TUNING[i] + STEREO_SPREAD, rate), 0.0F);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        allpass_[i].buf.assign(scaled(ALLPASS_TUNING[i], rate), 0.0F);
        allpass_[i + 4].buf.assign(scaled(ALLPASS_TUNING[i] + STEREO_SPREAD, rate), 0.0F);
    }
    feedback_ = 0.7F + 0.28F * std::clamp(room_size, 0.0F, 1.0F);
    damp1_ = 0.4F * std::clamp(damping, 0.0F, 1.0F);
    damp2_ = 1.0F - damp1_;
    wet1_ = width / 2.0F + 0.5F;
    wet2_ = (1.0F - width) / 2.0F;
}

void Freeverb::process_add(const float* in_l, const float* in_r, float* out_l, float* out_r,
                           std::uint32_t n) {
    for (std::uint32_t s = 0; s < n; ++s) {
        const float input = (in_l[s] + in_r[s]) * FIXED_GAIN;
        float acc[2] = {0.0F, 0.0F};
        for (std::size_t ch = 0; ch < 2; ++ch) {
            for (std::size_t i = 0; i < 8; ++i) {
                Comb& c = combs_[ch * 8 + i];
                const float out = c.buf[c.idx];
                c.store = out * damp2_ + c.store * damp1_;
                c.buf[c.idx] = input + c.store * feedback_;
                if (++c.idx == c.buf.size()) c.idx = 0;
                acc[ch] += out;
            }
            for (std::size_t i = 0; i < 4; ++i) {
                AllPass& a = allpass_[ch * 4 + i];
                const float bufout = a.buf[a.idx];
                a.buf[a.idx] = acc[ch] + bufout * 0.5F;
                acc[ch] = bufout - acc[ch];
                if (++a.idx == a.buf.size()) a.idx = 0;
            }
        }
        out_l[s] += acc[0] * wet1_ + acc[1] * wet2_;
        out_r[s] += acc[1] * wet1_ + acc[0] * wet2_;
    }
}

void Freeverb::clear() {
    for (Comb& c : combs_) {
        std::fill(c.buf.begin(), c.buf.end(), 0.0F);
        c.store = 0.0F;
        c.idx = 0;
    }
    for (AllPass& a : allpass_) {
        std::fill(a.buf.begin(), a.buf.end(), 0.0F);
        a.idx = 0;
    }
}

}  // namespace audio
