#pragma once
// The mixer graph: every voice, bus, reverb and output stage, made once and rendered a block
// at a time. `render_block` runs on the audio thread: it takes commands from the ring, takes no
// lock, allocates nothing and opens nothing.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/commands.hpp"
#include "audio/dsp.hpp"
#include "audio/ring.hpp"
#include "audio/types.hpp"

namespace audio {

class HrtfSet;
class Binaural;

struct MixerOptions {
    std::uint32_t rate = SAMPLE_RATE;
    std::uint32_t block = BLOCK_FRAMES;
    float volume = 1.0F;  // linear master volume
    bool mono = false;
    bool mute = false;  // silences the output after the meter, so clipping is still counted
};

struct PoolInfo {
    SoundCategory category;
    SpatialMode mode;
    std::uint32_t first;  // index of its first voice
    std::uint32_t count;
};

// What the game's side reads back without stopping the audio thread.
struct MixerCounters {
    std::atomic<std::uint64_t> starts_dropped{0};   // no free voice in the pool
    std::atomic<std::uint64_t> ended_dropped{0};    // end notices lost to a full ring
    std::atomic<std::uint32_t> voices_active{0};    // after the last block
    std::atomic<std::uint32_t> binaural_active{0};  // of those, on binaural pools
    // The last block's processing time over the block's duration; negative until one rendered.
    std::atomic<float> load{-1.0F};
};

class Mixer {
public:
    // `hrtf` (optional, outliving the mixer) gives the binaural pools their filters; without it
    // (or until an Hrtf command gives one) a binaural start plays on the spatial pool of its
    // category.
    explicit Mixer(const MixerOptions& options, const HrtfSet* hrtf = nullptr);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    SpscRing<Command>& commands() { return commands_; }
    // Handles of one-shots that played to their end.
    SpscRing<std::uint32_t>& ended() { return ended_; }

    // Renders one block of interleaved stereo into `out` (2 * block floats).
    void render_block(float* out);

    std::uint64_t frames_rendered() const { return frames_.load(std::memory_order_acquire); }
    // The sound clock: frames rendered over the rate.
    double clock_s() const { return static_cast<double>(frames_rendered()) / rate_; }
    std::uint32_t rate() const { return rate_; }
    std::uint32_t block() const { return block_; }

    // The largest absolute sample of each channel since the last call (before the mute).
    std::array<float, 2> take_peaks();

    const MixerCounters& counters() const { return counters_; }
    const std::vector<PoolInfo>& pools() const { return pools_; }
    // On the thread that renders: an Hrtf command may give the set later.
    bool has_hrtf() const { return hrtf_ != nullptr; }
    // The convolvers an Hrtf command hands over for `set`: one per voice of the binaural pools.
    std::vector<std::unique_ptr<Binaural>> make_binaurals(const HrtfSet& set) const;
    // The gain in dB a category bus was last set to (0 until set); readable from any thread.
    float bus_level_db(std::size_t bus) const { return bus_level_db_[bus].load(std::memory_order_relaxed); }
    // True while reverb i is idle (its send silent for longer than its decay).
    bool reverb_paused(std::size_t i) const { return reverb_paused_[i].load(std::memory_order_relaxed); }

private:
    struct Voice;
    void apply(const Command& c, std::uint64_t block_start);
    void start(const Command& c, std::uint64_t block_start);
    Voice* find(std::uint32_t handle);
    // Frees the voice, or hands it to the start that waited for it.
    void free_voice(Voice& v);
    // Sets the voice up to play the start `c` (its pool chosen).
    void begin_voice(Voice& v, const Command& c);
    // The first frame at which a voice that is not looping has played to its end; the largest
    // frame for one that never ends.
    std::uint64_t end_frame(const Voice& v, std::uint64_t block_start) const;
    struct Waiting;
    Waiting* find_waiting(std::uint32_t handle);
    enum class SourceState : std::uint8_t { Freed, Waiting, Playing, Ended };
    // The voice's resampled source: in voice_buf_, or folded to one channel in `mono` for a
    // placed voice. Freed when its stop fade has passed.
    SourceState render_source(Voice& v, std::uint64_t block_start, float* mono);
    // A placed voice from its filtered mono source onto its bus and the reverb input.
    void place_voice(Voice& v, const float* mono);
    // Filters and places the gathered placed voices.
    void flush_placed(std::uint32_t count);
    void finish_voice(Voice& v, bool ended, bool was_stopping);
    const PoolInfo* pool_for(SoundCategory c, SpatialMode m) const;
    // Gives each voice of the binaural pools its convolver in binaural_.
    void index_binaurals();

