/*
 * Advances the weather step by step in batches of tile jobs on a task pool, so the tick thread
 * only collects results and hands out work. Each tick step_weather gathers the inputs and
 * run_weather_step takes in a batch that is due and finished, then dispatches the next, with one
 * batch in flight at most. WeatherSim is changed on the calling thread alone; the jobs read a
 * BatchPlan copied from it. The functions at the end pack a tile and a step into one 64-bit key
 * for the queries.
 */
#include "server/weather/sim.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/numeric.hpp"
#include "game/protocol/messages.hpp"
#include "server/clock/day_clock.hpp"
#include "server/players/join.hpp"
#include "server/runtime/spans.hpp"
#include "server/world/columns.hpp"
#include "server/world/world_rules.hpp"

namespace server::world_weather {

namespace wx = weather;

// Frames form a ring of three indexed by step modulo 3, so steps 4, 7 and 10 share slot 1 and the
// stored step has to be compared. The pointer is borrowed and lasts only while something still
// owns the key.
const wx::StepKey* TileRecord::full_key(std::uint32_t s) const {
    const auto& slot = frames[s % 3];
    if (!slot || slot->step != s || !slot->key || !slot->key->full()) return nullptr;
    return slot->key.get();
}

// Same lookup, but the caller shares ownership, so the key survives when a later step takes over
// the slot.
wx::SharedKey TileRecord::shared_full_key(std::uint32_t s) const {
    if (full_key(s) == nullptr) return nullptr;
    return frames[s % 3]->key;
}

namespace {

using Clock = std::chrono::steady_clock;

float ms_since(Clock::time_point t) {
    return std::chrono::duration<float, std::milli>(Clock::now() - t).count();
}

// Takes in only jobs that have ended, so wait() does not block. Unfinished ones stay for a later
// tick.
void gather_statics(WeatherSim& sim, WeatherStats& stats) {
    for (auto it = sim.statics_jobs.begin(); it != sim.statics_jobs.end();) {
        if (!it->second.is_finished()) {
            ++it;
            continue;
        }
        auto built = std::make_shared<const wx::TileStatics>(it->second.wait());
        ++stats.statics;
        stats.statics_ms += built->build_ms;
        sim.statics[it->first] = std::move(built);
        it = sim.statics_jobs.erase(it);
    }
}

// One step is 30 seconds, applied to position and age alike. A storm with a hold of 600 goes once
// its age reaches 1800.
void age_storms(WeatherSim& sim) {
    for (wx::Storm& s : sim.storms) {
        s.x += 30.0 * static_cast<double>(s.vx);
        s.z += 30.0 * static_cast<double>(s.vz);
        s.age += 30.0f;
    }
    std::erase_if(sim.storms, [](const wx::Storm& s) { return s.age >= s.hold + 1200.0f; });
}

void gather_batch(WeatherSim& sim, WeatherStats& stats) {
    // Moved out and reset first, so the simulation has no batch while its results go in. The
    // caller has checked that it is finished; otherwise the waits below would block the tick.
    Batch batch = std::move(*sim.batch);
    sim.batch.reset();
    (void)batch.finished();
    // Tasks were spawned in the order of the inputs, which follow the wanted tiles, so result i
    // belongs to batch.keys[i].
    std::vector<wx::TileResult> results;
    results.reserve(batch.jobs.tiles.size());
    for (auto& task : batch.jobs.tiles) results.push_back(task.wait());
    // Old data is not freed here but gathered in leftovers, which the next dispatch hands to a
    // worker to release.
    sim.leftovers.inputs = std::move(batch.jobs.inputs);

    // Collected before ageing removes storms, so next_storm_id is also given the ids of storms
    // that end in this very step.
    std::vector<std::uint16_t> taken;
    taken.reserve(sim.storms.size());
    for (const wx::Storm& s : sim.storms) taken.push_back(s.id);
    age_storms(sim);
    ++stats.step;
    stats.tiles = results.size();
    // Has to come before the loop below, which moves each result's tile, and its spawned storms
    // with it, into the record.
    for (const wx::TileResult& r : results) adopt_storms(sim, r.tile->spawned, taken);
    for (std::size_t i = 0; i < results.size(); ++i) {
        wx::TileResult& r = results[i];
        if (r.steps >= 2) ++stats.spun;
        // A tile is 16 by 16 cells, hence 256 for each step it ran.
        stats.cell_steps += 256ull * r.steps;
        stats.step_ms += r.run_ms;
        // The record keeps its frames of earlier steps; the new pairs take their slots.
        TileRecord& record = sim.tiles[batch.keys[i]];
        for (wx::StepKeyPair& pair : r.pairs) {
            stats.key_bytes += pair.key->payload.size();
            if (pair.delta) stats.delta_bytes += (*pair.delta)->payload.size();
            const std::size_t slot = static_cast<std::size_t>(pair.step % 3);
            if (record.frames[slot]) sim.leftovers.frames.push_back(std::move(record.frames[slot]));
            record.frames[slot] = std::move(pair);
        }
        if (record.state) sim.leftovers.states.push_back(std::move(record.state));
        if (record.packed) sim.leftovers.packed.push_back(std::move(record.packed));
        record.state = std::move(r.tile);
        record.packed = std::move(r.packed);
        record.step = batch.step;
    }
    // Set after all records are in; the next dispatch continues from this step.
    sim.last_completed = batch.step;
    for (wx::TileResult& r : results) sim.leftovers.results.push_back(std::move(r));
}

// Saturates at the edge of the 16-bit range: the neighbour beyond 32767 is 32767 itself, so an
// edge tile can be its own neighbour.
TileKey offset_key(TileKey key, int dx, int dz) {
    return {wx::saturate_i16(std::int64_t{key.tx} + dx), wx::saturate_i16(std::int64_t{key.tz} + dz)};
}

// Sorted keys with their values, searched by halving: the job inputs look up nine statics and
// eight neighbours a tile.
template <class V>
struct FlatIndex {
    // Must be in key order, since find() halves the list; nothing here sorts it.
    std::vector<std::pair<TileKey, V>> entries;
    const V* find(TileKey key) const {
        auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const auto& e, const TileKey& k) { return e.first < k; });
        return it != entries.end() && it->first == key ? &it->second : nullptr;
    }
};

