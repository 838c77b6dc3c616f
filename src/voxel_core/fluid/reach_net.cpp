/*
 * Moves water along a network of river reaches, one record per piece, kept in key order. Each step
 * relinks records after changes, sends every awake record's outflow to its outlet, balances
 * volumes and stages, and spills what exceeds capacity. Records that stay unchanged long enough
 * fall asleep: their steady flows are summed into resting totals and booked in bulk until
 * something wakes them. Indices go stale on insertion or removal, so the dirty flag makes the next
 * refresh restore links and totals before water is routed. Every flow goes through the ledger, and
 * the draw functions at the end share a reach's limit among its requesters.
 */
#include "voxel_core/fluid/reach_net.hpp"

#include <algorithm>
#include <tuple>

#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/schedule/drr.hpp"

namespace voxel_core::fluid {

namespace {

// Outlet walks continue through a piece in this state; a state of 3 or more ends them as paused,
// and lower ones as a tail.
constexpr std::uint8_t STATE_PASSTHROUGH = 2;
constexpr std::uint8_t STATE_PAUSED = 3;

std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // Overflow lands on the limit with the sign of the true product.
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? I64_MIN : I64_MAX;
    return r;
}

LedgerField terminal_field(OutletKind kind) {
    switch (kind) {
        case OutletKind::Tail: return L_TAIL;
        case OutletKind::Sea: return L_SEA;
        case OutletKind::Lake: return L_LAKE;
        default: return L_PAUSED_OUT;
    }
}

// The piece below `key` by the generator's rule: (tag, piece) with tag 0 a piece, 1 sea, 2 lake.
std::pair<std::uint32_t, ReachId> next_below(const ReachContext& ctx, const ReachId& key) {
    const auto down = worldgen::reach_downstream(ctx.seed, ctx.kind, key);
    // A piece without any downstream answer is treated as running into the sea.
    if (!down) return {1, {}};
    switch (down->kind) {
        case worldgen::ReachOutflow::Kind::Next: return {0, down->next};
        case worldgen::ReachOutflow::Kind::Sea: return {1, {}};
        default: return {2, {}};
    }
}

}  // namespace

void Ledger::add(LedgerField f, std::int64_t amount) { v[f] = sat_add(v[f], amount); }

std::uint8_t ReachRecord::last_k() const {
    // The stage handed out is k - 1, so this bound keeps it within 126 and the narrowing exact.
    fluid_check(k < 128, "K < 127");
    return static_cast<std::uint8_t>(k - 1);
}

ReachRecord reach_record_from(const worldgen::NewReachRecord& generated, std::int64_t mass) {
    ReachRecord r;
    // The mass waits as pending because the record has no stage table yet; install_table turns it
    // into volume.
    r.pending_mass = mass;
    r.base = generated.own_flow;
    r.draw_limit = generated.own_flow;
    r.flow = generated.own_flow;
    // Flow and outflow both start at the base discharge, so the reach below sees a steady inflow
    // from the first tick.
    r.out = generated.own_flow;
    r.runoff = generated.head_inflow;
    for (const auto& in : generated.inflows) r.upstream_points.push_back({in.id, in.flow});
    switch (generated.outflow.kind) {
        case worldgen::ReachOutflow::Kind::Next:
            r.step_tag = 0;
            r.step = generated.outflow.next;
            break;
        case worldgen::ReachOutflow::Kind::Sea: r.step_tag = 1; break;
        default: r.step_tag = 2; break;
    }
    return r;
}

std::int64_t reach_base_discharge(const ReachContext& ctx, const ReachId& key) {
    return worldgen::reach_flow(ctx.seed, ctx.kind, key);
}

ReachRecord reach_record_generated(const ReachContext& ctx, const ReachNet& net, const ReachId& key, std::int64_t mass) {
    worldgen::NewReachRecord g;
    const auto over = net.base_overrides.find(key);
    // An override replaces only this piece's own flow; the upstream points keep the generator's
    // figures.
    g.own_flow = over != net.base_overrides.end() ? over->second : reach_base_discharge(ctx, key);
    for (const auto& up : worldgen::reach_upstream(ctx.seed, ctx.kind, key)) g.inflows.push_back({up, reach_base_discharge(ctx, up)});
    g.outflow = worldgen::reach_downstream(ctx.seed, ctx.kind, key).value_or(worldgen::ReachOutflow{});
    g.head_inflow = worldgen::reach_head_inflow(ctx.seed, ctx.kind, key);
    return reach_record_from(g, mass);
}

// Binary search, which relies on keys staying sorted and parallel to records.
std::optional<std::uint32_t> ReachNet::index_of(const ReachId& key) const {
    const auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it == keys.end() || *it != key) return std::nullopt;
    return static_cast<std::uint32_t>(it - keys.begin());
}

ReachRecord* ReachNet::find(const ReachId& key) {
    const auto i = index_of(key);
    return i ? &records[*i] : nullptr;
}

const ReachRecord* ReachNet::find(const ReachId& key) const {
    const auto i = index_of(key);
    return i ? &records[*i] : nullptr;
}

