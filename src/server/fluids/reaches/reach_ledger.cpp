/*
 * Keeps the water accounts of the reaches and reports them as JSON. reach_pass drives a tick: it
 * steps the network, requests tables for newly created reaches, then gathers the counters with
 * ledger_totals and hands them to ledger_reconcile. That call books what changed since the stored
 * snapshot into the river net mass and raises the recorded maxima. The section builders read the
 * same state for the metrics, and reach_ledger_error checks the network's own ledger against the
 * water its records hold.
 */
#include "server/fluids/reaches/reach_ledger.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// Unsigned subtraction would wrap to a huge value when b exceeds a; here it gives 0.
std::uint64_t sub_floor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::int64_t add_sat(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // A sum can overflow only when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? I64_MAX : I64_MIN;
    return r;
}

// Unsigned arithmetic is defined modulo 2^64, so ledger terms can be added and subtracted in any
// order without signed overflow on the way.
std::uint64_t wrap(std::int64_t v) { return static_cast<std::uint64_t>(v); }

}  // namespace

// Copies the counters out of their four owners, so the calculations that follow work from one
// reading taken at one moment.
LedgerTotals ledger_totals(const MassAccounts& mass, const WaterBodies& bodies, const RiverBodies& rivers,
                           const ReachWorld& reaches) {
    const WaterBodies& b = bodies;
    LedgerTotals t;
    t.poured = mass.poured;
    t.sourced = mass.sourced;
    t.drained = mass.drained;
    t.displaced = mass.displaced;
    t.materialised_mass = b.materialised_mass;
    t.clamp_in = b.clamp_in;
    t.clamp_out = b.clamp_out;
    t.reverted_mass = b.reverted_mass;
    t.sea_base = b.sea_base;
    t.river_in = rivers.river_in;
    t.river_out = reaches.river_out;
    t.lake_in = b.lake_in;
    t.lake_out = b.lake_out;
    t.lake_net_account = b.lake_net_account;
    t.unloaded = mass.unloaded;
    t.lake_away = b.lake_away;
    return t;
}

// The water still unaccounted for after all the outflows are taken from the inflows, held to the
// range 0 to U64_MAX. With 100 poured, 30 drained, a river net of 20 and the rest 0, the result is
// 50.
std::uint64_t player_water(const LedgerTotals& t, std::int64_t river_net) {
    __extension__ using i128 = __int128;
    // `lake` is part of `out` below, where its lake_in and lake_out cancel the separate lake
    // terms; what remains of the lakes is lake_net_account, subtracted, and lake_away, added.
    const i128 lake = i128{t.lake_in} - i128{t.lake_out} + i128{t.lake_net_account};
    // The leading i128 widens the whole chain, since the additions run left to right; in 64 bits
    // the sum could wrap.
    const i128 in = i128{t.clamp_in} + t.poured + t.sourced + t.materialised_mass + t.river_in + t.lake_in;
    const i128 out = i128{t.drained} + t.displaced + t.clamp_out + t.reverted_mass + t.river_out + t.lake_out +
                     river_net + t.sea_base + lake + t.unloaded - t.lake_away;
    const i128 d = in - out;
    if (d <= 0) return 0;
    return d > i128{U64_MAX} ? U64_MAX : static_cast<std::uint64_t>(d);
}