// The statics the wanted tiles need: rebuilt and requested only when the wanted tiles changed.
void want_statics(WeatherSim& sim, engine::TaskPool& pool, const StepInputs& in) {
    if (sim.wanted == sim.statics_for && !sim.wanted_statics.empty()) return;
    sim.statics_for = sim.wanted;
    sim.wanted_statics.clear();
    // Each tile needs itself and its eight neighbours, and the overlap is removed after sorting:
    // one tile needs 9 statics, two side by side need 12 and not 18.
    for (const TileKey& key : sim.wanted)
        for (int dz = -1; dz <= 1; ++dz)
            for (int dx = -1; dx <= 1; ++dx) sim.wanted_statics.push_back(offset_key(key, dx, dz));
    std::sort(sim.wanted_statics.begin(), sim.wanted_statics.end());
    sim.wanted_statics.erase(std::unique(sim.wanted_statics.begin(), sim.wanted_statics.end()),
                             sim.wanted_statics.end());
    for (const TileKey& key : sim.wanted_statics) {
        if (sim.statics.contains(key) || sim.statics_jobs.contains(key)) continue;
        // The job captures plain values and nothing of the simulation, so it can outlive the wish
        // for its tile.
        sim.statics_jobs.emplace(key, pool.spawn([seed = in.world_seed, kind = in.kind, key] {
            return wx::build_statics(seed, kind, key);
        }));
    }
    // Statics go only when they are neither wanted nor belong to a tile still in the map, so a
    // kept tile that is wanted again does not wait for a rebuild.
    std::erase_if(sim.statics, [&](const auto& entry) {
        return !std::binary_search(sim.wanted_statics.begin(), sim.wanted_statics.end(), entry.first) &&
               !sim.tiles.contains(entry.first);
    });
}

// Every statics job still running is one the wanted tiles may need; requested keys that are
// no longer wanted finish on their own.
bool statics_ready(const WeatherSim& sim) {
    for (const auto& [key, task] : sim.statics_jobs)
        if (std::binary_search(sim.wanted_statics.begin(), sim.wanted_statics.end(), key)) return false;
    return true;
}

// Holds shares of a tile's state as it was at dispatch. The record may replace its pointers later
// without disturbing the jobs that read these.
struct TileRef {
    std::shared_ptr<const wx::WeatherTile> state;
    std::shared_ptr<const wx::Cells> packed;
    std::uint32_t step = 0;
};

