/*
 * Declares the event type, the limits and the class that thins out bursts. Per frame, call
 * refresh, feed aggregate_event, then call flush; the setters replace single parts of what refresh
 * stores. The fixed arrays are paired with counts, and entries past a count are leftovers.
 */
#pragma once
// Bursts of small sounds: the few that matter play as voices (six a 50 ms window, four
// must-play ones a frame), the rest fold into up to 32 cells that play as at most four beds.
#include <array>
#include <cstdint>
#include <optional>

#include "client/sound/bank.hpp"
#include "client/sound/voices.hpp"

namespace client::sound {

// Must-play events past this number compete for pending slots like the others.
inline constexpr std::size_t DIRECT_SLOTS = 4;
inline constexpr std::size_t WINDOW_BUDGET = 6;
// Must not be below WINDOW_BUDGET, since pending fills up to the remaining budget without a check
// of its own.
inline constexpr std::size_t PENDING_SLOTS = 6;
inline constexpr std::size_t CELL_SLOTS = 32;
inline constexpr std::size_t BED_SLOTS = 4;
inline constexpr double RETRIGGER_S = 0.05;
inline constexpr double BED_WINDOW_S = 0.05;
inline constexpr double BED_LIVE_S = 1.5;
inline constexpr float BED_HOLD_S = 1.5F;

// The numbers matter: 35 plus the bed number is the sound id of the bed.
enum class BedKind : std::uint8_t { Hard = 0, Soft = 1, Wood = 2 };

// Tier 0 means must-play. Without a seed, one is derived from position and sound; a bed above 2
// folds as 2.
struct SoundEvent {
    std::optional<std::uint32_t> seed;
    Vec3 position{};
    float gain_db = 0.0F;
    float cutoff_hz = 20000.0F;
    float speed = 1.0F;
    SoundId sound = 0;
    std::uint8_t bed = 0;
    std::uint8_t tier = 1;
};

// The chained SplitMix64 of seeds and keys.
std::uint64_t chain_mix(std::uint64_t state, std::uint64_t word);
std::uint32_t event_seed(const Vec3& position, SoundId sound);
std::uint64_t bed_key(std::uint8_t bed, const std::array<std::int32_t, 3>& cell);
// Gain and cutoff of a bed of n folded events.
float bed_gain_db(std::uint32_t n);
float bed_cutoff_hz(std::uint32_t n);

// Resource.
class Aggregator {
public:
    Aggregator();
    // The frame's clock, listener and the bank's parameters.
    void refresh(const SoundBank& bank, const Vec3& listener);
    void aggregate_event(const SoundEvent& e);
    void flush(SoundRequests& requests);

    // The defaults describe a sound that cannot be heard, as the gain is 0. Distances are squared
    // to match the score.
    struct Params {
        float gain = 0.0F;
        float ref_sq = 1.0F;
        float max_sq = 0.0F;
        std::uint8_t bank_category = 0;
    };
    struct Record {
        SoundEvent event;
        float score = 0.0F;
        float gain = 0.0F;
    };
    // Sums are weighted by gain, so sum / weight is the centre: weights 1 at x = 0 and 3 at x = 8
    // give 24 / 4 = 6.
    struct Cell {
        double weight = 0.0;
        double sum_x = 0.0, sum_y = 0.0, sum_z = 0.0;
        std::uint32_t count = 0;
        float score = 0.0F;
        std::array<std::int32_t, 3> cell{};
        std::uint8_t bed = 0;
    };
    // Key and cell stay fixed while a bed lives; the centre moves with its events.
    struct BedSlot {
        bool live = false;
        double time = 0.0;
        std::uint64_t key = 0;
        std::array<std::int32_t, 3> cell{};
        Vec3 centre{};
        std::uint8_t bed = 0;
    };
    const std::array<BedSlot, BED_SLOTS>& beds() const { return beds_; }
    std::size_t cell_count() const { return cell_count_; }
    std::size_t pending_count() const { return pending_count_; }
    std::size_t direct_count() const { return direct_count_; }
    void set_params(SoundId id, const Params& p) { params_[id] = p; }
    void set_clock(double now) { now_ = now; }
    void set_listener(const Vec3& l) { listener_ = l; }

private:
    void fold(const Record& r);
    std::size_t budget() const;
    void recompute_min();
    void remove_pending(std::size_t i);

    std::optional<double> window_start_;
    std::array<BedSlot, BED_SLOTS> beds_{};
    std::array<Record, DIRECT_SLOTS> direct_{};
    std::size_t direct_count_ = 0;
    std::array<Record, PENDING_SLOTS> pending_{};
    std::size_t pending_count_ = 0;
    // Valid only while pending exactly fills a budget above zero.
    std::size_t pending_min_ = 0;
    std::array<Cell, CELL_SLOTS> cells_{};
    std::size_t cell_count_ = 0;
    std::array<std::size_t, 3> last_cell_{};
    std::array<Params, SOUND_ID_COUNT> params_{};
    double now_ = 0.0;
    // Voices sent by earlier flushes of the open window.
    std::uint64_t emitted_ = 0;
    std::array<double, SOUND_ID_COUNT> last_emit_{};
    Vec3 listener_{};
};

}  // namespace client::sound
