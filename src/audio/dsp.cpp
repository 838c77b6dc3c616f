/*
 * Does the arithmetic behind the mixer's gains, filters, ear delays and reverb. The smoother,
 * filter, delay and reverb carry state from one call to the next, so each instance must be fed one
 * continuous stream, in order. The pan and ear delay functions are pure and turn a lateral
 * position into gains or seconds. The reverb splits a block into runs that end where a delay line
 * wraps, and skips its work until a first non-zero sample arrives.
 */
#include "audio/dsp.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace audio {

// Starts settled at value. The glide is kept in whole frames: 0.05 s at 48000 Hz is 2400, and a
// time that rounds to 0 makes later changes jump.
Smoother::Smoother(float value, double time_s, std::uint32_t rate)
    : current_(value), target_(value), rate_(rate) {
    glide_frames_ = static_cast<std::uint32_t>(std::lround(time_s * rate));
}

// A change in mid-glide starts a full-length glide from the present value, so the output has no
// step.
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

// The time holds for this glide only; glide_frames_ is untouched. A negative time counts as zero
// and jumps.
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

// Only the cutoff is compared, so one filter must stay at one rate. The filter's memory is kept,
// letting the cutoff move while sound runs through.
void LowPass::set_cutoff(float hz, std::uint32_t rate) {
    if (hz == cutoff_) return;
    cutoff_ = hz;
    // Kept below Nyquist so a 20 kHz "open" filter stays stable at any rate.
    const double f = std::clamp(static_cast<double>(hz), 10.0, 0.49 * rate);
    // At 48 kHz a 12 kHz cutoff gives cw = 0 and alpha = 0.707, so b0 = 0.293, b1 = 0.586, a1 = 0
    // and a2 = 0.172. Dividing by a0 lets process() leave that factor out, and the gain at 0 Hz is
    // 1.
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

// Maps p to a quarter circle: -1 gives (1, 0), 0 gives 0.707 on both sides and 1 gives (0, 1).
PanGains equal_power_pan(float p) {
    const double theta = (std::clamp(static_cast<double>(p), -1.0, 1.0) + 1.0) * std::numbers::pi / 4.0;
    return {static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))};
}

// The sign of p is dropped, so the caller decides which ear lags. At p = 1 the result is about
// 0.656 ms. The clamp keeps asin in its domain when rounding takes p past 1.
double interaural_delay_s(float p) {
    const double theta = std::asin(std::clamp(std::fabs(static_cast<double>(p)), 0.0, 1.0));
    return HEAD_RADIUS_M / SPEED_OF_SOUND * (theta + std::sin(theta));
}

void FractionalDelay::process_block(const float* in, float* out, std::uint32_t n, float delay_frames, float* scratch) {
    // The history oldest first, then the block.
    for (std::uint32_t j = 0; j < CAPACITY; ++j) scratch[j] = line_[(write_ + j) % CAPACITY];
    // The input is copied before any output is written, so in and out may be the same buffer.
    std::copy(in, in + n, scratch + CAPACITY);
    const float d = std::clamp(delay_frames, 0.0F, static_cast<float>(CAPACITY - 2));
    const auto whole = static_cast<std::uint32_t>(d);
    const float frac = d - static_cast<float>(whole);
    // a[k] is the sample `whole` frames before in[k] and b[k] the one before that: a delay of 2.25
    // mixes 0.75 of the sample two back with 0.25 of the one three back. As whole is at most 62, b
    // never starts before scratch.
    const float* a = scratch + CAPACITY - whole;
    const float* b = a - 1;
    for (std::uint32_t k = 0; k < n; ++k) out[k] = a[k] + (b[k] - a[k]) * frac;
    // Keeps the newest CAPACITY samples, with write_ on the oldest. After a block of 16 that is 48
    // old samples and 16 new ones, just as 16 process() calls would leave it.
    write_ = (write_ + n) % CAPACITY;
    for (std::uint32_t j = 0; j < CAPACITY; ++j) line_[(write_ + j) % CAPACITY] = scratch[n + j];
}

void FractionalDelay::clear() {
    line_.fill(0.0F);
    write_ = 0;
}

