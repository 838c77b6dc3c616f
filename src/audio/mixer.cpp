/*
 * Renders the game's sounds block by block into interleaved stereo. render_block() applies the
 * queued commands, lets each active voice read and resample its sound, filters and places those
 * that have a position, then sums the buses and reverbs, passes them through the under-water
 * filter and adds the music. Voices live in fixed pools, one per category and mode, and waiting_
 * holds for each voice at most one start that takes over when it ends. Times are frames on the
 * clock frames_, which moves on only at the end of a block.
 */
#include "audio/mixer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "audio/hrtf.hpp"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace audio {

namespace {

constexpr std::uint32_t NO_BINAURAL = std::numeric_limits<std::uint32_t>::max();

float dot3(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The negated comparison also catches NaN, and the second test an overflowed length, so a broken
// vector yields the fallback axis instead of spreading NaN.
std::array<float, 3> normalized(std::array<float, 3> v, std::array<float, 3> fallback) {
    const float len = std::sqrt(dot3(v, v));
    if (!(len > 1e-6F) || !std::isfinite(len)) return fallback;
    return {v[0] / len, v[1] / len, v[2] / len};
}

std::array<float, 3> cross3(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// If take_peaks() zeroes the slot between the load and the exchange, the exchange fails, reloads
// `seen` and v is compared with 0, so the new peak is not lost.
void store_max(std::atomic<float>& slot, float v) {
    float seen = slot.load(std::memory_order_relaxed);
    while (v > seen && !slot.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
    }
}

// Flush denormals to zero while a block renders: decaying reverb tails would otherwise crawl
// through the slow path of the FPU. The caller's mode comes back afterwards.
class DenormalGuard {
public:
#if defined(__SSE__)
    // Both bits are added to the caller's other flags, so rounding and exception masks stay as
    // they were. Without SSE the class is empty and changes nothing.
    DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040U); }
    ~DenormalGuard() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#endif
};

bool silent_block(const float* l, const float* r, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) {
        if (l[k] != 0.0F || r[k] != 0.0F) return false;
    }
    return true;
}

// A voice's stereo block into its category's bus and, at the gliding send, the reverbs' input.
inline void add_to_bus_and_reverb(const float* l, const float* r, std::uint32_t n, Smoother& send, float* bus_l,
                                  float* bus_r, float* rin_l, float* rin_r) {
    for (std::uint32_t k = 0; k < n; ++k) {
        const float sg = send.next();
        bus_l[k] += l[k];
        bus_r[k] += r[k];
        rin_l[k] += l[k] * sg;
        rin_r[k] += r[k] * sg;
    }
}

}  // namespace

// One slot of a pool. Category, mode and convolver index belong to the slot and survive reuse;
// begin_voice() sets what belongs to the sound. `sample` is borrowed, so its frames must stay
// alive while the voice is active.
struct Mixer::Voice {
    bool active = false;
    bool started = false;
    bool stopping = false;
    bool placed = false;
    bool looping = false;
    bool has_position = false;
    std::uint32_t handle = 0;
    std::uint32_t binaural = NO_BINAURAL;
    SoundCategory category = SoundCategory::World;
    SpatialMode mode = SpatialMode::Flat;
    const Sample* sample = nullptr;
    double pos = 0.0;
    double step = 1.0;
    std::uint64_t start_frame = 0;
    std::uint64_t stop_frame = 0;
    Smoother gain;
    Smoother send;
    LowPass lp;
    float cutoff_hz = 20000.0F;
    std::array<float, 3> position{};
    // The pan gains, and the lags in output frames, that the last block ended on; the next block
    // glides from them.
    float pan_l = 0.0F, pan_r = 0.0F, delay_l = 0.0F, delay_r = 0.0F;
    FractionalDelay dl, dr;
};