// Later records move up by one, so stored indices and pointers from find are stale afterwards. The
// dirty flag makes refresh repair the links, and the changed entry makes it look at the neighbours
// too.
std::uint32_t ReachNet::insert(const ReachId& key, ReachRecord record) {
    const auto it = std::lower_bound(keys.begin(), keys.end(), key);
    fluid_check(it == keys.end() || *it != key, "a new record");
    const auto at = it - keys.begin();
    keys.insert(it, key);
    records.insert(records.begin() + at, std::move(record));
    records_max = std::max<std::uint64_t>(records_max, records.size());
    dirty = true;
    changed.push_back(key);
    return static_cast<std::uint32_t>(at);
}

// Water still in the record goes with it and is not booked here, so a caller that wants
// ledger_error to hold must book it.
void ReachNet::remove_at(std::uint32_t index) {
    fluid_check(index < records.size(), "a reach index");
    const ReachId key = keys[index];
    keys.erase(keys.begin() + index);
    records.erase(records.begin() + index);
    // The work lists hold indices: the removed one leaves them, the later ones move down.
    for (std::vector<std::uint32_t>* list : {&queue, &due}) {
        std::erase(*list, index);
        for (std::uint32_t& i : *list) i -= i > index ? 1 : 0;
    }
    dirty = true;
    changed.push_back(key);
}

// Adds (sign 1) or takes back (sign -1) the flows a sleeping record repeats each tick. Both calls
// have to see the same field values, or a remainder stays in the totals for good.
void ReachNet::resting_contribution(std::uint32_t index, std::int64_t sign) {
    const ReachRecord& r = records[index];
    const auto put = [&](std::size_t f, std::int64_t amount) { resting[f] = sat_add(resting[f], sat_mul(sign, amount)); };
    put(L_HEAD, r.head_now);
    if (r.runoff >= 0) {
        put(L_RUNOFF, r.runoff);
    } else {
        // Seepage is counted as what was really taken, which can be less than the runoff asks for
        // when the reach is nearly dry.
        put(L_SEEP, r.seep_taken);
    }
    if (r.paused_upstream) put(L_PAUSED_IN, std::min(r.base, r.delivered_avg));
    if (r.outlet_kind == OutletKind::Reach) {
        if (r.downstream < records.size()) {
            ReachRecord& d = records[r.downstream];
            // Outflow into another reach is no ledger entry; it becomes standing inflow of that
            // record.
            d.resting_inflow = sat_add(d.resting_inflow, sat_mul(sign, r.out));
        }
    } else {
        put(terminal_field(r.outlet_kind), r.out);
    }
}

// Wakes a record; one already awake is left alone, so it is not queued twice. Callers must do this
// before changing outflow, outlet or head, because the old values are what gets subtracted from
// the totals.
void ReachNet::enqueue(std::uint32_t index) {
    fluid_check(index < records.size(), "a reach index");
    ReachRecord& r = records[index];
    if (!r.asleep) return;
    r.asleep = false;
    queue.push_back(index);
    // While indices are stale the totals are left alone; rebuild_totals computes them afresh.
    if (!dirty) resting_contribution(index, -1);
}

// Unlike enqueue this has no dirty check, so it needs valid indices; the step calls it after
// refresh.
void ReachNet::rest(std::uint32_t index) {
    fluid_check(index < records.size(), "a reach index");
    records[index].asleep = true;
    resting_contribution(index, 1);
}

bool ReachNet::credit(const ReachId& key, std::int64_t amount) {
    const auto i = index_of(key);
    if (!i) return false;
    enqueue(*i);
    ReachRecord& r = records[*i];
    // A record without its table has no volume yet, so the water joins the pending mass that
    // becomes volume later.
    if (r.ready) {
        r.volume = sat_add(r.volume, amount);
    } else {
        r.pending_mass = sat_add(r.pending_mass, amount);
    }
    r.quiet_ticks = 0;
    ledger.add(L_CREATED, amount);
    return true;
}

bool ReachNet::deliver(const ReachId& key, std::int64_t amount) {
    const auto i = index_of(key);
    if (!i) return false;
    enqueue(*i);
    ReachRecord& r = records[*i];
    // The amount only enters the volume in balance, which also books it. The outside change flag
    // keeps the record from counting the tick as quiet.
    r.delivered = sat_add(r.delivered, amount);
    r.delivered_flag = true;
    r.outside_change = true;
    return true;
}

std::int64_t ReachNet::draw(const ReachId& key, std::int64_t amount) {
    const auto i = index_of(key);
    if (!i) return 0;
    enqueue(*i);
    ReachRecord& r = records[*i];
    // With a limit of 100 and 70 already drawn, a request for 50 gets 30. Once the limit is used
    // up, or for a negative request, the answer is 0.
    const std::int64_t takes = std::max<std::int64_t>(std::min(sat_sub(r.draw_limit, r.drawn), amount), 0);
    r.drawn = sat_add(r.drawn, takes);
    r.outside_change = true;
    return takes;
}