namespace {
// The classic tunings at 44.1 kHz; scaled to the stream's rate so the room sounds the same.
constexpr std::array<std::uint32_t, 8> COMB_TUNING{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<std::uint32_t, 4> ALLPASS_TUNING{556, 441, 341, 225};
// Makes each right line longer than its left twin, so the channels' echoes differ although both
// get the same mono input.
constexpr std::uint32_t STEREO_SPREAD = 23;
constexpr float FIXED_GAIN = 0.015F;

// 1116 becomes 1215 at 48 kHz. The minimum of 1 matters: an empty line would make process_add's
// run 0 and its loop endless.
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
    // Stays within 0.7 to 0.98, below 1, so the tail dies away.
    feedback_ = 0.7F + 0.28F * std::clamp(room_size, 0.0F, 1.0F);
    damp1_ = 0.4F * std::clamp(damping, 0.0F, 1.0F);
    damp2_ = 1.0F - damp1_;
    // Width 1 gives 1 and 0, keeping the channels apart; width 0 gives 0.5 and 0.5, the same sound
    // on both sides.
    wet1_ = width / 2.0F + 0.5F;
    wet2_ = (1.0F - width) / 2.0F;
}

void Freeverb::process_add(const float* in_l, const float* in_r, float* out_l, float* out_r,
                           std::uint32_t n) {
    // Skipping is exact only because all state is zero here. Once woken, the reverb also runs
    // through silent input, so its tail can ring out, until clear().
    if (quiet_) {
        bool silent = true;
        for (std::uint32_t s = 0; s < n && silent; ++s) silent = in_l[s] == 0.0F && in_r[s] == 0.0F;
        if (silent) return;
        quiet_ = false;
    }
    // In runs where no delay line wraps, so the inner loop needs no index checks.
    for (std::uint32_t s = 0; s < n;) {
        // The shortest distance to the end of a line. At 48 kHz, from a cleared state, a block of
        // 1024 starts with a run of 245, the shortest all-pass, then 25 up to the next one's end
        // at 270.
        std::uint32_t run = n - s;
        for (const Comb& c : combs_) run = std::min<std::uint32_t>(run, static_cast<std::uint32_t>(c.buf.size()) - c.idx);
        for (const AllPass& a : allpass_) run = std::min<std::uint32_t>(run, static_cast<std::uint32_t>(a.buf.size()) - a.idx);
        process_run(in_l + s, in_r + s, out_l + s, out_r + s, run);
        s += run;
    }
}

// n must not reach past the end of any line from its present index; process_add sees to that.
void Freeverb::process_run(const float* in_l, const float* in_r, float* out_l, float* out_r, std::uint32_t n) {
    // The state in locals: the delay lines' stores could otherwise alias it and force it
    // through memory on every sample.
    std::array<float*, 16> comb{};
    std::array<float, 16> store{};
    std::array<float*, 8> pass{};
    for (std::size_t i = 0; i < 16; ++i) {
        comb[i] = combs_[i].buf.data() + combs_[i].idx;
        store[i] = combs_[i].store;
    }
    for (std::size_t i = 0; i < 8; ++i) pass[i] = allpass_[i].buf.data() + allpass_[i].idx;
    const float damp1 = damp1_, damp2 = damp2_, feedback = feedback_, wet1 = wet1_, wet2 = wet2_;
    for (std::uint32_t s = 0; s < n; ++s) {
        const float input = (in_l[s] + in_r[s]) * FIXED_GAIN;
        float acc[2] = {0.0F, 0.0F};
        for (std::size_t ch = 0; ch < 2; ++ch) {
            for (std::size_t i = ch * 8; i < ch * 8 + 8; ++i) {
                // The slot is read before it is overwritten, so the delay equals the line's
                // length. store is a one-pole low-pass in the feedback path, which makes high
                // tones fade sooner.
                const float out = comb[i][s];
                store[i] = out * damp2 + store[i] * damp1;
                comb[i][s] = input + store[i] * feedback;
                acc[ch] += out;
            }
            for (std::size_t i = ch * 4; i < ch * 4 + 4; ++i) {
                const float bufout = pass[i][s];
                // The line must take acc before the next statement replaces it with this stage's
                // output, which feeds the next all-pass.
                pass[i][s] = acc[ch] + bufout * 0.5F;
                acc[ch] = bufout - acc[ch];
            }
        }
        out_l[s] += acc[0] * wet1 + acc[1] * wet2;
        out_r[s] += acc[1] * wet1 + acc[0] * wet2;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        combs_[i].store = store[i];
        combs_[i].idx += n;
        // A run ends at the nearest wrap at the latest, so the index can equal the size but not
        // pass it.
        if (combs_[i].idx == combs_[i].buf.size()) combs_[i].idx = 0;
    }
    for (AllPass& a : allpass_) {
        a.idx += n;
        if (a.idx == a.buf.size()) a.idx = 0;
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
    // May be set only with every line and store zeroed, since process_add then skips silent blocks
    // altogether.
    quiet_ = true;
}

}  // namespace audio