Mixer::Mixer(const MixerOptions& options, const HrtfSet* hrtf)
    : rate_(options.rate),
      block_(options.block),
      hrtf_(hrtf),
      commands_(COMMAND_RING),
      ended_(1024),
      music_reverb_(options.rate, MUSIC_REVERB_ROOM, 0.5F, 0.6F),
      music_send_gain_(db_to_gain(MUSIC_REVERB_SEND_DB)),
      master_gain_(stage_gain(options.volume), SMOOTHING_S, options.rate),
      volume_(options.volume),
      mono_amount_(options.mono ? 1.0F : 0.0F, SMOOTHING_S, options.rate),
      final_gain_(options.mute ? 0.0F : 1.0F) {
    for (auto& p : peaks_) p.store(0.0F);
    for (auto& r : reverb_paused_) r.store(false);
    // The pools in a fixed order: plain, spatial, binaural for each category.
    std::uint32_t first = 0;
    for (std::size_t m = 0; m < MODE_COUNT; ++m) {
        for (std::size_t c = 0; c < CATEGORY_COUNT; ++c) {
            const auto cat = static_cast<SoundCategory>(c);
            const auto mode = static_cast<SpatialMode>(m);
            if (const auto n = pool_size(cat, mode)) {
                // Pools are contiguous: with counts 4, 6 and 2 they start at 0, 4 and 10, and 12
                // voices are made.
                pools_.push_back({cat, mode, first, *n});
                first += *n;
            }
        }
    }
    voices_.resize(first);
    // waiting_[i] belongs to voices_[i]; free_voice() and start() rely on the shared index.
    waiting_.resize(first);
    // A voice's one waiting start can be used up only once per block, so at most one entry per
    // voice is pushed and the list never reallocates while rendering.
    taken_again_.reserve(first);
    for (const PoolInfo& p : pools_) {
        for (std::uint32_t i = p.first; i < p.first + p.count; ++i) {
            Voice& v = voices_[i];
            v.category = p.category;
            v.mode = p.mode;
            v.gain = Smoother(0.0F, SMOOTHING_S, rate_);
            v.send = Smoother(0.0F, SMOOTHING_S, rate_);
        }
    }
    if (hrtf_ != nullptr) {
        binaural_ = make_binaurals(*hrtf_);
        index_binaurals();
    }
    for (auto& b : bus_) b.assign(block_, 0.0F);
    for (auto* group : {&reverb_in_, &send_tmp_, &master_, &music_, &voice_buf_}) {
        for (auto& b : *group) b.assign(block_, 0.0F);
    }
    for (auto& b : placed_mono_) b.assign(block_, 0.0F);
    delay_scratch_.assign(FractionalDelay::CAPACITY + block_, 0.0F);
    for (std::size_t c = 0; c < CATEGORY_COUNT; ++c) {
        const double t = c == static_cast<std::size_t>(SoundCategory::Music) ? MUSIC_SMOOTHING_S : SMOOTHING_S;
        bus_gain_[c] = Smoother(1.0F, t, rate_);
    }
    for (std::size_t i = 0; i < REVERB_COUNT; ++i) {
        send_gain_[i] = Smoother(db_to_gain(REVERB_SEND_START_DB), SMOOTHING_S, rate_);
        send_db_[i] = REVERB_SEND_START_DB;
        reverbs_.emplace_back(rate_, static_cast<float>(room_size_for_decay(REVERB_DECAY_S[i])), 0.5F, 0.5F);
    }
    for (auto& lp : underwater_) lp.set_cutoff(UNDERWATER_OPEN_HZ, rate_);
}

Mixer::~Mixer() = default;

// Builds one convolver per binaural voice, in the pool order that index_binaurals() counts in.
// Their buffers are allocated here, so an Hrtf command only has to swap the finished vector in.
std::vector<std::unique_ptr<Binaural>> Mixer::make_binaurals(const HrtfSet& set) const {
    std::vector<std::unique_ptr<Binaural>> out;
    for (const PoolInfo& p : pools_) {
        if (p.mode != SpatialMode::Hrtf) continue;
        for (std::uint32_t i = 0; i < p.count; ++i) out.push_back(std::make_unique<Binaural>(set, block_));
    }
    return out;
}

// Numbers the binaural voices across pools: pools of 4 and 2 get 0 to 3 and 4 to 5. The total must
// match make_binaurals(), or place_voice() would index past binaural_.
void Mixer::index_binaurals() {
    std::uint32_t next = 0;
    for (const PoolInfo& p : pools_) {
        if (p.mode != SpatialMode::Hrtf) continue;
        for (std::uint32_t i = p.first; i < p.first + p.count; ++i) voices_[i].binaural = next++;
    }
}

std::array<float, 2> Mixer::take_peaks() {
    return {peaks_[0].exchange(0.0F, std::memory_order_relaxed), peaks_[1].exchange(0.0F, std::memory_order_relaxed)};
}

const PoolInfo* Mixer::pool_for(SoundCategory c, SpatialMode m) const {
    for (const PoolInfo& p : pools_) {
        if (p.category == c && p.mode == m) return &p;
    }
    return nullptr;
}

// The `active` test matters, as a freed voice keeps its old handle. A voice that is fading out is
// still found.
Mixer::Voice* Mixer::find(std::uint32_t handle) {
    for (Voice& v : voices_) {
        if (v.active && v.handle == handle) return &v;
    }
    return nullptr;
}

Mixer::Waiting* Mixer::find_waiting(std::uint32_t handle) {
    for (Waiting& w : waiting_) {
        if (w.set && w.start.handle == handle) return &w;
    }
    return nullptr;
}

void Mixer::free_voice(Voice& v) {
    v.active = false;
    v.sample = nullptr;
    Waiting& w = waiting_[static_cast<std::size_t>(&v - voices_.data())];
    if (!w.set) return;
    w.set = false;
    begin_voice(v, w.start);
    if (w.stop_fade_s > 0.0F) {
        // The stop's fade has run on the clock since it came, as for a voice that waits to begin.
        const std::uint64_t now = frames_.load(std::memory_order_relaxed);
        v.gain.set_target(0.0F, w.stop_fade_s / 2.0);
        // For a 0.5 s fade at 48000 Hz whose stop came 4800 frames ago, the gain moves 4800 frames
        // on and the voice goes 24000 frames after that stop, not after its own start.
        v.gain.skip(static_cast<std::uint32_t>(std::min<std::uint64_t>(now - w.stop_block, UINT32_MAX)));
        v.stopping = true;
        v.stop_frame = w.stop_block + static_cast<std::uint64_t>(std::llround(w.stop_fade_s * rate_));
    }
}

// The first frame on the clock at which the voice has nothing left to read. With 1000 frames, pos
// 400 and step 1.5 that is 400 frames on. The voice must be active, since its sample is read.
std::uint64_t Mixer::end_frame(const Voice& v, std::uint64_t block_start) const {
    constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();
    if (v.looping || !(v.step > 0.0)) return NEVER;
    const double left = std::ceil((static_cast<double>(v.sample->frame_count) - v.pos) / v.step);
    if (!(left < 1e18)) return NEVER;
    // Before its first frame a voice is counted from its start, even one already past, as
    // render_source() skips what it missed.
    return (v.started ? block_start : v.start_frame) + static_cast<std::uint64_t>(std::max(left, 0.0));
}