// All that job_inputs reads on the worker, detached from WeatherSim. The leftovers only ride along
// to be freed there.
struct BatchPlan {
    std::vector<TileKey> wanted;
    FlatIndex<std::shared_ptr<const wx::TileStatics>> statics;
    FlatIndex<TileRef> tiles;
    std::shared_ptr<const std::vector<wx::Storm>> storms;
    wx::WeatherRegime regime;
    StepInputs inputs;
    std::optional<wx::WeatherForce> force;
    std::uint8_t probe = NO_PROBE;
    std::uint32_t next = 0;
    Leftovers leftovers;
};

std::vector<wx::TileJobInput> job_inputs(const BatchPlan& plan) {
    const std::uint32_t next = plan.next;
    std::vector<wx::TileJobInput> inputs(plan.wanted.size());
    for (std::size_t t = 0; t < plan.wanted.size(); ++t) {
        const TileKey key = plan.wanted[t];
        wx::TileJobInput& job = inputs[t];
        for (int dz = -1; dz <= 1; ++dz) {
            for (int dx = -1; dx <= 1; ++dx) {
                // Row by row from (-1, -1) at 0 to (1, 1) at 8, with the tile itself at 4. The
                // centre gets statics but no neighbour state.
                const std::size_t i = static_cast<std::size_t>(3 * (dz + 1) + (dx + 1));
                const TileKey around = offset_key(key, dx, dz);
                // Dereferenced without a check: dispatch puts in every entry of wanted_statics,
                // which covers this same 3 by 3 block, or does not start the batch.
                job.statics[i] = *plan.statics.find(around);
                if (i == 4) continue;
                const TileRef* record = plan.tiles.find(around);
                // A neighbour counts only if it stands exactly one step before the new one: for
                // step 8 it must be at 7. Others are left empty. The test for zero keeps the
                // subtraction from wrapping.
                if (record && next > 0 && record->step == next - 1) job.neighbours[i] = record->state;
            }
        }
        job.storms = plan.storms;
        if (const TileRef* own = plan.tiles.find(key)) {
            // The tile's own state may lag by up to CATCH_UP_STEPS, and the job brings it forward.
            // An older one, or one already at or past the new step, is not passed on.
            if (own->step < next && own->step + wx::CATCH_UP_STEPS >= next)
                job.own = wx::OwnState{own->state, own->step, own->packed};
        }
        job.day_fraction = plan.inputs.day_fraction;
        job.day_len_s = plan.inputs.day_len_s;
        // 64 ticks make a second, so tick 1920 gives 30.0.
        job.world_s = static_cast<double>(plan.inputs.wtick) / 64.0;
        job.seed = plan.inputs.seed;
        job.force = plan.force;
        job.tile = key;
        job.next = next;
        job.probe = plan.probe;
        job.regime = plan.regime;
    }
    return inputs;
}