bool ReachNet::set_diverted(const ReachId& key, std::uint64_t tick, std::int64_t amount) {
    const auto i = index_of(key);
    if (!i) return false;
    enqueue(*i);
    ReachRecord& r = records[*i];
    // Route treats the reach as flowing for 16 ticks from now; the maximum keeps an earlier,
    // longer period from being cut short.
    r.awake_until = std::max(r.awake_until, sat_add(tick, std::uint64_t{16}));
    r.diverted = amount;
    r.outside_change = true;
    return true;
}

bool ReachNet::install_table(const ReachId& key, std::vector<std::int64_t> stage_table, std::vector<ReachColumn> columns) {
    const auto i = index_of(key);
    if (!i) return false;
    enqueue(*i);
    ReachRecord& r = records[*i];
    r.stage_table = std::move(stage_table);
    r.columns = std::move(columns);
    r.quiet_ticks = 0;
    // Only the first table fills the reach, to the volume at index 1 or, failing that, its base
    // discharge. Later tables replace the levels and leave the volume as it is. Just the natural
    // fill is booked as created here, not the pending mass.
    if (!r.ready) {
        r.ready = true;
        const std::int64_t natural = r.stage_table.size() >= 2 && r.stage_table[1] > 0 ? r.stage_table[1] : r.base;
        r.volume = sat_add(r.pending_mass, natural);
        ledger.add(L_CREATED, natural);
    }
    return true;
}

// Adds or removes one column's share of the stage table. Entry j stands for a surface at top + 1 -
// j, so with top 10 and bottom 8 entries 0 to 3 change by 4342, 4260, 4178 and 4096, and entry 4
// lies below the bottom and is skipped. The record must already list the column.
bool ReachNet::edit_column(const ReachId& key, std::int32_t x, std::int32_t z, std::int32_t top, std::int32_t bottom,
                           bool add) {
    const auto i = index_of(key);
    if (!i) return false;
    const std::int64_t span = static_cast<std::int64_t>(top) - bottom;
    // At this limit the largest cell mass is 4096 + 82 * 121 = 14018, which fits 16 bits, and the
    // table grows to 123 entries, under the bound of 128 on k.
    if (span > 120) return false;
    ReachRecord& r = records[*i];
    const auto col = std::find_if(r.columns.begin(), r.columns.end(), [&](const ReachColumn& c) { return c.x == x && c.z == z; });
    if (col == r.columns.end()) return false;
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(span, -3) + 3);
    if (col->profile.size() < n) col->profile.resize(n, 0);
    if (r.stage_table.size() < n) r.stage_table.resize(n, 0);
    for (std::size_t j = 0; j < col->profile.size(); ++j) {
        const std::int64_t s = static_cast<std::int64_t>(top) + 1 - static_cast<std::int64_t>(j);
        if (s < bottom) continue;
        const auto amount = static_cast<std::int64_t>(static_cast<std::uint16_t>(4096 + 82 * (s - bottom)));
        const std::int64_t signed_amount = add ? amount : -amount;
        col->profile[j] = sat_add(col->profile[j], signed_amount);
        // The profile can be longer than the stage table, so the table is checked separately.
        if (j < r.stage_table.size()) r.stage_table[j] = sat_add(r.stage_table[j], signed_amount);
    }
    r.quiet_ticks = 0;
    enqueue(*i);
    return true;
}

// Recomputes all that depends on indices once the records have moved, instead of patching it.
void ReachNet::rebuild_totals() {
    const std::size_t n = records.size();
    due.reserve(n);
    queue.reserve(n);
    touched_resting.reserve(n);
    quiet.reserve(n);
    overflow.reserve(overflow.size() + n);
    tail_out.reserve(tail_out.size() + n);
    stage_changes.reserve(stage_changes.size() + n);
    resting.fill(0);
    // All inflows are cleared before any contribution is added, since a record can feed one at a
    // lower or a higher index.
    for (ReachRecord& r : records) r.resting_inflow = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (records[i].asleep) resting_contribution(i, 1);
    }
    due.clear();
    // Going through the indices in order leaves the due list sorted and free of repeats, as
    // merge_queue needs. It holds every awake record, so the queue can be dropped.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!records[i].asleep) due.push_back(i);
    }
    queue.clear();
}

// Both branches leave the due list sorted and unique. A few entries are inserted one by one; from
// 17 on, appending and sorting once replaces the repeated shifting.
void ReachNet::merge_queue() {
    if (queue.size() <= 16) {
        for (const std::uint32_t i : queue) {
            if (records[i].asleep) continue;
            const auto it = std::lower_bound(due.begin(), due.end(), i);
            if (it == due.end() || *it != i) due.insert(it, i);
        }
    } else {
        std::erase_if(queue, [&](std::uint32_t i) { return records[i].asleep; });
        due.insert(due.end(), queue.begin(), queue.end());
        std::sort(due.begin(), due.end());
        due.erase(std::unique(due.begin(), due.end()), due.end());
    }
    queue.clear();
}

std::int64_t ReachNet::base_of(const ReachContext& ctx, const ReachId& key) const {
    const auto it = base_overrides.find(key);
    return it != base_overrides.end() ? it->second : reach_base_discharge(ctx, key);
}