// Looks for a voice in a fixed order: a free one, a fading one, one whose stop is still queued,
// then a place behind a voice that will have ended in time. If all fail, the start is dropped and
// counted.
void Mixer::start(const Command& c, std::uint64_t block_start) {
    // render_source() wraps loops by the length and reads at most two channels, so an empty sample
    // would divide by zero and other layouts would be misread.
    if (c.sample == nullptr || c.sample->frames == nullptr || c.sample->frame_count == 0 ||
        (c.sample->channels != 1 && c.sample->channels != 2)) {
        counters_.starts_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // A handle names one sound: reusing it cuts the old voice without a fade and cancels a start
    // still waiting under it.
    if (Voice* old = find(c.handle)) free_voice(*old);
    if (Waiting* w = find_waiting(c.handle)) w->set = false;
    SpatialMode mode = c.has_position ? c.mode : SpatialMode::Flat;
    if (c.category == SoundCategory::Ui || c.category == SoundCategory::Music) mode = SpatialMode::Flat;
    if (mode == SpatialMode::Hrtf && hrtf_ == nullptr) mode = SpatialMode::Basic;
    // A free voice of the pool, or with `take_fading` the stopped one nearest the end of its
    // fade: the game steals a voice and starts its successor in one frame, and the fade must not
    // cost the successor its sound.
    const auto room_in = [&](SpatialMode m, bool take_fading) -> Voice* {
        const PoolInfo* pool = pool_for(c.category, m);
        if (pool == nullptr) return nullptr;
        Voice* best = nullptr;
        for (std::uint32_t i = pool->first; i < pool->first + pool->count; ++i) {
            Voice& at = voices_[i];
            if (!at.active) return &at;
            // A fading voice that a start already waits for is left alone, as its place is
            // promised. Among the others, the smallest stop_frame loses the least of its fade.
            if (take_fading && at.stopping && !waiting_[i].set && (best == nullptr || at.stop_frame < best->stop_frame)) {
                best = &at;
            }
        }
        return best;
    };
    Voice* v = room_in(mode, false);
    // The binaural pools are smaller than the spatial ones: a start they have no room for is
    // placed by the panner rather than lost.
    if (v == nullptr && mode == SpatialMode::Hrtf) v = room_in(SpatialMode::Basic, false);
    if (v == nullptr) v = room_in(mode, true);
    if (v == nullptr && mode == SpatialMode::Hrtf) v = room_in(SpatialMode::Basic, true);
    // The game's stop of the voice it gave up for this one may still be queued behind it (it
    // sends a frame's commands in the order of its own voice table): that stop is applied now,
    // and finds its handle gone when its turn comes.
    for (std::size_t k = 0; v == nullptr; ++k) {
        const Command* later = commands_.peek(k);
        if (later == nullptr) break;
        if (later->kind != CommandKind::Stop) continue;
        Voice* held = find(later->handle);
        // Only a voice this start could use counts: not yet stopping, promised to nobody, of the
        // same category, and in the wanted pool or, for a binaural start, the panned one.
        if (held == nullptr || held->stopping || waiting_[static_cast<std::size_t>(held - voices_.data())].set ||
            held->category != c.category ||
            (held->mode != mode && !(mode == SpatialMode::Hrtf && held->mode == SpatialMode::Basic))) {
            continue;
        }
        // begin_voice() below takes the slot whether this stop freed it or only set it fading.
        apply(*later, block_start);
        v = held;
    }
    if (v == nullptr) {
        // The voice of the pool that ends first, if it has ended by the time this one begins.
        Waiting* after = nullptr;
        std::uint64_t first_end = std::numeric_limits<std::uint64_t>::max();
        const auto wait_in = [&](SpatialMode m) {
            const PoolInfo* pool = pool_for(c.category, m);
            if (pool == nullptr) return;
            for (std::uint32_t i = pool->first; i < pool->first + pool->count; ++i) {
                const Voice& at = voices_[i];
                if (!at.active || at.stopping || waiting_[i].set) continue;
                const std::uint64_t end = end_frame(at, block_start);
                // With a start due at 9600 and voices ending at 9000 and 9600, both qualify and
                // the first is chosen. Ending on the very frame of the start is soon enough, as a
                // slot is passed on within the block.
                if (end <= c.start_frame && end < first_end) {
                    first_end = end;
                    after = &waiting_[i];
                }
            }
        };
        wait_in(mode);
        if (mode == SpatialMode::Hrtf) wait_in(SpatialMode::Basic);
        if (after == nullptr) {
            counters_.starts_dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        *after = Waiting{true, -1.0F, 0, c};
        return;
    }
    begin_voice(*v, c);
}

// Resets what the former sound left behind: filter, delay lines and convolver would otherwise ring
// into the new one, and `placed` would make its pan glide from the old place.
void Mixer::begin_voice(Voice& voice, const Command& c) {
    Voice* v = &voice;
    v->active = true;
    v->started = false;
    v->stopping = false;
    v->placed = false;
    v->looping = c.looping;
    v->handle = c.handle;
    v->sample = c.sample;
    v->pos = std::max(0.0, c.offset_frames);
    // A loop's offset wraps, while a one-shot's offset past the end is kept and ends the voice on
    // its first due frame.
    if (v->looping) v->pos = std::fmod(v->pos, static_cast<double>(c.sample->frame_count));
    // A 44100 Hz sample at rate 1 in a 48000 Hz mix advances 0.91875 source frames per output
    // frame.
    v->step = c.rate * static_cast<double>(c.sample->rate) / rate_;
    v->start_frame = std::max(c.start_frame, std::uint64_t{0});
    v->gain.reset(stage_gain_db(c.volume_db));
    v->send.reset(stage_gain_db(c.send_db));
    v->cutoff_hz = c.cutoff_hz;
    v->lp.set_cutoff(c.cutoff_hz, rate_);
    v->lp.clear();
    v->dl.clear();
    v->dr.clear();
    v->has_position = c.has_position;
    v->position = c.position;
    if (v->binaural != NO_BINAURAL) binaural_[v->binaural]->clear();
}

// Runs before the voices of a block are rendered, so changes count from its first frame. New
// levels are only set as targets, and the smoothers glide there during rendering. An update or
// stop whose handle is gone does nothing.
void Mixer::apply(const Command& c, std::uint64_t block_start) {
    switch (c.kind) {
        case CommandKind::Start: start(c, block_start); break;
        case CommandKind::Update:
            // A stopping voice takes no more updates: a new volume would turn its fade around, and
            // it would be cut at stop_frame while still loud.
            if (Voice* v = find(c.handle); v != nullptr && !v->stopping) {
                if (c.has_position) v->position = c.position;
                v->gain.set_target(stage_gain_db(c.volume_db));
                v->send.set_target(stage_gain_db(c.send_db));
                v->cutoff_hz = c.cutoff_hz;
            } else if (Waiting* w = find_waiting(c.handle); w != nullptr && w->stop_fade_s < 0.0F) {
                if (c.has_position) w->start.position = c.position;
                w->start.volume_db = c.volume_db;
                w->start.send_db = c.send_db;
                w->start.cutoff_hz = c.cutoff_hz;
            }
            break;
        case CommandKind::Stop:
            // With no fade the waiting start is cancelled. With one it is kept and the time noted,
            // since it may begin before the fade is over; free_voice() then catches up.
            if (Waiting* w = find_waiting(c.handle)) {
                w->set = c.fade_s > 0.0F;
                w->stop_fade_s = c.fade_s;
                w->stop_block = block_start;
            } else if (Voice* v = find(c.handle)) {
                if (c.fade_s > 0.0F) {
                    // Glides out over half the fade; the voice is freed once the whole fade passed.
                    v->gain.set_target(0.0F, c.fade_s / 2.0);
                    v->stopping = true;
                    // A fade of 0.25 s at 48000 Hz frees the voice 12000 frames on, at the first
                    // block that starts there or later.
                    v->stop_frame = block_start + static_cast<std::uint64_t>(std::llround(c.fade_s * rate_));
                } else {
                    free_voice(*v);
                }
            }
            break;
        case CommandKind::BusLevel:
            switch (c.bus_kind) {
                case BusKind::Category:
                    if (c.bus_index < CATEGORY_COUNT) {
                        bus_gain_[c.bus_index].set_target(stage_gain_db(c.level_db));
                        bus_level_db_[c.bus_index].store(c.level_db, std::memory_order_relaxed);
                    }
                    break;
                case BusKind::Master:
                    master_db_ = c.level_db;
                    master_gain_.set_target(stage_gain(volume_ * db_to_gain(master_db_)));
                    break;
                case BusKind::ReverbSend: {
                    const std::size_t i = c.bus_index % REVERB_COUNT;
                    send_db_[i] = c.level_db;
                    send_gain_[i].set_target(stage_gain_db(c.level_db));
                    break;
                }
            }
            break;
        case CommandKind::UnderwaterLp: underwater_hz_ = c.cutoff_hz; break;
        case CommandKind::Hrtf: {
            // Binaural starts have gone to the spatial pools until now, so no binaural voice
            // plays while the convolvers change hands.
            if (hrtf_ != nullptr || c.hrtf == nullptr || c.binaurals == nullptr) break;
            // Each binaural voice needs its own convolver, so a vector of another size is refused
            // whole and starts keep going to the panner.
            std::size_t needed = 0;
            for (const PoolInfo& p : pools_) needed += p.mode == SpatialMode::Hrtf ? p.count : 0;
            if (c.binaurals->size() != needed) break;
            // binaural_ is empty until now, so the swap hands an empty vector back and no
            // convolver is destroyed here. The set must outlive the convolvers, as each keeps a
            // reference to it.
            binaural_.swap(*c.binaurals);
            index_binaurals();
            hrtf_ = c.hrtf;
            break;
        }
        case CommandKind::Output:
            volume_ = c.volume;
            master_gain_.set_target(stage_gain(volume_ * db_to_gain(master_db_)));
            mono_amount_.set_target(c.mono ? 1.0F : 0.0F);
            break;
        case CommandKind::Listener: {
            listener_pos_ = c.position;
            const auto fwd = normalized(c.forward, {0.0F, 0.0F, -1.0F});
            const auto up = normalized(c.up, {0.0F, 1.0F, 0.0F});
            // Facing (0, 0, -1) with up (0, 1, 0) gives right (1, 0, 0). Up is then rebuilt from
            // right and forward, so a tilted `up` still gives axes at right angles.
            listener_right_ = normalized(cross3(fwd, up), {1.0F, 0.0F, 0.0F});
            listener_up_ = normalized(cross3(listener_right_, fwd), {0.0F, 1.0F, 0.0F});
            listener_back_ = {-fwd[0], -fwd[1], -fwd[2]};
            break;
        }
    }
}

// Writes one block, gain applied, to `mono` or, when that is null, to voice_buf_. Freed and
// Waiting return before anything is written, so the caller must not mix the buffers then. Ended
// means that the sound ran out and the rest of the block is zeros.
Mixer::SourceState Mixer::render_source(Voice& v, std::uint64_t block_start, float* mono) {
    const std::uint32_t n = block_;
    // Tested at block starts only, so a fade that ends inside a block still plays that block out.
    if (v.stopping && block_start >= v.stop_frame) return SourceState::Freed;
    std::uint32_t begin = 0;
    if (v.start_frame > block_start) {
        // Its level glides on the clock while it waits: a stop's fade that reaches a voice
        // before it begins is as far along when it begins as for the voices already sounding.
        if (v.start_frame - block_start >= n) {
            v.gain.skip(n);
            return SourceState::Waiting;  // not due yet
        }
        // A start at 1000, in the block of 256 frames from 768, begins at index 232.
        begin = static_cast<std::uint32_t>(v.start_frame - block_start);
        v.gain.skip(begin);
    } else if (!v.started) {
        // Started late: skip what should already have played so it stays on its schedule.
        v.pos += static_cast<double>(block_start - v.start_frame) * v.step;
        if (v.looping) v.pos = std::fmod(v.pos, static_cast<double>(v.sample->frame_count));
    }
    if (!v.started && (v.looping || v.pos > 0.0)) {
        // A voice that begins inside its sound (a loop, a resumed or a late one) first sounds
        // anywhere on its wave: a jump from silence to that sample clicks, so it ramps in.
        const float target = v.gain.target();
        v.gain.reset(0.0F);
        v.gain.set_target(target, START_RAMP_S);
    }
    v.started = true;

    const Sample& s = *v.sample;
    const auto count = static_cast<std::int64_t>(s.frame_count);
    const auto dcount = static_cast<double>(count);
    const std::uint32_t ch = s.channels;
    const bool looping = v.looping;
    // The remainder keeps the sign of k, so -1 in a loop of 100 becomes 99 only after the
    // addition. Outside a one-shot there is silence, which lets the interpolation reach past both
    // ends.
    auto at = [&](std::int64_t k, std::uint32_t c) -> float {
        if (looping) {
            k %= count;
            if (k < 0) k += count;
        } else if (k < 0 || k >= count) {
            return 0.0F;
        }
        return s.frames[static_cast<std::size_t>(k) * ch + c];
    };
    float* l = voice_buf_[0].data();
    float* r = voice_buf_[1].data();
    bool ended = false;
    std::uint32_t i = begin;
    // Locals, so the stores to the buffers cannot alias them.
    Smoother gain = v.gain;
    double pos = v.pos;
    const double step = v.step;
    // At step 1 from a whole position each frame falls on a stored sample, and this holds over the
    // block, loop wraps included, so interpolation can be left out.
    const bool integral = step == 1.0 && pos == std::floor(pos);
    // The loop, writing each frame through `emit(i, left, right)` (already gained).
    const auto run = [&](auto emit) {
        for (; i < n; ++i) {
            // Checked before the read. A sound whose last frame fills the block is therefore
            // reported as ended at the start of the next one.
            if (!looping && pos >= dcount) {
                ended = true;
                break;
            }
            // The position is never negative once playing: truncation is its floor.
            const auto k = pos >= 0.0 ? static_cast<std::int64_t>(pos) : static_cast<std::int64_t>(std::floor(pos));
            float a;
            float b;
            if (integral) {
                a = at(k, 0);
                b = ch == 2 ? at(k, 1) : a;
            } else {
                const auto t = static_cast<float>(pos - static_cast<double>(k));
                if (k >= 1 && k + 2 < count) {
                    // Inside the sample: the four points lie in place, no wrapping or edges.
                    const float* f = s.frames + static_cast<std::size_t>(k - 1) * ch;
                    a = hermite4(f[0], f[ch], f[2 * ch], f[3 * ch], t);
                    b = ch == 2 ? hermite4(f[1], f[ch + 1], f[2 * ch + 1], f[3 * ch + 1], t) : a;
                } else {
                    // At the edges at() supplies the neighbours: from the other end for a loop,
                    // which keeps the seam smooth, or zeros.
                    a = hermite4(at(k - 1, 0), at(k, 0), at(k + 1, 0), at(k + 2, 0), t);
                    b = ch == 2 ? hermite4(at(k - 1, 1), at(k, 1), at(k + 1, 1), at(k + 2, 1), t) : a;
                }
            }
            const float g = gain.next();
            emit(i, a * g, b * g);
            pos += step;
            // Subtracting the length keeps the fraction: 99.5 plus 1 in a loop of 100 becomes 0.5,
            // so no time is lost at the seam.
            if (looping && pos >= dcount) pos -= dcount;
        }
    };
    if (mono == nullptr) {
        std::fill(l, l + begin, 0.0F);
        std::fill(r, r + begin, 0.0F);
        run([&](std::uint32_t at_i, float a, float b) {
            l[at_i] = a;
            r[at_i] = b;
        });
        std::fill(l + i, l + n, 0.0F);
        std::fill(r + i, r + n, 0.0F);
    } else {
        // A placed voice folds to one source as it goes.
        std::fill(mono, mono + begin, 0.0F);
        if (ch == 2) {
            run([&](std::uint32_t at_i, float a, float b) { mono[at_i] = (a + b) * 0.5F; });
        } else {
            run([&](std::uint32_t at_i, float a, float) { mono[at_i] = a; });
        }
        std::fill(mono + i, mono + n, 0.0F);
    }
    v.pos = pos;
    v.gain = gain;
    return ended ? SourceState::Ended : SourceState::Playing;
}

// Turns the filtered mono block into left and right, then adds both to the category's bus and, at
// the voice's send level, to the reverb input. Binaural voices are convolved; the rest get a pan
// and a lag for the farther ear.
void Mixer::place_voice(Voice& v, const float* mono) {
    const std::uint32_t n = block_;
    float* l = voice_buf_[0].data();
    float* r = voice_buf_[1].data();
    float* bus_l = bus_[2 * static_cast<std::size_t>(v.category)].data();
    float* bus_r = bus_[2 * static_cast<std::size_t>(v.category) + 1].data();
    float* rin_l = reverb_in_[0].data();
    float* rin_r = reverb_in_[1].data();
    Smoother send = v.send;
    const std::array<float, 3> d{v.position[0] - listener_pos_[0], v.position[1] - listener_pos_[1],
                                 v.position[2] - listener_pos_[2]};
    const float dist = std::sqrt(dot3(d, d));
    // A place beyond any number has no direction: its pan would be infinity over infinity, and one
    // such sample rings in the reverbs for good. It sounds ahead.
    const bool has_direction = dist > 1e-4F && std::isfinite(dist);
    if (v.mode == SpatialMode::Hrtf && v.binaural != NO_BINAURAL) {
        Binaural& bin = *binaural_[v.binaural];
        // Direction in the listener's frame: x right, y up, z back.
        std::array<float, 3> local{0.0F, 0.0F, -1.0F};
        if (has_direction) local = {dot3(d, listener_right_) / dist, dot3(d, listener_up_) / dist, dot3(d, listener_back_) / dist};
        bin.set_direction(local);
        bin.process(mono, l, r);
        add_to_bus_and_reverb(l, r, n, send, bus_l, bus_r, rin_l, rin_r);
        v.send = send;
        return;
    }
    // The share of the direction along the right axis: 1 fully right, 0 straight ahead, behind or
    // above. The clamp removes rounding that would leave it just over 1.
    const float p = has_direction ? std::clamp(dot3(d, listener_right_) / dist, -1.0F, 1.0F) : 0.0F;
    const PanGains g = equal_power_pan(p);
    const auto itd = static_cast<float>(interaural_delay_s(p) * rate_);
    const float tdl = p > 0.0F ? itd : 0.0F;  // the ear away from the source hears it later
    const float tdr = p < 0.0F ? itd : 0.0F;
    if (!v.placed) {
        v.pan_l = g.left;
        v.pan_r = g.right;
        v.delay_l = tdl;
        v.delay_r = tdr;
        v.placed = true;
    }
    // Glide pan and lag across the block so a moving source does not click.
    const float inv = 1.0F / static_cast<float>(n);
    const float dpl = (g.left - v.pan_l) * inv, dpr = (g.right - v.pan_r) * inv;
    const float ddl = (tdl - v.delay_l) * inv, ddr = (tdr - v.delay_r) * inv;
    float pan_l = v.pan_l, pan_r = v.pan_r, delay_l = v.delay_l, delay_r = v.delay_r;
    if (dpl == 0.0F && dpr == 0.0F && ddl == 0.0F && ddr == 0.0F) {
        // A source that keeps its place: each ear a fixed gain and a fixed lag for the block.
        pan_l += dpl;
        pan_r += dpr;
        delay_l += ddl;
        delay_r += ddr;
        for (std::uint32_t k = 0; k < n; ++k) {
            l[k] = mono[k] * pan_l;
            r[k] = mono[k] * pan_r;
        }
        v.dl.process_block(l, l, n, delay_l, delay_scratch_.data());
        v.dr.process_block(r, r, n, delay_r, delay_scratch_.data());
        add_to_bus_and_reverb(l, r, n, send, bus_l, bus_r, rin_l, rin_r);
        v.send = send;
        return;
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        // Stepping before use brings the last frame onto the target: from 0 to 1 over 4 frames it
        // is 0.25, 0.5, 0.75, 1.
        pan_l += dpl;
        pan_r += dpr;
        delay_l += ddl;
        delay_r += ddr;
        const float a = v.dl.process(mono[k] * pan_l, delay_l);
        const float b = v.dr.process(mono[k] * pan_r, delay_r);
        const float sg = send.next();
        bus_l[k] += a;
        bus_r[k] += b;
        rin_l[k] += a * sg;
        rin_r[k] += b * sg;
    }
    // The targets are stored rather than the sums, so rounding does not build up and a source that
    // keeps its place gives steps of exactly zero next time.
    v.pan_l = g.left;
    v.pan_r = g.right;
    v.delay_l = tdl;
    v.delay_r = tdr;
    v.send = send;
}

// The handle is pushed before free_voice(), which may overwrite it with the waiting start's. A
// voice that was already being stopped is not reported.
void Mixer::finish_voice(Voice& v, bool ended, bool was_stopping) {
    if (!ended) return;
    // A voice that ended keeps its tail inside the delay and filters for this block only.
    if (!was_stopping && !ended_.push(v.handle)) counters_.ended_dropped.fetch_add(1, std::memory_order_relaxed);
    free_voice(v);
}

// Filters the gathered voices side by side, then places them one after another in the order they
// came. `count` may be 0, which does nothing, and must not exceed PLACED_GROUP.
void Mixer::flush_placed(std::uint32_t count) {
    std::array<LowPass*, PLACED_GROUP> filters{};
    std::array<float*, PLACED_GROUP> buffers{};
    for (std::uint32_t j = 0; j < count; ++j) {
        Voice& v = *placed_[j].voice;
        v.lp.set_cutoff(v.cutoff_hz, rate_);
        filters[j] = &v.lp;
        buffers[j] = placed_mono_[j].data();
    }
    switch (count) {
        case 1: LowPass::process_lanes<1>(filters.data(), buffers.data(), block_); break;
        case 2: LowPass::process_lanes<2>(filters.data(), buffers.data(), block_); break;
        case 3: LowPass::process_lanes<3>(filters.data(), buffers.data(), block_); break;
        case 4: LowPass::process_lanes<4>(filters.data(), buffers.data(), block_); break;
        default: break;
    }
    for (std::uint32_t j = 0; j < count; ++j) {
        Voice& v = *placed_[j].voice;
        place_voice(v, buffers[j]);
        finish_voice(v, placed_[j].ended, placed_[j].was_stopping);
        // A start that waited for this slot has taken it. It is put off, as this loop still reads
        // the group's buffers that playing it would fill.
        if (placed_[j].ended && v.active) taken_again_.push_back(&v);
    }
}

// `out` takes 2 * block_ floats. Voices must be rendered before the buses are mixed, and the
// reverbs added before the master gain and filter, so that echoes pass through both.
void Mixer::render_block(float* out) {
    DenormalGuard guard;
    const auto began = std::chrono::steady_clock::now();
    const std::uint32_t n = block_;
    const std::uint64_t block_start = frames_.load(std::memory_order_relaxed);
    Command c;
    while (commands_.pop(c)) apply(c, block_start);

    for (auto& b : bus_) std::fill(b.begin(), b.end(), 0.0F);
    for (auto& b : reverb_in_) std::fill(b.begin(), b.end(), 0.0F);

    // The number of placed voices whose mono block waits for the next flush, and so the index of
    // the next free buffer.
    std::uint32_t gathered = 0;
    // Inlined: as a call, its captures go through memory and the busy mixes cost a tenth more.
    const auto play = [&](Voice& v) __attribute__((always_inline)) {
        // A voice freed here may go at once to a start that waited for it, and play in this block.
        for (bool again = v.active; again;) {
            again = false;
            const bool stopping = v.stopping;
            float* mono = v.mode == SpatialMode::Flat ? nullptr : placed_mono_[gathered].data();
            const SourceState state = render_source(v, block_start, mono);
            if (state == SourceState::Freed) {
                finish_voice(v, true, stopping);
                again = v.active;
                continue;
            }
            if (state == SourceState::Waiting) continue;
            if (v.mode == SpatialMode::Flat) {
                // Flat voices go to their bus unfiltered and send nothing to the reverbs.
                const float* l = voice_buf_[0].data();
                const float* r = voice_buf_[1].data();
                float* bus_l = bus_[2 * static_cast<std::size_t>(v.category)].data();
                float* bus_r = bus_[2 * static_cast<std::size_t>(v.category) + 1].data();
                for (std::uint32_t k = 0; k < n; ++k) {
                    bus_l[k] += l[k];
                    bus_r[k] += r[k];
                }
                finish_voice(v, state == SourceState::Ended, stopping);
                again = state == SourceState::Ended && v.active;
                continue;
            }
            // Placed voices: one mono source, low-passed, then placed around the head.
            placed_[gathered++] = Placed{&v, state == SourceState::Ended, stopping};
            if (gathered == PLACED_GROUP) {
                flush_placed(gathered);
                gathered = 0;
            }
        }
    };
    // The plain pools come first, so every bus sums its voices in the pools' order.
    for (Voice& v : voices_) play(v);
    // A placed voice ends when its group is flushed: the start that waited for it plays in this
    // block too, after the others.
    for (std::size_t done = 0;;) {
        // Flushing comes before the test, because it may add to taken_again_. Voices played from
        // that list form new groups, flushed in the next round; the loop ends once a flush adds
        // none.
        flush_placed(gathered);
        gathered = 0;
        if (done == taken_again_.size()) break;
        while (done < taken_again_.size()) play(*taken_again_[done++]);
    }
    taken_again_.clear();
    std::uint32_t active = 0;
    std::uint32_t binaural = 0;
    for (const Voice& v : voices_) {
        active += v.active ? 1 : 0;
        binaural += v.active && v.mode == SpatialMode::Hrtf ? 1 : 0;
    }
    counters_.voices_active.store(active, std::memory_order_relaxed);
    counters_.binaural_active.store(binaural, std::memory_order_relaxed);

    float* ml = master_[0].data();
    float* mr = master_[1].data();
    std::fill(ml, ml + n, 0.0F);
    std::fill(mr, mr + n, 0.0F);
    for (std::size_t cat = 0; cat < static_cast<std::size_t>(SoundCategory::Music); ++cat) {
        const float* bl = bus_[2 * cat].data();
        const float* br = bus_[2 * cat + 1].data();
        Smoother gain = bus_gain_[cat];
        for (std::uint32_t k = 0; k < n; ++k) {
            const float g = gain.next();
            ml[k] += bl[k] * g;
            mr[k] += br[k] * g;
        }
        bus_gain_[cat] = gain;
    }

    const double now = static_cast<double>(block_start) / rate_;
    const bool dry_in = silent_block(reverb_in_[0].data(), reverb_in_[1].data(), n);
    for (std::size_t i = 0; i < REVERB_COUNT; ++i) {
        // A send silent for longer than its room's decay has nothing left to ring: pause it.
        bool paused = false;
        if (send_db_[i] < -60.0F) {
            if (!silent_[i]) {
                silent_[i] = true;
                silent_since_[i] = now;
            }
            paused = now - silent_since_[i] > REVERB_DECAY_S[i];
        } else {
            silent_[i] = false;
        }
        // Acts on the change alone. Clearing on the way into a pause keeps an old tail from
        // sounding when the send opens again.
        if (paused != reverb_paused_[i].load(std::memory_order_relaxed)) {
            reverb_paused_[i].store(paused, std::memory_order_relaxed);
            if (paused) reverbs_[i].clear();
        }
        Smoother gain = send_gain_[i];
        if (paused || dry_in) {
            // The glide goes on unheard, so the gain has kept time when sound returns.
            for (std::uint32_t k = 0; k < n; ++k) (void)gain.next();
            send_gain_[i] = gain;
            if (paused) continue;
            // Nothing goes in: the tail rings on until the room's decay has passed.
            if (!input_quiet_[i]) {
                input_quiet_[i] = true;
                input_quiet_since_[i] = now;
            } else if (now - input_quiet_since_[i] > REVERB_DECAY_S[i]) {
                reverbs_[i].clear();
            }
            if (reverbs_[i].quiet()) continue;
            std::fill(send_tmp_[0].begin(), send_tmp_[0].end(), 0.0F);
            std::fill(send_tmp_[1].begin(), send_tmp_[1].end(), 0.0F);
            reverbs_[i].process_add(send_tmp_[0].data(), send_tmp_[1].data(), ml, mr, n);
            continue;
        }
        input_quiet_[i] = false;
        float* sl = send_tmp_[0].data();
        float* sr = send_tmp_[1].data();
        const float* il = reverb_in_[0].data();
        const float* ir = reverb_in_[1].data();
        for (std::uint32_t k = 0; k < n; ++k) {
            const float g = gain.next();
            sl[k] = il[k] * g;
            sr[k] = ir[k] * g;
        }
        send_gain_[i] = gain;
        reverbs_[i].process_add(sl, sr, ml, mr, n);
    }

    // Music: its bus, its own reverb, its own mixdown; it bypasses the under-water filter.
    const std::size_t music = static_cast<std::size_t>(SoundCategory::Music);
    float* ul = music_[0].data();
    float* ur = music_[1].data();
    float* sl = send_tmp_[0].data();
    float* sr = send_tmp_[1].data();
    {
        Smoother gain = bus_gain_[music];
        const float* bl = bus_[2 * music].data();
        const float* br = bus_[2 * music + 1].data();
        const float send = music_send_gain_;
        for (std::uint32_t k = 0; k < n; ++k) {
            const float g = gain.next();
            ul[k] = bl[k] * g;
            ur[k] = br[k] * g;
            sl[k] = ul[k] * send;
            sr[k] = ur[k] * send;
        }
        bus_gain_[music] = gain;
    }
    if (silent_block(sl, sr, n)) {
        if (!music_quiet_) {
            music_quiet_ = true;
            music_quiet_since_ = now;
        } else if (now - music_quiet_since_ > MUSIC_REVERB_DECAY_S) {
            music_reverb_.clear();
        }
    } else {
        music_quiet_ = false;
    }
    // Runs in silence too, so the tail can ring out; its output is added to the same music buffers
    // the send was taken from.
    music_reverb_.process_add(sl, sr, ul, ur, n);

    for (auto& lp : underwater_) lp.set_cutoff(underwater_hz_, rate_);
    float peak_l = 0.0F;
    float peak_r = 0.0F;
    Smoother master = master_gain_;
    Smoother mono_amount = mono_amount_;
    LowPass under_l = underwater_[0];
    LowPass under_r = underwater_[1];
    const float final_gain = final_gain_;
    for (std::uint32_t k = 0; k < n; ++k) {
        const float g = master.next();
        const float m = mono_amount.next();
        float a = ml[k] * g;
        float b = mr[k] * g;
        // Mono glides in rather than switching: left 1 and right 0 become 0.75 and 0.25 at m =
        // 0.5, and 0.5 each at m = 1.
        const float fold = 0.5F * (a + b);
        a = a * (1.0F - m) + fold * m;
        b = b * (1.0F - m) + fold * m;
        a = under_l.process(a);
        b = under_r.process(b);
        const float mfold = 0.5F * (ul[k] + ur[k]);
        a += ul[k] * (1.0F - m) + mfold * m;
        b += ur[k] * (1.0F - m) + mfold * m;
        // Taken before final_gain, so a muted mixer still shows its levels.
        peak_l = std::max(peak_l, std::fabs(a));
        peak_r = std::max(peak_r, std::fabs(b));
        out[2 * k] = a * final_gain;
        out[2 * k + 1] = b * final_gain;
    }
    master_gain_ = master;
    mono_amount_ = mono_amount;
    underwater_[0] = under_l;
    underwater_[1] = under_r;
    store_max(peaks_[0], peak_l);
    store_max(peaks_[1], peak_r);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - began;
    // Render time as a share of the block's own length: 1 ms for 256 frames at 48000 Hz is 0.1875.
    counters_.load.store(static_cast<float>(spent.count() * rate_ / n), std::memory_order_relaxed);
    // Stored last with release order, so a thread that acquires the new clock also sees what this
    // block wrote before it.
    frames_.store(block_start + n, std::memory_order_release);
}

}  // namespace audio
