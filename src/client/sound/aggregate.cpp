/*
 * Scores sound events by gain over squared distance and splits them into voices that play alone
 * and events that are only summed. A frame runs refresh, then aggregate_event for its events, then
 * flush. Must-play events go to the direct list, others compete for pending slots, and what loses
 * is folded into a grid cell so that it still counts. Flush sends direct and pending records on
 * each call, but turns cells into beds only once the window opened by the first event has run out.
 * Cells and the emitted count last across frames until then; beds outlive the window.
 */
#include "client/sound/aggregate.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "base/hash.hpp"

namespace client::sound {

namespace {

// Floor under the divisor where a weighted sum becomes a centre, so that a weight of zero cannot
// divide by zero.
constexpr double MIN_WEIGHT = 2.2250738585072014e-308;

// IEEE total order: NaN above every number.
std::int32_t total_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    // Negative floats fall as their low 31 bits grow, so those bits are flipped to make the
    // integers order like the values: -0.0 becomes -1, just under the 0 of +0.0.
    return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}
bool greater(float a, float b) { return total_key(a) > total_key(b); }

// floor, saturated to the 32-bit range; NaN is 0.
std::int32_t floor_sat(float v) { return base::saturating_cast<std::int32_t>(std::floor(static_cast<double>(v))); }

std::uint64_t pack(std::int32_t hi, std::int32_t lo) {
    // The step through uint32_t stops a negative lo from sign-extending over hi: pack(0, -1) is
    // 0x00000000FFFFFFFF.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(hi)) << 32) | static_cast<std::uint32_t>(lo);
}

// A power ratio (dB over 10, not 20), which fits the division by squared distance in the score: 10
// dB gives 10.
float gain_of(float db) { return db == 0.0F ? 1.0F : std::pow(10.0F, db / 10.0F); }

double sq_dist(const Vec3& a, double x, double y, double z) {
    const double dx = a[0] - x, dy = a[1] - y, dz = a[2] - z;
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

std::uint64_t chain_mix(std::uint64_t state, std::uint64_t word) {
    return base::splitmix64(word ^ state);
}

// The position is floored first, so one sound gets the same seed anywhere within a unit cube.
std::uint32_t event_seed(const Vec3& p, SoundId sound) {
    std::uint64_t s = 0xe220a8397b1dcdafULL;
    s = chain_mix(s, pack(floor_sat(p[1]), floor_sat(p[0])));
    s = chain_mix(s, (static_cast<std::uint64_t>(sound) << 32) | static_cast<std::uint32_t>(floor_sat(p[2])));
    return static_cast<std::uint32_t>(s);
}

std::uint64_t bed_key(std::uint8_t bed, const std::array<std::int32_t, 3>& cell) {
    std::uint64_t s = 0xbed50d0aULL;
    s = chain_mix(s, bed);
    s = chain_mix(s, pack(cell[1], cell[0]));
    s = chain_mix(s, (static_cast<std::uint64_t>(bed + 35U) << 32) | static_cast<std::uint32_t>(cell[2]));
    return s;
}

// Sums events as power: 1 event is 0 dB, 10 are 10 dB, 100 are 20 dB. Zero would give minus
// infinity; flush skips beds without events.
float bed_gain_db(std::uint32_t n) { return 10.0F * std::log10(static_cast<float>(n)); }

// Opens with the logarithm of the count: up to 8 events give 2000 Hz, 64 give about 6325 Hz
// (log2(8) / 6 = 0.5), 512 or more give 20000 Hz.
float bed_cutoff_hz(std::uint32_t n) {
    const double c = std::clamp(std::log2(static_cast<double>(n) / 8.0) / 6.0, 0.0, 1.0);
    return static_cast<float>(2000.0 * std::pow(10.0, c));
}

// Minus infinity lets the first event of each sound pass the retrigger test, whatever the clock
// reads.
Aggregator::Aggregator() { last_emit_.fill(-std::numeric_limits<double>::infinity()); }

void Aggregator::refresh(const SoundBank& bank, const Vec3& listener) {
    listener_ = listener;
    now_ = bank.clock();
    for (std::size_t i = 0; i < SOUND_ID_COUNT; ++i) {
        const auto& slot = bank.slot(static_cast<SoundId>(i));
        if (bank.loaded() && slot && !slot->files.empty()) {
            params_[i] = Params{gain_of(slot->gain_db), std::max(slot->ref_m * slot->ref_m, 0.000001F),
                                slot->max_m * slot->max_m, slot->category};
        } else {
            // Zero gain makes events of this sound inaudible, so they are folded and never take a
            // voice.
            params_[i] = Params{};
        }
    }
}

// How many pending records the window still has room for. Direct records use up the budget without
// being limited by it, so the used count can pass it and the result stops at 0.
std::size_t Aggregator::budget() const {
    const std::uint64_t used = direct_count_ + emitted_;
    return used >= WINDOW_BUDGET ? 0 : WINDOW_BUDGET - static_cast<std::size_t>(used);
}

void Aggregator::recompute_min() {
    pending_min_ = 0;
    for (std::size_t i = 1; i < pending_count_; ++i) {
        if (greater(pending_[pending_min_].score, pending_[i].score)) pending_min_ = i;
    }
}

// Fills the hole with the last record, which can leave pending_min_ stale; the caller has to
// recompute it before it is used again.
void Aggregator::remove_pending(std::size_t i) {
    const Record r = pending_[i];
    pending_[i] = pending_[pending_count_ - 1];
    --pending_count_;
    fold(r);
}

void Aggregator::fold(const Record& r) {
    const Vec3& p = r.event.position;
    // The arithmetic shift rounds down, so cells stay 64 units wide across zero: 63 is in cell 0,
    // 64 in cell 1, -1 in cell -1.
    const std::array<std::int32_t, 3> cell{floor_sat(p[0]) >> 6, floor_sat(p[1]) >> 6, floor_sat(p[2]) >> 6};
    const std::uint8_t bed = std::min<std::uint8_t>(r.event.bed, 2);
    std::size_t at = CELL_SLOTS;
    // The hint saves a search when events of one bed kind cluster. It can point at a cell of
    // another place or kind, so it counts only after a full match.
    const std::size_t hint = last_cell_[bed];
    if (hint < cell_count_ && cells_[hint].cell == cell && cells_[hint].bed == bed) at = hint;
    for (std::size_t i = 0; at == CELL_SLOTS && i < cell_count_; ++i) {
        if (cells_[i].cell == cell && cells_[i].bed == bed) at = i;
    }
    if (at == CELL_SLOTS && cell_count_ < CELL_SLOTS) {
        at = cell_count_++;
        cells_[at] = Cell{};
        cells_[at].cell = cell;
        cells_[at].bed = bed;
    }
    // With the table full, the event joins the cell with the nearest centre, whatever its bed
    // kind. Taking the first cell unconditionally keeps the index valid even if the distances are
    // NaN.
    if (at == CELL_SLOTS) {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < cell_count_; ++i) {
            const Cell& c = cells_[i];
            const double w = std::max(c.weight, MIN_WEIGHT);
            const double d = sq_dist(p, c.sum_x / w, c.sum_y / w, c.sum_z / w);
            if (at == CELL_SLOTS || d < best) {
                best = d;
                at = i;
            }
        }
    }
    Cell& c = cells_[at];
    // A silent event still gets a tiny weight, so a cell made only of such events has a centre.
    const double w = std::max(static_cast<double>(r.gain), 1e-9);
    c.count += 1;
    c.score += r.score;
    c.weight += w;
    c.sum_x += p[0] * w;
    c.sum_y += p[1] * w;
    c.sum_z += p[2] * w;
    last_cell_[bed] = at;
}

// Pending holds at most one record per sound, and pending_min_ is right whenever pending exactly
// fills a budget above zero. Each change below has to keep both rules.
void Aggregator::aggregate_event(const SoundEvent& e) {
    if (!window_start_) window_start_ = now_;
    const Params& p = e.sound < SOUND_ID_COUNT ? params_[e.sound] : Params{};
    const float g = p.gain * gain_of(e.gain_db);
    const float d2 = static_cast<float>(sq_dist(listener_, e.position[0], e.position[1], e.position[2]));
    // The negated test makes a NaN gain inaudible too.
    const bool inaudible = !(g > 0.0F) || d2 > p.max_sq;
    float score = 0.0F;
    if (!inaudible) {
        if (e.tier == 0) {
            score = std::numeric_limits<float>::max();
        } else {
            float m = std::max(d2, p.ref_sq);
            if (std::isnan(m)) m = d2;
            // The score stops rising inside the reference distance: with gain 10 and ref_sq 16,
            // distance 2 scores 10 / 16 = 0.625 and distance 8 scores 10 / 64 = 0.156.
            score = g / m;
        }
    }
    const Record rec{e, score, g};
    // This path skips the retrigger test. With the direct slots full, a must-play event goes on
    // below as an ordinary one, though with the highest finite score.
    if (score > 0.0F && e.tier == 0 && direct_count_ < DIRECT_SLOTS) {
        last_emit_[e.sound] = now_;
        direct_[direct_count_++] = rec;
        for (std::size_t i = 0; i < pending_count_; ++i) {
            if (pending_[i].event.sound == e.sound) {
                remove_pending(i);
                break;
            }
        }
        // The new direct record has shrunk the budget, so the lowest scores are folded until the
        // rest fit. Removals can make pending_min_ stale, hence the fresh scan.
        while (pending_count_ > budget()) {
            std::size_t lowest = 0;
            for (std::size_t i = 1; i < pending_count_; ++i) {
                if (greater(pending_[lowest].score, pending_[i].score)) lowest = i;
            }
            remove_pending(lowest);
        }
        if (pending_count_ > 0 && pending_count_ == budget()) recompute_min();
        return;
    }
    // The score test has to come first: an out-of-range sound id scores 0 and so never indexes
    // last_emit_.
    if (!(score > 0.0F) || now_ - last_emit_[e.sound] < RETRIGGER_S) {
        fold(rec);
        return;
    }
    for (std::size_t i = 0; i < pending_count_; ++i) {
        if (pending_[i].event.sound == e.sound) {
            if (greater(score, pending_[i].score)) {
                const Record displaced = pending_[i];
                pending_[i] = rec;
                recompute_min();
                fold(displaced);
            } else {
                fold(rec);
            }
            return;
        }
    }
    const std::size_t b = budget();
    if (pending_count_ < b) {
        pending_[pending_count_++] = rec;
        if (pending_count_ == b) recompute_min();
        return;
    }
    if (pending_count_ > 0 && greater(score, pending_[pending_min_].score)) {
        const Record displaced = pending_[pending_min_];
        pending_[pending_min_] = rec;
        recompute_min();
        fold(displaced);
    } else {
        fold(rec);
    }
}

void Aggregator::flush(SoundRequests& requests) {
    // Highest score first, so a request queue that fills up turns away the least important pending
    // records.
    std::stable_sort(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_count_),
                     [](const Record& a, const Record& b) { return greater(a.score, b.score); });
    auto emit = [&](const Record& r) {
        last_emit_[r.event.sound] = now_;
        SoundRequest q;
        q.position = r.event.position;
        q.time = now_;
        q.gain_db = r.event.gain_db;
        q.seed = r.event.seed ? *r.event.seed : event_seed(r.event.position, r.event.sound);
        q.cutoff_hz = r.event.cutoff_hz;
        q.speed = r.event.speed;
        q.sound = r.event.sound;
        q.bank_category = r.event.sound < SOUND_ID_COUNT ? params_[r.event.sound].bank_category : 0;
        q.tier = r.event.tier;
        (void)requests.push(q);  // a full queue counts it in `dropped`
    };
    for (std::size_t i = 0; i < direct_count_; ++i) emit(direct_[i]);
    for (std::size_t i = 0; i < pending_count_; ++i) emit(pending_[i]);
    // Moves these voices from the frame's counts to the window's, so budget() still sees them in
    // later frames.
    emitted_ += direct_count_ + pending_count_;
    direct_count_ = 0;
    pending_count_ = 0;
    pending_min_ = 0;
    // With 20 ms frames, a window opened at 0 gets past this line at 60 ms.
    if (!window_start_ || now_ - *window_start_ < BED_WINDOW_S) return;