bool dispatch(WeatherSim& sim, WeatherStats& stats, engine::TaskPool& pool, const StepInputs& in,
              std::uint32_t target) {
    sim.focus = in.focus;
    sim.wanted = wx::tiles_around(sim.focus);
    // Normally the step after the last one: with 10 done and a target of 12 it is 11, if that is
    // within the catch-up range. When the last step is the target itself, this works one step
    // ahead. If the last step lies past the target or too far behind it, the work jumps straight
    // to the target.
    std::uint32_t next = target;
    if (sim.last_completed) {
        const std::uint32_t last = *sim.last_completed;
        if (last > target || wx::step_add(last, wx::CATCH_UP_STEPS) < target) next = target;
        else next = wx::step_add(last, 1);
    }
    // Marks the wanted tiles as used at the new step's time in seconds. Tiles this pushes out lose
    // their records at once, before the plan copies the map.
    wx::touch_residents(sim.residents, sim.wanted, 30ull * next, sim.change);
    for (const TileKey& key : sim.change.evicted) sim.tiles.erase(key);
    stats.dropped += sim.change.evicted.size();

    want_statics(sim, pool, in);
    // No batch is made yet. The caller tries again on its next tick, as it still finds none in
    // flight.
    if (!statics_ready(sim)) return false;

    // What the jobs read, taken once: the job inputs are made on a worker, so the tick thread
    // copies each statics and tile state once rather than once per neighbour.
    auto plan = std::make_shared<BatchPlan>();
    plan->wanted = sim.wanted;
    plan->statics.entries.reserve(sim.wanted_statics.size());
    for (const TileKey& key : sim.wanted_statics) {
        auto it = sim.statics.find(key);
        if (it == sim.statics.end()) {
            // Asked for by no job: the next dispatch rebuilds the list and asks.
            sim.statics_for.clear();
            return false;
        }
        plan->statics.entries.emplace_back(key, it->second);
    }
    // The entries are taken in the map's own order, and the index relies on that being key order.
    plan->tiles.entries.reserve(sim.tiles.size());
    for (const auto& [key, record] : sim.tiles)
        plan->tiles.entries.emplace_back(key, TileRef{record.state, record.packed, record.step});
    plan->storms = std::make_shared<const std::vector<wx::Storm>>(sim.storms);
    plan->regime = wx::make_regime(in.seed);
    plan->inputs = in;
    plan->inputs.focus.clear();
    plan->force = sim.force;
    plan->probe = sim.probe;
    plan->next = next;
    plan->leftovers = std::move(sim.leftovers);
    // Set anew because a moved-from value is not guaranteed to be empty.
    sim.leftovers = {};

    Batch batch;
    batch.keys = sim.wanted;
    batch.step = next;
    // Remembered for the statistics: a batch begun early that is still unfinished once due counts
    // as a wait.
    batch.ahead = next > target;
    // The pool is captured by reference and must outlive this job. The job spawns the tile tasks
    // and returns their handles without waiting, so it does not hold a worker while they run.
    batch.plan = pool.spawn([plan, &pool] {
        // Frees what the previous batch left behind, here on the worker.
        plan->leftovers = {};
        BatchJobs jobs;
        jobs.inputs = std::make_shared<const std::vector<wx::TileJobInput>>(job_inputs(*plan));
        // Each task holds a share of the input list, which therefore lives until the last of them
        // is done.
        for (std::size_t i = 0; i < jobs.inputs->size(); ++i)
            jobs.tiles.push_back(pool.spawn([inputs = jobs.inputs, i] { return wx::advance_tile((*inputs)[i]); }));
        return jobs;
    });
    if (target >= next) ++stats.catchup;
    sim.batch = std::move(batch);
    return true;
}

}  // namespace

// A batch ends in two stages: first the plan job, whose result is stored in jobs the first time it
// is seen finished, then the tile tasks. Until that first sight the jobs list is empty, so it must
// not be read before this has returned true.
bool Batch::finished() const {
    if (plan.valid()) {
        if (!plan.is_finished()) return false;
        jobs = plan.wait();
    }
    return std::all_of(jobs.tiles.begin(), jobs.tiles.end(), [](const auto& t) { return t.is_finished(); });
}

void Batch::cancel() {
    if (plan.valid()) plan.cancel();
    for (auto& task : jobs.tiles) task.cancel();
}

void adopt_storms(WeatherSim& sim, std::span<const wx::Storm> spawned, std::span<const std::uint16_t> taken) {
    for (wx::Storm storm : spawned) {
        // The id is chosen while a storm about to be evicted is still in the list, so its id is
        // still seen as in use.
        storm.id = wx::next_storm_id(sim.next_storm_id, sim.storms, taken);
        if (sim.storms.size() >= wx::STORMS_MAX) {
            // New storms go to the back and ageing keeps the order, so the front is the one added
            // longest ago.
            sim.storms.erase(sim.storms.begin());
            ++sim.storms_evicted;
        }
        sim.storms.push_back(storm);
    }
}

// Returns the milliseconds spent taking in a batch, or nothing when none was taken in. A call does
// not block on unfinished work.
std::optional<float> run_weather_step(WeatherSim& sim, WeatherClock& clock, WeatherStats& stats,
                                      engine::TaskPool& pool, const StepInputs& in) {
    const std::uint32_t k = wx::step_of_tick(in.wtick);
    if (clock.k != k) clock.k = k;
    // The work aims LEAD steps past the step the clock is in, so results are there before they are
    // needed.
    const std::uint32_t target = wx::step_add(k, wx::LEAD);
    gather_statics(sim, stats);
    std::optional<float> joined;
    // A batch beyond the next step can only come from a clock set back: it would never come due.
    if (sim.batch && sim.batch->step > wx::step_add(target, 1)) {
        sim.batch->cancel();
        sim.batch.reset();
    }
    // A batch ahead of the target stays where it is even when finished, until the clock brings its
    // step due.
    if (sim.batch && sim.batch->step <= target) {
        if (!sim.batch->finished()) {
            if (sim.batch->ahead) ++stats.waits;
            return joined;
        }
        const auto started = Clock::now();
        gather_batch(sim, stats);
        joined = ms_since(started);
    }
    // Also reached after a cancelled batch and after a dispatch that was still short of statics,
    // so both are retried without extra state.
    if (!sim.batch) dispatch(sim, stats, pool, in, target);
    return joined;
}

