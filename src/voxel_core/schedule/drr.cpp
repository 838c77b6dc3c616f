/*
 * Shares a per-tick work budget between labels by deficit round robin, and makes such labels by
 * clustering column positions. begin_tick opens a tick by refilling the deficits of the labels
 * that have items, try_admit then decides item by item, and update_ages closes the tick by noting
 * which labels went without. Deficits and ages stay in the label table between ticks, and
 * drr_collect_rows and restore carry them out and back in as rows. add_demand has to come after
 * begin_tick, which zeroes the demand.
 */
#include "voxel_core/schedule/drr.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace voxel_core::fluid {

// A label number may mean another group under a new map, so a deficit earned under the old one
// could land on the wrong group. An equal map returns false and leaves the deficits alone; ages
// are kept either way.
bool Drr::sync_labels(std::span<const std::uint32_t> region_labels) {
    if (std::equal(label_map.begin(), label_map.end(), region_labels.begin(), region_labels.end())) {
        return false;
    }
    label_map.assign(region_labels.begin(), region_labels.end());
    for (auto& l : labels) {
        l.deficit = 0;
    }
    return true;
}

// The returned reference holds only until the table next grows, since resize may move the entries.
DrrLabel& Drr::grow_to(std::uint32_t label) {
    if (label >= labels.size()) {
        labels.resize(static_cast<std::size_t>(label) + 1);
    }
    return labels[label];
}

void Drr::reopen_all() {
    for (auto& l : labels) {
        l.eligible = 1;
    }
}

void Drr::add_demand(std::uint32_t label, std::uint64_t cost) {
    DrrLabel& l = grow_to(label);
    l.demand = sat_add(l.demand, cost);
}

void Drr::begin_tick(std::uint64_t tick_budget, std::span<const std::uint32_t> item_labels) {
    for (auto& l : labels) {
        l.active = 0;
    }
    // Several items with one label set the same flag, so active_count below counts distinct
    // labels.
    for (const std::uint32_t label : item_labels) {
        grow_to(label).active = 1;
    }
    ticks = sat_add(ticks, std::uint64_t{1});
    active_count = 0;
    for (const auto& l : labels) {
        active_count += l.active;
    }
    const std::uint64_t refill_units = refill.value_or(tick_budget);
    // A refill of 100 with three active labels gives 33 each, and the remainder is not handed out.
    // The max avoids dividing by zero on a tick without items.
    const std::uint64_t quantum = refill_units / std::max<std::uint64_t>(active_count, 1);
    const std::int64_t cap = clamp_to_i64(refill_units);
    for (auto& l : labels) {
        l.eligible = 1;
        l.served_flag = 0;
        l.blocked = 0;
        l.demand = 0;
        l.served = 0;
        l.served_items = 0;
        // A label without items this tick loses saved credit and debt alike. The cap keeps a label
        // that is passed over for many ticks from saving more than one whole refill.
        l.deficit = l.active != 0 ? std::min(sat_add(l.deficit, clamp_to_i64(quantum)), cap) : 0;
    }
    budget = tick_budget;
    spent = 0;
    started = false;
    extra_used = 0;
}

// A refusal closes the label until reopen_all or the next begin_tick, so in pick_pass its later,
// cheaper items cannot overtake the refused one.
bool Drr::try_admit(std::uint32_t label, std::uint64_t cost, bool deficit_mode) {
    if (!deficit_mode && !started) {
        started = true;
        reopen_all();
    }
    DrrLabel& l = grow_to(label);
    const std::int64_t c = clamp_to_i64(cost);
    bool admit = true;
    // A label's first item may exceed its deficit as long as that is above zero: deficit 10 and
    // cost 25 is admitted and leaves -15, a debt for later refills to pay off. Without this, an
    // item dearer than the refill cap could not pass in deficit mode.
    if (deficit_mode && l.deficit < c && (l.served_flag != 0 || l.deficit <= 0)) {
        admit = false;
    }
    if (admit && l.eligible == 0) {
        admit = false;
    }
    const std::uint64_t s = sat_add(spent, cost);
    // While nothing is spent, an item passes this check whatever it costs, so one dearer than the
    // whole budget is not shut out by it.
    if (admit && spent != 0 && s > budget) {
        admit = false;
    }
    if (!admit) {
        l.eligible = 0;
        return false;
    }
    l.served_flag = 1;
    l.served = sat_add(l.served, cost);
    l.served_items = sat_add(l.served_items, std::uint64_t{1});
    spent = s;
    if (deficit_mode) {
        l.deficit = sat_sub(l.deficit, c);
    }
    return true;
}

void Drr::update_ages() {
    for (auto& l : labels) {
        // Age counts the ticks in a row in which a label had items and got none admitted. A label
        // marked blocked by the extra limit falls back to 0 instead.
        if (l.active != 0 && l.served_flag == 0 && l.blocked == 0) {
            ++l.age;
        } else {
            l.age = 0;
        }
    }
}