    std::array<std::size_t, CELL_SLOTS> order{};
    for (std::size_t i = 0; i < cell_count_; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(cell_count_),
                     [&](std::size_t a, std::size_t b) { return greater(cells_[a].score, cells_[b].score); });
    struct Acc {
        double weight = 0.0, x = 0.0, y = 0.0, z = 0.0;
        std::uint32_t count = 0;
        float score = 0.0F;
    };
    std::array<Acc, BED_SLOTS> acc{};
    auto add = [&](std::size_t slot, const Cell& c) {
        acc[slot].weight += c.weight;
        acc[slot].x += c.sum_x;
        acc[slot].y += c.sum_y;
        acc[slot].z += c.sum_z;
        acc[slot].count += c.count;
        acc[slot].score += c.score;
    };
    auto current = [&](std::size_t s) { return beds_[s].live && now_ - beds_[s].time <= BED_LIVE_S; };
    std::array<bool, CELL_SLOTS> taken{};
    // Cells that continue a current bed are matched before new ones are placed. In a single pass,
    // a louder new cell could take a bed whose own cell comes later in the order.
    for (std::size_t k = 0; k < cell_count_; ++k) {
        const Cell& c = cells_[order[k]];
        for (std::size_t s = 0; s < BED_SLOTS; ++s) {
            if (current(s) && beds_[s].cell == c.cell && beds_[s].bed == c.bed) {
                add(s, c);
                taken[k] = true;
                break;
            }
        }
    }
    for (std::size_t k = 0; k < cell_count_; ++k) {
        if (taken[k]) continue;
        const Cell& c = cells_[order[k]];
        const double w = std::max(c.weight, MIN_WEIGHT);
        const Vec3 centre{static_cast<float>(c.sum_x / w), static_cast<float>(c.sum_y / w), static_cast<float>(c.sum_z / w)};
        const SoundId bed_sound = static_cast<SoundId>(c.bed + 35U);
        // A new cell beyond the bed sound's range is dropped; a cell that continues a bed is not
        // tested.
        if (sq_dist(listener_, centre[0], centre[1], centre[2]) > params_[bed_sound].max_sq) continue;
        auto start_bed = [&](std::size_t s) {
            beds_[s] = BedSlot{true, now_, bed_key(c.bed, c.cell), c.cell, centre, c.bed};
            add(s, c);
        };
        std::size_t fresh = BED_SLOTS;
        for (std::size_t s = 0; s < BED_SLOTS && fresh == BED_SLOTS; ++s) {
            if (!current(s)) fresh = s;
        }
        if (fresh != BED_SLOTS) {
            start_bed(fresh);
            continue;
        }
        // All slots are current, so a new cell replaces the longest-unrefreshed bed that got no
        // events in this window.
        std::size_t oldest = BED_SLOTS;
        for (std::size_t s = 0; s < BED_SLOTS; ++s) {
            if (acc[s].count == 0 && (oldest == BED_SLOTS || beds_[s].time < beds_[oldest].time)) oldest = s;
        }
        if (oldest != BED_SLOTS) {
            start_bed(oldest);
            continue;
        }
        // Each bed has events, so the cell is merged into the nearest one, which keeps its own key
        // and sound.
        std::size_t nearest = 0;
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t s = 0; s < BED_SLOTS; ++s) {
            const double d = sq_dist(beds_[s].centre, centre[0], centre[1], centre[2]);
            if (d < best) {
                best = d;
                nearest = s;
            }
        }
        add(nearest, c);
    }
    // Only beds with events are sent and get a new time; the others expire after BED_LIVE_S.
    for (std::size_t s = 0; s < BED_SLOTS; ++s) {
        const Acc& a = acc[s];
        if (a.count == 0) continue;
        const double w = std::max(a.weight, MIN_WEIGHT);
        BedSlot& b = beds_[s];
        b.live = true;
        b.time = now_;
        b.centre = {static_cast<float>(a.x / w), static_cast<float>(a.y / w), static_cast<float>(a.z / w)};
        SoundRequest q;
        q.position = b.centre;
        q.keyed = Keyed{BED_HOLD_S, b.key};
        q.time = now_;
        q.gain_db = bed_gain_db(a.count);
        q.seed = static_cast<std::uint32_t>(b.key);
        q.cutoff_hz = bed_cutoff_hz(a.count);
        q.sound = static_cast<SoundId>(b.bed + 35U);
        q.bank_category = 0;
        q.tier = 1;
        (void)requests.push(q);
    }
    emitted_ = 0;
    window_start_.reset();
    cell_count_ = 0;
    last_cell_.fill(0);
}

}  // namespace client::sound