void step_weather(engine::World& world) {
    const auto started = Clock::now();
    // The seeds and the generator kind come from optional resources; without them the defaults of
    // StepInputs stand.
    StepInputs in;
    in.wtick = world.resource<clock::WeatherTick>().value;
    const auto& day = world.resource<clock::DayClock>();
    in.day_fraction = day.day_fraction;
    in.day_len_s = day.day_len_s;
    if (const auto* seed = world.get_resource<CloudSeed>()) in.seed = seed->value;
    if (const auto* blocks = world.get_resource<world::World>()) {
        in.world_seed = blocks->seed;
        in.kind = blocks->generator_kind;
    }
    world.query<const game::protocol::PlayerState>().each([&](const game::protocol::PlayerState& p) {
        in.focus.push_back({static_cast<double>(p.pos.x), static_cast<double>(p.pos.z)});
    });
    // The spawn point is a focus as well, so the weather there is simulated even with no player in
    // the world.
    if (const auto* spawn = world.get_resource<players::SpawnPoint>())
        in.focus.push_back({static_cast<double>(spawn->pos.x), static_cast<double>(spawn->pos.z)});
    auto& pools = world.resource_mut<engine::TaskPools>();
    const auto joined = run_weather_step(world.resource_mut<WeatherSim>(), world.resource_mut<WeatherClock>(),
                                         world.resource_mut<WeatherStats>(), pools.async_compute, in);
    if (auto* timings = world.get_resource_mut<runtime::SimTimings>()) {
        // The join time is recorded only on ticks that took in a batch, the total on every tick.
        if (joined) timings->phase_ms[runtime::span_index(runtime::Span::WeatherJoin)].push_back(*joined);
        timings->phase_ms[runtime::span_index(runtime::Span::Weather)].push_back(ms_since(started));
    }
}

// The low 16 bits hold tx, the next 16 tz and the upper 32 the step. Going through the unsigned
// type stops a negative tile from spreading its sign over the other fields: tx -1, tz 2, step 3
// gives 0x000000030002FFFF. Sorted keys are thus grouped by step.
std::uint64_t tile_step_key(TileKey key, std::uint32_t step) {
    return std::uint64_t{static_cast<std::uint16_t>(key.tx)} | (std::uint64_t{static_cast<std::uint16_t>(key.tz)} << 16) |
           (std::uint64_t{step} << 32);
}

TileKey key_of_tile_step(std::uint64_t key) {
    return {static_cast<std::int16_t>(static_cast<std::uint16_t>(key & 0xFFFF)),
            static_cast<std::int16_t>(static_cast<std::uint16_t>((key >> 16) & 0xFFFF))};
}

std::uint32_t step_of_tile_step(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }

// Adds, for every step from first to last, the tiles holding the cells one before and one after
// the point's cell on each axis. Cells are 1000 m and tiles 16 cells: x = 500 is cell 0 and
// reaches tiles -1 and 0, while x = 8000 is cell 8 and gives tile 0 twice. The repeats are left
// for the caller to remove.
void push_tile_steps_around(float x, float z, std::uint32_t first, std::uint32_t last, std::vector<std::uint64_t>& out) {
    if (last < first) return;
    const auto cell = [](float v) {
        return base::saturating_cast<std::int32_t>(std::floor(static_cast<double>(v) / 1000.0));
    };
    // Widened to 64 bits so that stepping one cell past a saturated 32-bit value cannot overflow.
    const std::int64_t cx = cell(x), cz = cell(z);
    const auto tile = [](std::int64_t c) { return wx::saturate_i16(base::floor_div<std::int64_t>(c, 16)); };
    const std::int16_t lx = tile(cx - 1), hx = tile(cx + 1), lz = tile(cz - 1), hz = tile(cz + 1);
    for (const TileKey key : {TileKey{lx, lz}, TileKey{hx, lz}, TileKey{lx, hz}, TileKey{hx, hz}}) {
        // Ends on equality after the push, so it also stops when last is the largest 32-bit value,
        // where a less-or-equal test would run forever.
        for (std::uint32_t s = first;; ++s) {
            out.push_back(tile_step_key(key, s));
            if (s == last) break;
        }
    }
}

}  // namespace server::world_weather