std::uint8_t ReachNet::state_of(const ReachId& key) const {
    const auto it = piece_states.find(key);
    return it == piece_states.end() ? 0 : it->second;
}

// Brings links, natural inflows and work lists up to date before routing. It gathers the records
// that may be affected, works out their outlet and upstream situation again, wakes those where
// something differs and then merges or rebuilds the lists.
void ReachNet::refresh(const ReachContext& ctx) {
    if (!dirty && !wake_passthrough && changed.empty()) {
        merge_queue();
        return;
    }
    // The scratch vectors are borrowed and handed back at the end, so their capacity carries over
    // from call to call.
    std::vector<std::uint64_t> relink = std::move(scratch_relink);
    std::vector<std::uint64_t> wake = std::move(scratch_wake);
    relink.clear();
    wake.clear();

    if (dirty) {
        for (std::uint32_t i = 0; i < records.size(); ++i) {
            ReachRecord& r = records[i];
            if (r.outlet_kind != OutletKind::Reach) continue;
            // Links whose key still exists only need the new index; a lost outlet needs the full
            // walk below.
            if (const auto d = index_of(r.outlet)) {
                r.downstream = *d;
            } else {
                relink.push_back(i);
            }
        }
    }
    std::vector<ReachId> stack;
    for (const ReachId& key : changed) {
        const auto own = index_of(key);
        if (own) {
            // The base is read again, so an override set for this key takes effect here.
            records[*own].base = base_of(ctx, key);
            relink.push_back(*own);
        }
        const auto [tag, below] = next_below(ctx, key);
        if (tag == 0) {
            // The piece below counts this one as either a record or natural head inflow, and that
            // may just have flipped.
            if (const auto b = index_of(below)) relink.push_back(*b);
        }
        stack = worldgen::reach_upstream(ctx.seed, ctx.kind, key);
        // Searches upstream through passthrough pieces for records whose outlet walk can end at
        // the changed piece. The limit ends the search even if the pieces form a loop.
        for (std::uint32_t pops = 0; !stack.empty() && pops < REACH_WALK_LIMIT; ++pops) {
            const ReachId piece = stack.back();
            stack.pop_back();
            if (const auto up = index_of(piece)) {
                relink.push_back(*up);
            } else if (state_of(piece) == STATE_PASSTHROUGH) {
                for (const ReachId& u : worldgen::reach_upstream(ctx.seed, ctx.kind, piece)) stack.push_back(u);
            }
        }
        if (own) wake.push_back(*own);
    }
    changed.clear();
    if (wake_passthrough) {
        for (std::uint32_t i = 0; i < records.size(); ++i) {
            if (records[i].next_passthrough) wake.push_back(i);
        }
    }
    std::sort(relink.begin(), relink.end());
    relink.erase(std::unique(relink.begin(), relink.end()), relink.end());

    // Walks down from the record's own step until something takes the water: a record, the sea, a
    // lake, a paused piece or a tail.
    for (const std::uint64_t idx : relink) {
        const auto i = static_cast<std::uint32_t>(idx);
        ReachRecord& r = records[i];
        OutletKind kind = OutletKind::Sea;
        ReachId outlet{};
        bool passthrough = false;
        std::uint32_t tag = r.step_tag;
        ReachId piece = r.step;
        bool ended = false;
        for (std::uint32_t steps = 0; steps < REACH_WALK_LIMIT && !ended; ++steps) {
            if (tag != 0) {
                kind = tag == 1 ? OutletKind::Sea : OutletKind::Lake;
                ended = true;
                break;
            }
            if (index_of(piece)) {
                kind = OutletKind::Reach;
                outlet = piece;
                ended = true;
                break;
            }
            const std::uint8_t state = state_of(piece);
            if (state == STATE_PASSTHROUGH) {
                // Only the piece directly below sets the flag; passthrough pieces further down
                // just lengthen the walk.
                if (steps == 0) passthrough = true;
                std::tie(tag, piece) = next_below(ctx, piece);
                continue;
            }
            kind = state >= STATE_PAUSED ? OutletKind::Paused : OutletKind::Tail;
            outlet = piece;
            ended = true;
        }
        // A walk that runs out of steps is given to the sea, so each record ends up with some
        // outlet.
        if (!ended) kind = OutletKind::Sea;

        std::int64_t head = 0;
        std::int64_t reach_natural = 0;
        std::uint32_t mask = 0;
        bool paused_up = false;
        bool plain_up = true;
        for (std::size_t p = 0; p < r.upstream_points.size(); ++p) {
            const UpstreamPoint& u = r.upstream_points[p];
            // Water from an upstream record arrives by routing, so its natural flow is only noted
            // here; adding it to the head would count it twice.
            if (index_of(u.key)) {
                reach_natural = sat_add(reach_natural, u.natural);
                continue;
            }
            const std::uint8_t state = state_of(u.key);
            if (state == STATE_PASSTHROUGH) {
                plain_up = false;
            } else if (state >= STATE_PAUSED) {
                paused_up = true;
                plain_up = false;
            } else {
                head = sat_add(head, u.natural);
                // The mask remembers which points are part of the head, so balance can subtract
                // forced amounts from just those. It has room for the first 32.
                if (p < 32) mask |= 1u << p;
            }
        }
        const std::uint32_t downstream = kind == OutletKind::Reach ? *index_of(outlet) : NO_REACH;
        const bool keyed = kind == OutletKind::Reach || kind == OutletKind::Tail;
        const bool old_keyed = r.outlet_kind == OutletKind::Reach || r.outlet_kind == OutletKind::Tail;
        // The outlet key is compared only if the old or new kind is a reach or a tail, so a
        // differing key under another kind wakes nobody.
        const bool is_changed = kind != r.outlet_kind || ((keyed || old_keyed) && outlet != r.outlet) ||
                                passthrough != r.next_passthrough || head != r.head ||
                                reach_natural != r.reach_inflow_natural || paused_up != r.paused_upstream ||
                                plain_up != r.plain_upstream || mask != r.natural_mask;
        const OutletKind old_kind = r.outlet_kind;
        const ReachId old_outlet = r.outlet;
        // Must come before the fields are overwritten: waking takes the old outlet, head and
        // outflow back out of the resting totals.
        if (is_changed) enqueue(i);
        ReachRecord& s = records[i];
        s.outlet_kind = kind;
        s.outlet = outlet;
        s.next_passthrough = passthrough;
        s.head = head;
        s.reach_inflow_natural = reach_natural;
        s.paused_upstream = paused_up;
        s.plain_upstream = plain_up;
        s.natural_mask = mask;
        // Written even when nothing else differs, because the same outlet may now sit at another
        // index.
        s.downstream = downstream;
        if (is_changed) {
            // Both the reach that loses this inflow and the one that gains it have to be balanced
            // again.
            if (old_kind == OutletKind::Reach) {
                if (const auto o = index_of(old_outlet)) wake.push_back(*o);
            }
            if (kind == OutletKind::Reach) wake.push_back(downstream);
        }
    }
    for (const std::uint64_t i : wake) enqueue(static_cast<std::uint32_t>(i));
    if (dirty) {
        rebuild_totals();
    } else {
        merge_queue();
    }
    dirty = false;
    wake_passthrough = false;
    relink.clear();
    wake.clear();
    scratch_relink = std::move(relink);
    scratch_wake = std::move(wake);
}