    std::uint32_t rate_;
    std::uint32_t block_;
    const HrtfSet* hrtf_;
    SpscRing<Command> commands_;
    SpscRing<std::uint32_t> ended_;
    std::atomic<std::uint64_t> frames_{0};
    std::array<std::atomic<float>, 2> peaks_{};
    MixerCounters counters_;
    std::array<std::atomic<bool>, REVERB_COUNT> reverb_paused_{};
    std::array<std::atomic<float>, CATEGORY_COUNT> bus_level_db_{};

    std::vector<PoolInfo> pools_;
    std::vector<Voice> voices_;
    // A start whose pool was full waits on the voice that ends first before it begins (music
    // schedules its notes ahead, each in the place of one that will have ended by then): one a
    // voice, by the voice's index.
    struct Waiting {
        bool set = false;
        float stop_fade_s = -1.0F;  // a stop that reached it while it waited; negative: none
        std::uint64_t stop_block = 0;
        Command start;
    };
    std::vector<Waiting> waiting_;
    // The placed voices of this block that ended and went to the start waiting for them: each
    // at most once a block, so the room reserved for every voice holds them.
    std::vector<Voice*> taken_again_;
    std::vector<std::unique_ptr<Binaural>> binaural_;  // one per binaural voice

    // Listener pose.
    std::array<float, 3> listener_pos_{};
    std::array<float, 3> listener_right_{1.0F, 0.0F, 0.0F};
    std::array<float, 3> listener_up_{0.0F, 1.0F, 0.0F};
    std::array<float, 3> listener_back_{0.0F, 0.0F, 1.0F};

    // Buses: stereo buffers of one block.
    std::array<std::vector<float>, 2 * CATEGORY_COUNT> bus_;
    std::array<std::vector<float>, 2> reverb_in_;
    std::array<std::vector<float>, 2> send_tmp_;
    std::array<std::vector<float>, 2> master_;
    std::array<std::vector<float>, 2> music_;
    std::array<std::vector<float>, 2> voice_buf_;
    // Placed voices are filtered in groups, their filters' feedback chains side by side.
    static constexpr std::uint32_t PLACED_GROUP = 4;
    struct Placed {
        Voice* voice = nullptr;
        bool ended = false;
        bool was_stopping = false;
    };
    std::array<Placed, PLACED_GROUP> placed_{};
    std::array<std::vector<float>, PLACED_GROUP> placed_mono_;
    std::vector<float> delay_scratch_;

    std::array<Smoother, CATEGORY_COUNT> bus_gain_;
    std::array<Smoother, REVERB_COUNT> send_gain_;
    std::array<float, REVERB_COUNT> send_db_{};
    std::array<double, REVERB_COUNT> silent_since_{};
    std::array<bool, REVERB_COUNT> silent_{};
    // Reverb input silent since; a reverb whose input stayed silent past its decay is let go.
    std::array<bool, REVERB_COUNT> input_quiet_{};
    std::array<double, REVERB_COUNT> input_quiet_since_{};
    bool music_quiet_ = false;
    double music_quiet_since_ = 0.0;
    std::vector<Freeverb> reverbs_;
    Freeverb music_reverb_;
    float music_send_gain_;
    Smoother master_gain_;
    float volume_;
    float master_db_ = 0.0F;
    Smoother mono_amount_;
    std::array<LowPass, 2> underwater_;
    float underwater_hz_ = UNDERWATER_OPEN_HZ;
    float final_gain_;
};

}  // namespace audio
