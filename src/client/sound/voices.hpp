#pragma once
// The voice engine: requests in, a fixed table of held voices, their loudness, their ranking
// under the category limits and the compressor, and the start, update and stop commands out.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/sound/bank.hpp"
#include "client/sound/commands.hpp"
#include "client/sound/log.hpp"
#include "client/sound/stats.hpp"

namespace client::sound {

inline constexpr std::size_t QUEUE_RANKED = 4032;
inline constexpr std::size_t QUEUE_ALL = 4096;
inline constexpr std::size_t SLOT_COUNT = 576;
inline constexpr std::size_t CHOSEN_MAX = 64;
inline constexpr std::size_t TIER0_MAX = 6;
inline constexpr double SPEED_OF_SOUND = 343.0;

struct Keyed {
    float hold_s = 0.25F;
    std::uint64_t key = 0;
};

struct SoundRequest {
    std::optional<Vec3> position;
    std::optional<Keyed> keyed;
    double time = 0.0;
    Vec3 velocity{};
    float gain_db = 0.0F;
    std::uint32_t seed = 0;
    std::uint32_t group = 0;
    float cutoff_hz = 20000.0F;
    float speed = 1.0F;
    SoundId sound = 0;
    std::uint8_t bank_category = 0;
    std::uint8_t tier = 1;
};

// Resource.
struct SoundRequests {
    std::vector<SoundRequest> requests;
    std::uint64_t dropped = 0;
    SoundRequests() { requests.reserve(QUEUE_ALL); }
    // Queues the request, or counts it when the queue is full; the last 64 places are kept
    // for unranked requests.
    bool push(const SoundRequest& r) {
        if (requests.size() >= (r.tier == 0 ? QUEUE_ALL : QUEUE_RANKED)) {
            ++dropped;
            return false;
        }
        requests.push_back(r);
        return true;
    }
};

struct SoundTraits {
    std::uint8_t voice_category = 5;
    bool unranked_boost = false;
    bool own_foley = false;
    bool far_rolloff = false;
    bool near_dip = false;
    std::uint8_t onset = 0;
    std::uint8_t dedupe = 0;
    friend bool operator==(const SoundTraits&, const SoundTraits&) = default;
};
SoundTraits sound_traits(std::string_view name);

inline constexpr std::array<std::size_t, 11> CATEGORY_LIMITS{8, 12, 12, 6, 4, 8, 8, 6, 6, 16, 8};
inline constexpr std::array<float, 5> CATEGORY_TRIMS{-6.0F, -4.0F, -4.0F, -4.0F, -12.0F};

// Resource: 0 comfortable, 1 cinematic.
struct Dynamics {
    bool cinematic = false;
};
struct Compressor {
    float threshold_db;
    float ratio;
    float ceiling_db;
};
inline constexpr Compressor COMFORTABLE{-6.0F, 3.0F, -3.0F};
inline constexpr Compressor CINEMATIC{0.0F, 1.5F, -1.0F};

// Resource: the audio engine's processing load, once it reports one.
struct AudioLoad {
    std::optional<float> load;
};

// Resource: the seeds of the sound sources (xorshift64).
struct SoundRng {
    std::uint64_t state = 1;
    static constexpr std::uint64_t REPRODUCIBLE_SEED = 0x5EED50D0;
    // Seeded from the wall clock, or fixed when the run writes a sound log.
    static SoundRng seeded(bool reproducible);
    static SoundRng from(std::uint64_t s);
    std::uint32_t next();
};

// Air absorption over a distance.
struct Air {
    float db = 0.0F;
    float cutoff_hz = 20000.0F;
};
Air air_absorption(double d);

// Block cells as the sound sees them: 254 air, 255 water, 0..7 a material class; none where
// the mirror holds nothing.
using CellClass = std::function<std::optional<std::uint8_t>(std::int32_t x, std::int32_t y, std::int32_t z)>;
inline constexpr std::array<float, 8> MATERIAL_DB_PER_M{10.0F, 8.0F, 10.0F, 4.0F, 6.0F, 6.0F, 6.0F, 1.0F};
inline constexpr float WATER_DB_PER_M = 3.0F;
inline constexpr float OCCLUSION_MAX_DB = 30.0F;
float trace_occlusion(const CellClass* cells, const Vec3& source, const Vec3& listener, double range);

struct FrameParams {
    double now = 0.0;
    double block_s = 1024.0 / 48000.0;
    Vec3 listener{};
    float reverb_db = -120.0F;
    Compressor compressor = COMFORTABLE;
    std::optional<float> load;
    std::uint32_t frame = 0;
    bool headphones = false;
    bool mono = false;
    const CellClass* cells = nullptr;  // the mirror's blocks, when there is one
};

// Resource.
class VoiceSlots {
public:
    explicit VoiceSlots(bool headphones);