void ReachNet::pass_on(const ReachRecord& r, std::int64_t out) {
    if (r.outlet_kind == OutletKind::Tail) {
        // A tail is booked at the base discharge and only the deviation is sent on: with a base of
        // 100 and an outflow of 80 the ledger gets 100 and the tail list -20.
        ledger.add(L_TAIL, r.base);
        if (out != r.base) tail_out.push_back({r.outlet, sat_sub(out, r.base)});
        return;
    }
    ledger.add(terminal_field(r.outlet_kind), out);
}

// Sets the outflow of each awake record and hands it to the outlet. Records woken on the way go to
// the queue, not to the due list being walked, so the loop stays valid.
void ReachNet::route(std::uint64_t tick) {
    for (const std::uint32_t i : due) {
        ReachRecord& r = records[i];
        r.flowing = tick < r.awake_until || r.next_passthrough;
        std::int64_t out = 0;
        if (r.flowing) {
            if (r.diverted && r.base > 0) {
                // The undiverted part of the base scales the flow: base 100, diverted 25 and flow
                // 80 give 60. A flowing reach with no diversion passes nothing on here.
                out = sat_mul(r.base - std::clamp<std::int64_t>(*r.diverted, 0, r.base), r.flow) / r.base;
            }
        } else {
            out = std::max<std::int64_t>(sat_sub(r.flow, r.drawn), 0);
        }
        const std::int64_t old_out = r.out;
        r.out_changed = out != old_out;
        r.out = out;
        if (r.outlet_kind != OutletKind::Reach) {
            pass_on(r, out);
            continue;
        }
        fluid_check(r.downstream < records.size(), "a reach index");
        const std::uint32_t di = r.downstream;
        records[di].routed_inflow = sat_add(records[di].routed_inflow, out);
        if (!records[di].asleep) continue;
        // The sleeping reach has settled to exactly this inflow and may sleep on. It is noted so
        // that the step can clear the routed amount it will not consume.
        if (out == old_out) {
            touched_resting.push_back(di);
            continue;
        }
        // Waking removed this reach's outflow from the resting totals, and the loop does not visit
        // it this tick. Its old outflow is therefore passed on by hand, or its outlet would miss
        // one tick of water.
        enqueue(di);
        const ReachRecord& d = records[di];
        if (d.outlet_kind == OutletKind::Reach) {
            fluid_check(d.downstream < records.size(), "a reach index");
            ReachRecord& dd = records[d.downstream];
            dd.routed_inflow = sat_add(dd.routed_inflow, d.out);
            if (dd.asleep) touched_resting.push_back(d.downstream);
        } else {
            pass_on(d, d.out);
        }
    }
}