// Example: the river net is 50, the river faces brought 30, the lake faces 10, drained grew by 5,
// clamp_out by 8 and clamp_in by 2. Then e = (8 - 2) + 5 = 11, net = 30 - (10 + 11) = 9, and the
// river net becomes 59.
void ledger_reconcile(ReachWorld& reaches, const LedgerTotals& totals, std::int64_t& lake_face_net) {
    LedgerSnapshot& snap = reaches.snapshot;
    // drained + displaced only grows, but the sum of two u64 can wrap: it saturates.
    const std::uint64_t out_now = totals.drained > U64_MAX - totals.displaced ? U64_MAX : totals.drained + totals.displaced;
    // Growth since the last snapshot. A counter standing below its snapshot counts as no growth,
    // and the snapshot then follows it down.
    const std::uint64_t d_out = sub_floor(out_now, snap.out);
    const std::uint64_t d_clamp_out = sub_floor(totals.clamp_out, snap.clamp_out);
    const std::uint64_t d_clamp_in = sub_floor(totals.clamp_in, snap.clamp_in);
    // Clamp inflow can offset clamp outflow of the same interval but gives no credit beyond it.
    const std::uint64_t clamp_net = sub_floor(d_clamp_out, d_clamp_in);
    const std::uint64_t e_wide = clamp_net > U64_MAX - d_out ? U64_MAX : clamp_net + d_out;
    const std::int64_t e = static_cast<std::int64_t>(std::min<std::uint64_t>(e_wide, I64_MAX));
    // A negative lake net is taken as 0, so it does not add to the rivers. Both inner terms are
    // then at least 0, which keeps the negation from overflowing.
    const std::int64_t net = add_sat(reaches.face_net, -add_sat(std::max<std::int64_t>(lake_face_net, 0), e));
    // The snapshot moves on and both face nets are cleared together, so an amount is booked once;
    // a second call with the same totals leaves the river net as it is.
    snap = {out_now, totals.clamp_out, totals.clamp_in};
    reaches.face_net = 0;
    lake_face_net = 0;
    std::int64_t& river_net = reaches.state.river_net;
    // The river net is held at 0 or above: outflow beyond what the rivers hold is dropped, not
    // carried as a debt.
    river_net = std::max<std::int64_t>(0, add_sat(river_net, net));
    reaches.river_net_max = std::max(reaches.river_net_max, river_net);
    // Capping at I64_MAX comes before the cast and the negation, so neither can leave the signed
    // range.
    const std::int64_t lake = add_sat(add_sat(static_cast<std::int64_t>(std::min<std::uint64_t>(totals.lake_in, I64_MAX)),
                                              -static_cast<std::int64_t>(std::min<std::uint64_t>(totals.lake_out, I64_MAX))),
                                      totals.lake_net_account);
    reaches.player_water_max = std::max(reaches.player_water_max, player_water(totals, river_net));
    reaches.lake_net_max = std::max(reaches.lake_net_max, lake);
}

// Outflows plus water held, less inflows: 0 when the ledger balances. With head 100, tail 40 and
// 60 held the result is 0; with 58 held it is -2, so a negative error means missing water and a
// positive one a surplus. L_HELD_CLAMPED is reported separately and takes no part in the sum.
std::int64_t reach_ledger_error(const vf::ReachNet& net) {
    const vf::Ledger& l = net.ledger;
    std::uint64_t e = 0;
    for (const vf::LedgerField f : {vf::L_TAIL, vf::L_DRAWN, vf::L_SEA, vf::L_LAKE, vf::L_PAUSED_OUT, vf::L_RETIRED,
                                    vf::L_MATERIALISED, vf::L_SEEP}) {
        e += wrap(l[f]);
    }
    for (const vf::ReachRecord& r : net.records) e += wrap(r.held());
    for (const vf::LedgerField f : {vf::L_HEAD, vf::L_RUNOFF, vf::L_DELIVERED, vf::L_PAUSED_IN, vf::L_CREATED}) {
        e -= wrap(l[f]);
    }
    return static_cast<std::int64_t>(e);
}