    void update_voices(SoundRequests& requests, SoundBank& bank, AudioCommands& commands, SoundLog& log,
                       const FrameParams& p);
    // Bank warnings (missing sounds) of the last run, to be logged by the caller.
    std::vector<std::string>& warnings() { return warnings_; }

    VoiceStats stats() const { return stats_; }
    std::size_t held() const;
    std::size_t playing() const;
    float duck_db() const { return duck_db_; }
    std::uint64_t live_budget() const { return live_budget_; }

    struct Slot {
        bool held = false;
        SoundRequest request;
        bool playing = false;
        std::uint32_t handle = 0;
        std::optional<PreparedVoice> prepared;
        float bank_gain_db = 0.0F;
        float ref_m = 4.0F;
        float max_m = 96.0F;
        std::uint8_t category = 0;
        bool looping = false;
        std::uint64_t serial = 0;
        double created = 0.0;
        double scheduled = 0.0;  // when its first frame plays: created plus the travel delay
        double duration = 0.0;
        std::uint64_t frames = 0;
        double frames_per_s = 0.0;
        double refreshed = 0.0;
        float distance_m = 0.0F;
        float air_db = 0.0F;
        float air_cutoff_hz = 20000.0F;
        float occlusion_db = 0.0F;
        float jitter_db = 0.0F;
        float loudness_db = 0.0F;
        float ranked_db = 0.0F;
        float prev_ranked_db = 0.0F;
        float sent_volume_db = 0.0F;
        float sent_send_db = 0.0F;
        float sent_cutoff_hz = 0.0F;
        SoundTraits traits;
        bool dirty = false;
        bool hrtf = false;
        bool started_once = false;
        bool fresh = false;
        bool chosen = false;
        bool live = false;
    };
    const Slot& slot(std::size_t i) const { return slots_[i]; }

    // Parts of the voice's level, exposed for the tables of the tests.
    static float voice_loudness(const Slot& s);
    static float reverb_send_db(const Slot& s, float reverb_db);
    static float cutoff_hz(const Slot& s);

private:
    void release(std::size_t i, StopReason reason, float fade_s, AudioCommands& commands, SoundLog& log,
                 const FrameParams& p);
    void log_unplayed(const Slot& s, LogKind kind, SoundLog& log, const FrameParams& p) const;
    void log_request(const SoundRequest& r, LogKind kind, SoundLog& log, const FrameParams& p) const;
    void spatial(Slot& s, const FrameParams& p, bool probe);
    void take_request(const SoundRequest& r, SoundBank& bank, AudioCommands& commands, SoundLog& log,
                      const FrameParams& p);
    void expire(AudioCommands& commands, SoundLog& log, const FrameParams& p);
    void place_voices(const FrameParams& p, double dt);
    void rank(const FrameParams& p, double dt);
    void send_commands(SoundBank& bank, AudioCommands& commands, SoundLog& log, const FrameParams& p);
    void start_voice(Slot& s, SoundBank& bank, AudioCommands& commands, const FrameParams& p, std::uint64_t& hrtf_in_use);
    void count_peaks(std::uint64_t requests_dropped);
    float volume_db(const Slot& s, const Compressor& c) const;

    std::array<Slot, SLOT_COUNT> slots_{};
    std::vector<std::uint16_t> free_;
    std::array<SoundTraits, SOUND_ID_COUNT> traits_{};
    std::array<double, SOUND_ID_COUNT> last_start_{};
    std::unordered_map<std::uint64_t, std::uint16_t> by_key_;
    std::unordered_map<std::uint32_t, double> recent_;
    struct Candidate {
        float loudness;
        std::uint16_t slot;
        std::uint8_t category;
        bool playing;
    };
    std::vector<Candidate> candidates_;
    std::array<std::vector<Candidate>, CATEGORY_LIMITS.size()> picked_;
    std::vector<std::uint32_t> crowd_;
    std::vector<std::string> warnings_;
    std::uint64_t serial_ = 0;
    std::uint64_t probe_cursor_ = 0;
    double probe_carry_ = 0.0;
    std::optional<double> last_run_;
    bool budget_pending_ = false;
    double budget_since_ = 0.0;
    std::uint64_t live_budget_ = 16;
    std::uint32_t next_handle_ = 0;
    float level_hold_;
    float transient_hold_;
    float duck_db_ = 0.0F;
    float audible_floor_ = -60.0F;
    std::array<float, SLOT_COUNT> crowd_penalty_{};
    VoiceStats stats_;
};

}  // namespace client::sound