// Limits the volume to the fullest stage plus half the step below it: with entries 12534 and 8274
// the cap is 14664, so 15000 leaves 336 to spill. The excess is added to the outflow and listed
// for spill_overflow. Tables without a positive second entry set no cap.
bool ReachNet::apply_capacity(std::uint32_t index, std::int64_t& v) {
    ReachRecord& r = records[index];
    const auto& t = r.stage_table;
    if (t.size() < 2 || t[1] <= 0) return false;
    const std::int64_t cap = sat_add(t[0], sat_sub(t[0], t[1]) >> 1);
    if (v <= cap) return false;
    const std::int64_t excess = sat_sub(v, cap);
    r.out = sat_add(r.out, excess);
    ledger.add(L_HELD_CLAMPED, excess);
    overflow.push_back({index, excess});
    v = cap;
    return true;
}

// Books one tick of an awake record: sums its inputs, updates volume and stage, and counts how
// long nothing has changed.
void ReachNet::balance(std::uint32_t index) {
    fluid_check(index < records.size(), "a reach index");
    ReachRecord& r = records[index];
    const std::int64_t paused = r.paused_upstream ? std::min(r.base, r.delivered_avg) : 0;
    r.inflow = sat_add(r.resting_inflow, r.routed_inflow);
    std::int64_t head_now = r.head;
    const std::size_t points = std::min<std::size_t>(r.upstream_points.size(), 32);
    for (std::size_t p = 0; p < points && !forced.empty(); ++p) {
        if (((r.natural_mask >> p) & 1u) == 0) continue;
        const UpstreamPoint& u = r.upstream_points[p];
        const auto it = std::lower_bound(forced.begin(), forced.end(), u.key,
                                         [](const auto& e, const ReachId& k) { return e.first < k; });
        if (it == forced.end() || it->first != u.key) continue;
        fluid_check(u.natural >= 0, "a natural discharge is never negative");
        // Water forced at a natural point replaces part of its natural share, never more than that
        // share. The search relies on the forced list being sorted by key.
        head_now = sat_sub(head_now, std::clamp<std::int64_t>(it->second, 0, u.natural));
    }
    r.head_now = head_now;
    // Cleared once it is in the inflow, so the next tick starts from zero.
    r.routed_inflow = 0;
    ledger.add(L_HEAD, head_now);
    ledger.add(L_PAUSED_IN, paused);
    ledger.add(L_DELIVERED, r.delivered);
    ledger.add(L_DRAWN, r.drawn);
    const std::int64_t m = sat_add(sat_add(r.inflow, paused), sat_add(head_now, r.delivered));
    // A running average that closes a sixteenth of the gap each time: from 0, a delivery of 160
    // raises it to 10. It stands in for the inflow from paused pieces.
    if (r.delivered_flag) r.delivered_avg = sat_add(r.delivered_avg, sat_sub(r.delivered, r.delivered_avg) >> 4);
    if (!r.ready) {
        // Before the table arrives the full runoff applies, even a negative one, and the pending
        // mass may drop below zero.
        r.pending_mass = sat_sub(sat_sub(sat_add(sat_add(r.pending_mass, m), r.runoff), r.drawn), r.out);
        if (r.runoff >= 0) {
            ledger.add(L_RUNOFF, r.runoff);
        } else {
            ledger.add(L_SEEP, -r.runoff);
        }
        r.last_input = m;
        r.quiet_ticks = 0;
        return;
    }
    std::int64_t v = sat_sub(sat_sub(sat_add(r.volume, m), r.drawn), r.out);
    std::int64_t seep = 0;
    if (r.runoff >= 0) {
        v = sat_add(v, r.runoff);
        ledger.add(L_RUNOFF, r.runoff);
    } else {
        // Seepage takes no more than is there: a runoff of -30 on a volume of 10 takes 10 and
        // leaves 0.
        seep = std::min(-r.runoff, std::max<std::int64_t>(v, 0));
        v -= seep;
        ledger.add(L_SEEP, seep);
    }
    const bool clamped = apply_capacity(index, v);
    ReachRecord& s = records[index];
    const auto& t = s.stage_table;
    const std::uint64_t n = t.size();
    std::uint64_t k = s.k;
    // With 12534 at k and 8274 at k + 1, the stage falls below 12534 - 2 * 532 = 11470 and climbs
    // back only at 12534 - 532 = 12002; the gap prevents flicker. Requiring k of at least 2 to
    // climb means a step up ends at 1 or deeper.
    if (n >= 1 && k < n - 1 && v < sat_sub(t[k], 2 * (sat_sub(t[k], t[k + 1]) >> 3))) {
        k = k + 1;
    } else if (k >= 2 && n >= 1 && k <= n - 1 && v >= sat_sub(t[k - 1], sat_sub(t[k - 1], t[k]) >> 3)) {
        k = k - 1;
    }
    const bool moved = k != s.k;
    if (moved) {
        fluid_check(k < 128, "K < 127");
        stage_changes.push_back({keys[index], static_cast<std::uint8_t>(k - 1)});
    }
    // A tick is quiet only if no flow, volume or stage changed and nothing outside acted on the
    // reach. After 256 such ticks in a row it is offered for sleep.
    const bool still = !s.flowing && !s.outside_change && !clamped && !s.out_changed && v == s.volume &&
                       m == s.last_input && !moved;
    if (still) {
        if (s.quiet_ticks < 4294967295u) ++s.quiet_ticks;
        s.volume = v;
        s.last_input = m;
        s.seep_taken = seep;
        if (s.quiet_ticks >= 256) quiet.push_back(index);
    } else {
        s.quiet_ticks = 0;
        s.volume = v;
        s.k = k;
        s.last_input = m;
        s.seep_taken = seep;
    }
}