base::json::Value reach_section(const ReachWorld& reaches, const RiverBodies& rivers, const TableJobs& table_jobs) {
    // The names are paired with the ledger's values by index, so their order must follow
    // LedgerField. A new field needs its name at the same position.
    static constexpr const char* NAMES[vf::LEDGER_FIELDS] = {
        "head", "runoff", "seep",       "delivered", "paused_in", "created",      "drawn", "tail",
        "sea",  "lake",   "paused_out", "retired",   "materialised", "held_clamped", "bypass"};
    const ReachWorld& r = reaches;
    const vf::ReachNet& net = r.state.net;
    const ReachTableStats& built = rivers.table_stats;
    // JSON has no NaN or infinity, so a figure that is not finite becomes null.
    const auto f32 = [](float f) {
        return std::isfinite(f) ? base::json::Value(static_cast<double>(f)) : base::json::Value(nullptr);
    };
    // Figures nothing in this server counts are null.
    const base::json::Value unmeasured = nullptr;
    base::json::Value v = base::json::Value::object();
    std::uint64_t asleep = 0;
    const std::size_t n = std::min(net.keys.size(), net.records.size());
    for (std::size_t i = 0; i < n; ++i) asleep += net.records[i].asleep ? 1 : 0;
    v.set("asleep", asleep);
    v.set("backwater", rivers.backwater);
    // No table built, no build time measured: the maxima's starting 0 is no figure.
    const bool measured = built.tables != 0;
    v.set("batch_us_max", measured ? f32(built.batch_us_max) : unmeasured);
    v.set("closure_chunks_max", unmeasured);
    v.set("closures", r.closures);
    v.set("created", r.created);
    v.set("dev_records", r.dev_records);
    v.set("error", reach_ledger_error(net));
    v.set("held_clamped", net.ledger[vf::L_HELD_CLAMPED]);
    v.set("held_max", unmeasured);
    v.set("lake_face_out", unmeasured);
    base::json::Value ledger = base::json::Value::object();
    for (std::size_t i = 0; i < vf::LEDGER_FIELDS; ++i) ledger.set(NAMES[i], net.ledger.v[i]);
    v.set("ledger", std::move(ledger));
    v.set("load_ms", f32(r.state.load_ms));
    v.set("load_tables", r.state.load_tables);
    v.set("mismatch", rivers.mismatch);
    v.set("natural_face_in", rivers.natural_face_in);
    v.set("natural_face_out", rivers.natural_face_out);
    v.set("pending_max", table_jobs.pending_max);
    v.set("poured", unmeasured);
    v.set("records", static_cast<std::uint64_t>(net.records.size()));
    v.set("records_max", net.records_max);
    // Derived rather than counted: with 10 records at load, 4 created and 12 present now, 2 were
    // retired.
    v.set("retired", r.created + r.state.records_at_load - static_cast<std::uint64_t>(net.records.size()));
    v.set("river_face_in", rivers.river_face_in);
    v.set("river_face_out", rivers.river_face_out);
    v.set("sea_face_out", unmeasured);
    v.set("stage_changes", r.registration_total);
    v.set("table_us_max", measured ? f32(built.table_us_max) : unmeasured);
    // NAN stands for "no mean" when no table was built; it avoids dividing by zero and comes out
    // as null on the next line.
    const double mean = built.tables == 0 ? NAN : built.table_us_total / static_cast<double>(built.tables);
    v.set("table_us_mean", std::isfinite(mean) ? base::json::Value(mean) : base::json::Value(nullptr));
    v.set("table_wait_max", table_jobs.wait_max);
    v.set("tables", built.tables);
    return v;
}

base::json::Value player_water_section(const MassAccounts& mass,
                                       const WaterBodies& bodies, const RiverBodies& rivers, const ReachWorld& reaches) {
    const ReachWorld& r = reaches;
    base::json::Value v = base::json::Value::object();
    // Computed from the current counters, while the maxima below are those ledger_reconcile last
    // recorded; between passes `now` can therefore stand above `max`.
    v.set("now", player_water(ledger_totals(mass, bodies, rivers, reaches), r.state.river_net));
    v.set("max", r.player_water_max);
    v.set("lake_net_max", r.lake_net_max);
    v.set("river_net_max", r.river_net_max);
    return v;
}

// The network step comes first because it may fill `new_keys`, and the reconcile last so that its
// totals are read after the step.
void reach_pass(ReachPassView view, std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind) {
    reach_network_step(view.reaches, seed, kind, view.tick);
    // The reaches created this step, and those river materialisation created, wait for their
    // piece tables.
    std::vector<ReachKey> created = std::exchange(view.reaches.new_keys, {});
    // Both lists are emptied as they are merged, so a reach is not requested again on the next
    // tick.
    created.insert(created.end(), view.rivers.new_reaches.begin(), view.rivers.new_reaches.end());
    view.rivers.new_reaches.clear();
    if (!created.empty()) {
        reach_tables_request(view.table_jobs, seed, kind, std::move(created), view.tick, view.tick + REACH_TABLE_DELAY);
    }
    // The lake face net is passed by reference: the reconcile books it and sets it back to 0 for
    // the next tick.
    ledger_reconcile(view.reaches, ledger_totals(view.mass, view.bodies, view.rivers, view.reaches),
                     view.bodies.lake_face_net);
}

}  // namespace server::fluids
