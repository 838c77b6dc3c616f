#pragma once
// Deficit-round-robin work budget shared fairly between work regions, and the region labels.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "voxel_core/world/column.hpp"

namespace voxel_core::fluid {

inline constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
inline constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::int64_t I32_MIN = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t I32_MAX = std::numeric_limits<std::int32_t>::max();

constexpr std::int64_t sat_add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) {
        return b > 0 ? I64_MAX : I64_MIN;
    }
    return r;
}
constexpr std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) {
        return b < 0 ? I64_MAX : I64_MIN;
    }
    return r;
}
constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? U64_MAX : r;
}
constexpr std::int64_t clamp_to_i64(std::uint64_t v) {
    return v > static_cast<std::uint64_t>(I64_MAX) ? I64_MAX : static_cast<std::int64_t>(v);
}

struct DrrLabel {
    std::int64_t deficit = 0;
    std::uint64_t demand = 0;
    std::uint64_t served = 0;        // cost admitted this tick
    std::uint64_t served_items = 0;  // items admitted this tick
    std::uint32_t age = 0;
    std::uint8_t active = 0;
    std::uint8_t eligible = 0;
    std::uint8_t served_flag = 0;
    std::uint8_t blocked = 0;
};

struct DrrPickOptions {
    bool deficit_mode = false;
    bool age_filter = false;
    std::uint32_t age = 0;
};

// A persisted row: position i is a work-region index; the third value is the label's age.
struct DrrRow {
    std::int64_t label = 0;
    std::int64_t deficit = 0;
    std::int64_t age = 0;
    friend bool operator==(const DrrRow&, const DrrRow&) = default;
};

// What a candidate offers: its region label, its estimated cost and an extra cost (0 for most
// classes; only the fluid chunk steps have an extra budget).
struct DrrEstimate {
    std::uint32_t label = 0;
    std::uint64_t cost = 0;
    std::uint64_t extra = 0;
};

class Drr {
public:
    std::vector<std::uint32_t> label_map;
    std::vector<DrrLabel> labels;
    std::vector<std::uint32_t> age_scratch;
    std::uint64_t budget = 0;
    std::uint64_t spent = 0;
    std::uint64_t active_count = 0;
    std::uint64_t extra_limit = 0;
    std::uint64_t extra_used = 0;
    // Counts begin_tick calls; the served counters are new whenever it moves.
    std::uint64_t ticks = 0;
    bool started = false;
    // When set, each tick's deficit refill and cap use this in place of the tick's budget.
    std::optional<std::uint64_t> refill;

    std::uint64_t stamp() const { return ticks; }

    // Replaces the label map and zeroes every deficit when the region labels changed.
    bool sync_labels(std::span<const std::uint32_t> region_labels);

    void begin_tick(std::uint64_t tick_budget, std::span<const std::uint32_t> item_labels);
    bool try_admit(std::uint32_t label, std::uint64_t cost, bool deficit_mode);
    void update_ages();
    bool restore(std::span<const DrrRow> rows, std::uint64_t bound, std::uint32_t age_max);

    void add_demand(std::uint32_t label, std::uint64_t cost);
    // Reading a label beyond the table gives the all-zero entry.
    std::uint32_t age_of(std::uint32_t label) const { return label < labels.size() ? labels[label].age : 0; }
    std::int64_t deficit_of(std::uint32_t label) const {
        return label < labels.size() ? labels[label].deficit : 0;
    }
    DrrLabel& grow_to(std::uint32_t label);
    void reopen_all();

    // Admission in candidate order. estimate(i) -> DrrEstimate; on_pick(i) -> actual cost.
    template <typename Estimate, typename OnPick>
    void pick_pass(std::size_t n, Estimate&& estimate, OnPick&& on_pick, std::span<std::uint8_t> picked,
                   DrrPickOptions options);
};