// The rows are checked in full before anything is assigned, so a false return leaves the object as
// it was. Success also resets refill and extra_limit, which a caller that uses them has to set
// again.
bool Drr::restore(std::span<const DrrRow> rows, std::uint64_t bound, std::uint32_t age_max) {
    const std::size_t n = rows.size();
    const std::int64_t b = clamp_to_i64(bound);
    std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> slots(n);
    for (const DrrRow& row : rows) {
        // Negative labels compare as huge unsigned values and so are out of range.
        if (static_cast<std::uint64_t>(row.label) >= n) {
            return false;
        }
        const std::int64_t deficit = std::clamp(row.deficit, -b, b);
        const std::int64_t age = std::clamp<std::int64_t>(row.age, 0, age_max);
        auto& slot = slots[static_cast<std::size_t>(row.label)];
        // Rows that share a label must agree after clamping: with equal ages and a bound of 512,
        // deficits 600 and 700 both become 512 and match, while 100 and 200 fail.
        if (!slot) {
            slot = std::pair{deficit, age};
        } else if (*slot != std::pair{deficit, age}) {
            return false;
        }
    }
    *this = Drr{};
    label_map.reserve(n);
    for (const DrrRow& row : rows) {
        label_map.push_back(static_cast<std::uint32_t>(row.label));
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (slots[i]) {
            DrrLabel& l = grow_to(static_cast<std::uint32_t>(i));
            l.deficit = slots[i]->first;
            l.age = static_cast<std::uint32_t>(slots[i]->second);
        }
    }
    return true;
}

std::optional<std::uint64_t> drr_class_bound(std::string_view name) {
    for (const DrrClass& c : DRR_CLASSES) {
        if (name == c.name) {
            return c.bound;
        }
    }
    return std::nullopt;
}

// A label that is not in label_map gets no row, so its deficit and age are not carried over.
std::vector<DrrRow> drr_collect_rows(const Drr& drr) {
    std::vector<DrrRow> rows;
    rows.reserve(drr.label_map.size());
    for (const std::uint32_t label : drr.label_map) {
        rows.push_back({label, drr.deficit_of(label), drr.age_of(label)});
    }
    return rows;
}

namespace {

// Rounds down instead of toward zero, so that cells have equal width on both sides of the origin:
// with g = 3, -1 goes to cell -1 and -4 to cell -2.
std::int32_t cell_of(std::int32_t v, std::int64_t g) {
    std::int64_t q = v / g;
    if (v % g != 0 && v < 0) {
        --q;
    }
    // |v / g| <= |v| for g >= 1, so the quotient fits.
    return static_cast<std::int32_t>(q);
}

std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t v) {
    while (parent[v] != v) {
        // Linking each visited node to its grandparent shortens later walks.
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

// Unsigned subtraction holds the full spread of two i32 values, up to 4294967295, where a signed
// one would overflow.
std::uint32_t abs_diff(std::int32_t a, std::int32_t b) {
    return a > b ? static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b)
                 : static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(a);
}

}  // namespace

std::uint32_t drr_cluster_labels(std::span<const world::ColumnPos> points, std::uint32_t reach, DrrClusterScratch& scratch,
                                 std::vector<std::uint32_t>& out) {
    out.clear();
    if (points.empty()) {
        return 0;
    }
    // Cells are as wide as the joining distance, so two points close enough to join lie at most
    // one cell apart on each axis, and nine cells are enough to search.
    const std::int64_t g = 2 * static_cast<std::int64_t>(reach) + 1;
    auto& cells = scratch.cells;
    auto& parent = scratch.parent;
    cells.clear();
    parent.clear();
    for (std::uint32_t i = 0; i < points.size(); ++i) {
        cells.push_back({cell_of(points[i].x, g), cell_of(points[i].z, g), i});
        parent.push_back(i);
    }
    auto key = [](const DrrClusterScratch::Cell& c) { return std::tuple{c.x, c.z, c.point}; };
    // The binary search below relies on this order by x, then z.
    std::sort(cells.begin(), cells.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    static constexpr std::int32_t OFFSETS[9][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0},
                                                   {0, 1},   {1, -1},  {1, 0},  {1, 1}};
    for (const auto& entry : cells) {
        const world::ColumnPos pa = points[entry.point];
        for (const auto& off : OFFSETS) {
            // Cells at the i32 limits have no neighbour beyond them.
            const std::int64_t nx = static_cast<std::int64_t>(entry.x) + off[0];
            const std::int64_t nz = static_cast<std::int64_t>(entry.z) + off[1];
            if (nx < I32_MIN || nx > I32_MAX || nz < I32_MIN || nz > I32_MAX) {
                continue;
            }
            const auto cx = static_cast<std::int32_t>(nx);
            const auto cz = static_cast<std::int32_t>(nz);
            auto it = std::lower_bound(cells.begin(), cells.end(), std::pair{cx, cz}, [](const auto& c, const auto& k) {
                return std::pair{c.x, c.z} < k;
            });
            for (; it != cells.end() && it->x == cx && it->z == cz; ++it) {
                const std::uint32_t b = it->point;
                // A pair turns up from both of its ends; only the lower index handles it, which
                // also skips the point itself.
                if (b <= entry.point) {
                    continue;
                }
                const world::ColumnPos pb = points[b];
                const std::uint64_t d = std::max(abs_diff(pa.x, pb.x), abs_diff(pa.z, pb.z));
                if (d <= static_cast<std::uint64_t>(g)) {
                    const std::uint32_t ra = find_root(parent, entry.point);
                    const std::uint32_t rb = find_root(parent, b);
                    // The lower index becomes the root, so a root is the lowest point of its
                    // group.
                    parent[std::max(ra, rb)] = std::min(ra, rb);
                }
            }
        }
    }
    std::uint32_t next = 0;
    out.resize(points.size());
    for (std::uint32_t j = 0; j < points.size(); ++j) {
        const std::uint32_t root = find_root(parent, j);
        // A root never comes after j, so out[root] is already filled. With reach 1, points at x =
        // 0, 3 and 7 on one z get labels 0, 0 and 1: a gap of 3 joins, a gap of 4 does not.
        out[j] = root == j ? next++ : out[root];
    }
    return next;
}

}  // namespace voxel_core::fluid