void ReachNet::spill_overflow() {
    // Each entry can clamp at most every record once before the water reaches an end; a longer
    // walk means the outlets form a cycle.
    const std::size_t limit = overflow.size() * (records.size() + 1);
    for (std::size_t e = 0; e < overflow.size(); ++e) {
        fluid_check(e < limit, "spill walk < records");
        // Copied, not referenced, because apply_capacity may append to this list and move its
        // storage.
        const auto [i, amount] = overflow[e];
        const ReachRecord& r = records[i];
        switch (r.outlet_kind) {
            case OutletKind::Reach: {
                fluid_check(r.downstream < records.size(), "a reach index");
                const std::uint32_t di = r.downstream;
                // Woken before its fields change; balancing is over for this tick, so it takes its
                // next turn in the following step.
                enqueue(di);
                ReachRecord& d = records[di];
                d.quiet_ticks = 0;
                if (!d.ready) {
                    d.pending_mass = sat_add(d.pending_mass, amount);
                } else {
                    std::int64_t v = sat_add(d.volume, amount);
                    // If this fills the next reach too, a new entry is appended and the loop
                    // carries the excess on downstream.
                    apply_capacity(di, v);
                    records[di].volume = v;
                }
                break;
            }
            // Sent whole, since pass_on has already booked the tail's base for this tick.
            case OutletKind::Tail: tail_out.push_back({r.outlet, amount}); break;
            default: ledger.add(terminal_field(r.outlet_kind), amount); break;
        }
    }
    overflow.clear();
}

// Walks the old and new lists side by side, so the new one must be sorted by key as well. A
// missing key counts as 0: going from A 5, B 0 to A 7 reports only A.
std::size_t ReachNet::take_forced(std::span<const std::pair<ReachId, std::int64_t>> next) {
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < forced.size() || b < next.size()) {
        if (b == next.size() || (a < forced.size() && forced[a].first < next[b].first)) {
            if (forced[a].second != 0) forced_changed.push_back(forced[a].first);
            ++a;
        } else if (a == forced.size() || next[b].first < forced[a].first) {
            if (next[b].second != 0) forced_changed.push_back(next[b].first);
            ++b;
        } else {
            if (forced[a].second != next[b].second) forced_changed.push_back(next[b].first);
            ++a;
            ++b;
        }
    }
    forced.assign(next.begin(), next.end());
    return forced.size();
}

// Books a tick for all sleepers at once. The totals are indexed by ledger field, so the fields a
// sleeping record writes have to be the first ones in that enum.
void ReachNet::book_resting() {
    for (std::size_t f = 0; f < RESTING_FIELDS; ++f) ledger.add(static_cast<LedgerField>(f), resting[f]);
}

std::int64_t ReachNet::water_held() const {
    std::int64_t sum = 0;
    for (const ReachRecord& r : records) sum = sat_add(sum, r.held());
    return sum;
}

// Water that left plus water still held, minus water that came in. The clamped amount is left out
// because it only moved on, and is accounted for where it ends up.
std::int64_t ReachNet::ledger_error() const {
    const Ledger& l = ledger;
    std::int64_t e = 0;
    for (const LedgerField f : {L_TAIL, L_DRAWN, L_SEA, L_LAKE, L_PAUSED_OUT, L_RETIRED, L_MATERIALISED, L_SEEP}) {
        e = sat_add(e, l[f]);
    }
    e = sat_add(e, water_held());
    for (const LedgerField f : {L_HEAD, L_RUNOFF, L_DELIVERED, L_PAUSED_IN, L_CREATED}) e = sat_sub(e, l[f]);
    return e;
}

// Shrinks a delivery to a piece without a record by 1/256 a call, so 25600 becomes 25500. The
// answer is true while it should stay pending: false means a record now exists, the amount is
// gone, or it has reached 64 times the base discharge and was promoted.
bool pending_delivery_decay(const ReachNet& net, std::map<ReachId, std::int64_t>& base_cache, const ReachContext& ctx,
                            std::vector<std::pair<ReachId, std::int64_t>>& promoted,
                            std::pair<ReachId, std::int64_t>& delivery) {
    // Emptying the whole cache bounds its size; entries are simply computed again.
    if (base_cache.size() > 4096) base_cache.clear();
    if (net.find(delivery.first) != nullptr) return false;
    const std::int64_t before = delivery.second;
    const std::int64_t after = before - (before >> 8);
    delivery.second = after;
    auto it = base_cache.find(delivery.first);
    if (it == base_cache.end()) it = base_cache.emplace(delivery.first, reach_base_discharge(ctx, delivery.first)).first;
    const std::int64_t base = it->second;
    const std::int64_t magnitude = after < 0 ? (after == I64_MIN ? I64_MAX : -after) : after;
    if (magnitude < sat_mul(64, base)) return before != (before >> 8);
    promoted.push_back({delivery.first, after});
    return false;
}