template <typename Estimate, typename OnPick>
void Drr::pick_pass(std::size_t n, Estimate&& estimate, OnPick&& on_pick, std::span<std::uint8_t> picked,
                    DrrPickOptions options) {
    for (std::size_t i = 0; i < n && i < picked.size(); ++i) {
        if (picked[i] != 0) {
            continue;
        }
        const DrrEstimate e = estimate(i);
        if (options.age_filter && age_of(e.label) != options.age) {
            continue;
        }
        if (e.label < labels.size() && labels[e.label].eligible == 0) {
            continue;
        }
        if (e.extra > 0 && extra_used > 0 && sat_add(extra_used, e.extra) > extra_limit) {
            grow_to(e.label).blocked = 1;
            continue;
        }
        if (!try_admit(e.label, e.cost, options.deficit_mode)) {
            continue;
        }
        extra_used = sat_add(extra_used, e.extra);
        picked[i] = 1;
        const std::uint64_t actual = on_pick(i);
        const std::uint64_t refund = e.cost > actual ? e.cost - actual : 0;
        spent = refund > spent ? 0 : spent - refund;
        if (options.deficit_mode) {
            DrrLabel& l = labels[e.label];
            l.deficit = sat_add(l.deficit, clamp_to_i64(refund));
        }
    }
}

// One tick of a class with a candidate list: begin, book demand, deficit passes by age
// (largest first), one fill pass, ages. labels[i] is candidate i's label.
template <typename Estimate, typename OnPick>
void drr_round(Drr& drr, std::uint64_t budget, std::span<const std::uint32_t> candidate_labels,
               Estimate&& estimate, OnPick&& on_pick, std::span<std::uint8_t> picked) {
    drr.begin_tick(budget, candidate_labels);
    const std::size_t n = candidate_labels.size();
    for (std::size_t i = 0; i < n; ++i) {
        const DrrEstimate e = estimate(i);
        drr.add_demand(e.label, e.cost);
    }
    auto& ages = drr.age_scratch;
    ages.clear();
    for (const auto& l : drr.labels) {
        if (l.active != 0) {
            ages.push_back(l.age);
        }
    }
    std::sort(ages.begin(), ages.end(), [](std::uint32_t a, std::uint32_t b) { return a > b; });
    ages.erase(std::unique(ages.begin(), ages.end()), ages.end());
    if (ages.empty()) {
        drr.pick_pass(n, estimate, on_pick, picked, DrrPickOptions{true, false, 0});
    }
    for (std::size_t k = 0; k < ages.size(); ++k) {
        drr.pick_pass(n, estimate, on_pick, picked, DrrPickOptions{true, true, ages[k]});
    }
    drr.started = true;
    drr.reopen_all();
    drr.pick_pass(n, estimate, on_pick, picked, DrrPickOptions{false, false, 0});
    drr.update_ages();
}

// The persisted classes and their deficit bounds.
struct DrrClass {
    const char* name;
    std::uint64_t bound;
};
inline constexpr DrrClass DRR_CLASSES[] = {
    {"schedule", 4096}, {"fire", 512}, {"blast", 65536}, {"structural", 16384}, {"admission", 1750},
};
inline constexpr std::uint32_t DRR_AGE_MAX = 1048576;

// The class's bound by name; none for a class that is not persisted.
std::optional<std::uint64_t> drr_class_bound(std::string_view name);

// One row per work-region index: its label and that label's deficit and age.
std::vector<DrrRow> drr_collect_rows(const Drr& drr);

struct DrrClusterScratch {
    struct Cell {
        std::int32_t x = 0;
        std::int32_t z = 0;
        std::uint32_t point = 0;
    };
    std::vector<Cell> cells;
    std::vector<std::uint32_t> parent;
};

// Anchors within Chebyshev distance 2r + 1 of each other, directly or by a chain, share a
// label; labels are dense and numbered by each group's lowest point index.
std::uint32_t drr_cluster_labels(std::span<const world::ColumnPos> points, std::uint32_t reach, DrrClusterScratch& scratch,
                                 std::vector<std::uint32_t>& out);

}  // namespace voxel_core::fluid