std::int64_t grant_share(const ReachDrawGrant& g, std::int64_t amount) {
    // With a limit of 100 and a divisor of 200, a request for 50 gets 25. Division rounds down,
    // and an unknown reach gives 0.
    return g.found != 0 && g.divisor != 0 ? sat_mul(amount, g.draw_limit) / g.divisor : 0;
}

// Merges new and standing requests, then sums them per reach into one grant from which grant_share
// gives each requester's part. The merged list stays in the state, and its length is returned.
std::size_t reach_draw_grants(ReachDrawState& state, const ReachNet& net, std::span<const ReachDrawRequest> requests) {
    std::vector<ReachDrawRequest> list = std::move(state.working);
    list.clear();
    list.insert(list.end(), requests.begin(), requests.end());
    list.insert(list.end(), state.standing.begin(), state.standing.end());
    const auto order = [](const ReachDrawRequest& a, const ReachDrawRequest& b) {
        return std::tie(a.key, a.x, a.z, a.kind, a.amount) < std::tie(b.key, b.x, b.z, b.kind, b.amount);
    };
    std::stable_sort(list.begin(), list.end(), order);
    // The amount is last in the sort order and not compared here, so of repeated requests the
    // smallest survives: 30 and 50 from one place count as 30.
    list.erase(std::unique(list.begin(), list.end(),
                           [](const ReachDrawRequest& a, const ReachDrawRequest& b) {
                               return a.key == b.key && a.x == b.x && a.z == b.z && a.kind == b.kind;
                           }),
               list.end());
    state.grants.clear();
    for (std::size_t i = 0; i < list.size();) {
        std::size_t j = i;
        std::int64_t sum = 0;
        while (j < list.size() && list[j].key == list[i].key) sum = sat_add(sum, list[j++].amount);
        ReachDrawGrant g;
        g.key = list[i].key;
        g.x = list[i].x;
        g.z = list[i].z;
        g.kind = list[i].kind;
        g.requested = sum;
        if (const ReachRecord* r = net.find(list[i].key)) {
            g.found = 1;
            g.draw_limit = r->draw_limit;
            // When demand stays below the base, the base divides and requests are not scaled down
            // against each other; beyond it the limit is split in proportion to the amounts.
            g.divisor = std::max(sum, r->base);
            // Keeps the divisor positive when both base and demand are zero or less.
            if (g.divisor < 2) g.divisor = 1;
            if (r->base <= sum) {
                std::int64_t shares = 0;
                for (std::size_t q = i; q < j; ++q) shares = sat_add(shares, grant_share(g, list[q].amount));
                // Rounding leftovers: three requests for 67 against a limit and base of 100 get 33
                // each and leave 1.
                g.remainder = sat_sub(g.draw_limit, shares);
            }
        }
        state.grants.push_back(g);
        i = j;
    }
    state.working = std::move(list);
    return state.working.size();
}

void reach_flow_step(ReachNet& net, const ReachContext& ctx, std::uint64_t tick, std::vector<std::uint32_t>& rested) {
    // The forced amount is subtracted from the head of the reach below the forced piece, so that
    // reach must be awake to notice the change.
    for (const ReachId& key : net.forced_changed) {
        const auto down = worldgen::reach_downstream(ctx.seed, ctx.kind, key);
        if (down && down->kind == worldgen::ReachOutflow::Kind::Next) {
            if (const auto i = net.index_of(down->next)) net.enqueue(*i);
        }
    }
    net.forced_changed.clear();
    net.refresh(ctx);
    net.stage_changes.clear();
    net.route(tick);
    // Brings in the records route woke, so they are balanced in this same tick.
    net.merge_queue();
    // Has to follow routing, whose wake-ups take records out of the totals, and precede the rest
    // below, which puts records back that balance has already booked.
    net.book_resting();
    for (std::size_t d = 0; d < net.due.size(); ++d) net.balance(net.due[d]);
    for (const std::uint32_t i : net.touched_resting) {
        // Done before spilling: a sleeper woken by spilled water would otherwise carry this
        // leftover inflow into its next balance.
        if (net.records[i].asleep) net.records[i].routed_inflow = 0;
    }
    net.touched_resting.clear();
    net.spill_overflow();
    for (const std::uint32_t i : net.quiet) {
        if (!net.records[i].asleep) net.rest(i);
        rested.push_back(i);
    }
    // Sleeping records leave the list now, so the next step visits only those awake.
    std::erase_if(net.due, [&](std::uint32_t i) { return net.records[i].asleep; });
    net.quiet.clear();
}

}  // namespace voxel_core::fluid
