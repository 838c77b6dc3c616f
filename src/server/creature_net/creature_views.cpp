/*
 * Decides which creatures each client sees and how urgently they are updated. Hooks make each
 * creature start hidden from each client, and sync_creature_views then runs on replication ticks:
 * it gathers one job per client, lets sync_client_view prune, band and extend that client's view,
 * possibly on several threads, and finally sums the counters on its own thread. The hidden bit,
 * the priority table and the view's entries describe the same set, so a reveal or a hide has to
 * change them together.
 */
#include "server/creature_net/creature_views.hpp"

#include <algorithm>
#include <cmath>

#include "engine/stages.hpp"
#include "engine/tasks.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/server.hpp"
#include "server/creatures/column_index.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/creatures_plugin.hpp"
#include "server/creatures/records.hpp"
#include "server/creatures/terrain.hpp"
#include "server/players/client_session.hpp"
#include "platform/clock.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/streaming/stream_session.hpp"

namespace server::creature_net {

namespace {

using creatures::ColumnIndex;
using creatures::CreatureBody;
using game::protocol::creature::CreaturePose;
using game::replication::ClientPriority;
using game::replication::ClientVisibility;

// The height matters here, unlike in the distances below, which use x and z only: a creature near
// the player is still not held if its own chunk is unknown to the client.
voxel_core::ChunkPos chunk_of(const CreatureBody& b) {
    return {voxel_core::chunk_coord_of(creatures::block_of(b.pos[0])),
            voxel_core::chunk_coord_of(creatures::block_of(b.pos[1])),
            voxel_core::chunk_coord_of(creatures::block_of(b.pos[2]))};
}

// Covers the creatures that exist when a client arrives, while hide_new_creature covers the
// clients that exist when a creature arrives. Without either, a creature would lack the bit that
// the reveal scan looks for and would never enter the view's entries.
void hide_from_new_client(engine::World& world, engine::Entity client) {
    auto* vis = world.get_mut<ClientVisibility>(client);
    if (vis == nullptr) return;
    world.query<const creatures::Creature>().each(
        [&](engine::Entity e, const creatures::Creature&) { vis->set_hidden(e, CREATURE_HIDDEN_BIT); });
}

void hide_new_creature(engine::World& world, engine::Entity creature) {
    world.query<ClientVisibility>().each([&](ClientVisibility& vis) { vis.set_hidden(creature, CREATURE_HIDDEN_BIT); });
}

// Clears only the visibility table; the view entry and its priority go in the next
// sync_client_view, which finds the creature gone.
void forget_creature(engine::World& world, engine::Entity creature) {
    world.query<ClientVisibility>().each([&](ClientVisibility& vis) { vis.hidden.erase(creature); });
}

// The visibility span around the views.
void timed_views(engine::World& world) {
    const std::int64_t start = platform::monotonic_ns();
    sync_creature_views(world);
    // Timings are optional, so the views are synced even when the resource is absent. The duration
    // is stored in milliseconds.
    if (auto* t = world.get_resource_mut<runtime::SimTimings>())
        t->phase_ms[runtime::span_index(runtime::Span::CreatureVisibility)].push_back(
            static_cast<float>(static_cast<double>(std::max<std::int64_t>(platform::monotonic_ns() - start, 0)) / 1e6));
}

}  // namespace

// Full rate up to m = 44 (8 * 5120 / 40320 is just above 1), then falling: 45 gives about 0.89, 51
// about 0.13, and 52 or more gives 0. The early return also keeps the unsigned subtraction from
// wrapping.
float update_factor(std::uint64_t m) {
    if (m >= 52) return 0.0f;
    return std::min(1.0f, static_cast<float>((52 - m) * 5120) / 40320.0f);
}

// Ranks count from 0 at the nearest: 0 to 15 are band 0, 16 to 39 band 1, and 40 onward band 2.
std::uint8_t band_of(std::size_t rank) { return rank < 16 ? 0 : rank < 40 ? 1 : 2; }

namespace {

// What one client's view reads and writes; gathered on the system's thread, so that the clients'
// tasks touch nothing of the world but reads.
struct ClientJob {
    const game::protocol::PlayerState* state = nullptr;
    // May be null; then no chunk counts as held, so shown creatures are hidden and none are
    // revealed.
    const streaming::StreamSession* stream = nullptr;
    ClientVisibility* vis = nullptr;
    ClientPriority* prio = nullptr;
    CreatureView* view = nullptr;
};

struct Candidate {
    // Squared horizontal distance to the player; the order is the same as for the true distance,
    // without a root.
    float d2;
    engine::Entity e;
    CreaturePose pose;
};

// Lists a task borrows for one client at a time.
struct ViewScratch {
    // Squared distance and the entry's index in the rebuilt list, so that sorting ranks leaves the
    // entries in place.
    std::vector<std::pair<float, std::size_t>> ranks;
    std::vector<CreatureViewEntry> kept;
    std::vector<Candidate> candidates;
};

// Existing entries are handled first, because hiding frees slots that the reveals at the end can
// fill. May run beside other clients' calls: it writes only through this job's pointers and its
// scratch lists, and only reads the world.
void sync_client_view(const engine::World& world, const ColumnIndex& index, bool reband, const ClientJob& job,
                      ViewScratch& scratch) {
    const auto* state = job.state;
    const auto* stream = job.stream;
    auto* vis = job.vis;
    auto* prio = job.prio;
    auto& view = *job.view;
    // While RevealRefillOwned exists nothing is added here, and reveals spend just what the budget
    // already holds.
    if (!world.has_resource<RevealRefillOwned>()) view.reveal_budget += REVEAL_BUDGET_REFILL;
    const float x = state->pos.x, z = state->pos.z;
    const float u = update_factor(view.moving_in_view);
    auto holds = [&](const CreatureBody& b) {
        return stream != nullptr && !stream->known_chunks.empty() && stream->known_chunks.contains(chunk_of(b));
    };
    auto& ranks = scratch.ranks;
    auto& kept = scratch.kept;
    ranks.clear();
    kept.clear();
    for (auto& entry : view.entries) {
        const auto* b = world.get<CreatureBody>(entry.entity);
        const auto* pose = world.get<CreaturePose>(entry.entity);
        if (!world.is_alive(entry.entity) || b == nullptr || pose == nullptr) {
            // Gone from the world: its priority goes with the entry, or the client's table keeps
            // one for every creature that ever died or unloaded in its view.
            prio->by_entity.erase(entry.entity);
            continue;
        }
        const float d2 = (b->pos[0] - x) * (b->pos[0] - x) + (b->pos[2] - z) * (b->pos[2] - z);
        if (d2 > KEEP_RADIUS * KEEP_RADIUS || !holds(*b)) {
            // Setting the bit again makes the creature a candidate for a later reveal, once it is
            // near and its chunk is held.
            vis->set_hidden(entry.entity, CREATURE_HIDDEN_BIT);
            prio->by_entity.erase(entry.entity);
            ++view.hides;
            continue;
        }
        // Credit paces the counted updates: at a band rate of 0.5 and u of 0.5 it gains 0.25 a run
        // and is full after four. The cap at 1 means a creature that stands still saves up one
        // update, not a burst, and is counted as soon as its pose changes.
        entry.credit = std::min(1.0f, entry.credit + u * BAND_RATES[entry.band]);
        if (entry.credit >= 1.0f && !(*pose == entry.pose)) {
            view.bytes += UPDATE_BYTES;
            entry.credit = 0.0f;
            entry.pose = *pose;
        }
        // Taken before the push, so kept.size() is the index this entry is about to get.
        if (reband) ranks.emplace_back(d2, kept.size());
        kept.push_back(entry);
    }
    // A swap rather than a copy: the old storage goes to the scratch list, to be reused for the
    // next client.
    view.entries.swap(kept);
    if (reband) {
        std::stable_sort(ranks.begin(), ranks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t r = 0; r < ranks.size(); ++r) view.entries[ranks[r].second].band = band_of(r);
    }
    // Priorities depend only on the band and the factor, so the table is rewritten just when one
    // of them changed. Creatures revealed further down write their own.
    if (reband || u != view.last_factor) {
        for (const auto& entry : view.entries) prio->by_entity[entry.entity] = BAND_RATES[entry.band] * u;
        view.last_factor = u;
    }
    // Tested before subtracting, as the unsigned difference would wrap if the view were over the
    // cap.
    const std::size_t free_slots = view.entries.size() >= VIEW_CAP ? 0 : VIEW_CAP - view.entries.size();
    const std::size_t slots = std::min<std::size_t>(free_slots, view.reveal_budget / REVEAL_COST);
    if (slots == 0 || index.columns.empty()) return;
    auto& candidates = scratch.candidates;
    candidates.clear();
    // These bounds give a square of columns around the player; the distance test below cuts it to
    // a circle.
    const std::int32_t z0 = creatures::chunk_column_of(z - REVEAL_RADIUS), z1 = creatures::chunk_column_of(z + REVEAL_RADIUS);
    const std::int32_t x0 = creatures::chunk_column_of(x - REVEAL_RADIUS), x1 = creatures::chunk_column_of(x + REVEAL_RADIUS);
    for (std::int32_t cz = z0; cz <= z1; ++cz)
        for (std::int32_t cx = x0; cx <= x1; ++cx) {
            const auto* list = index.at(cx, cz);
            if (list == nullptr) continue;
            for (const auto& item : *list) {
                const auto* b = world.get<CreatureBody>(item.entity);
                const auto* pose = world.get<CreaturePose>(item.entity);
                if (b == nullptr || pose == nullptr) continue;
                const float d2 = (b->pos[0] - x) * (b->pos[0] - x) + (b->pos[2] - z) * (b->pos[2] - z);
                // Written as a negation so that a NaN distance is refused as well.
                if (!(d2 <= REVEAL_RADIUS * REVEAL_RADIUS)) continue;
                // A clear bit means the client already sees this creature; letting it through
                // would add a second entry for it.
                if ((vis->hidden_bits(item.entity) & (1u << CREATURE_HIDDEN_BIT)) == 0 || !holds(*b)) continue;
                candidates.push_back({d2, item.entity, *pose});
            }
        }
    auto nearer = [](const Candidate& a, const Candidate& b) { return a.d2 < b.d2; };
    if (candidates.size() > slots) {
        // Moves the nearest `slots` candidates to the front without sorting the rest, so only the
        // ones to be revealed are sorted.
        std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(slots), candidates.end(), nearer);
        candidates.resize(slots);
    }
    std::stable_sort(candidates.begin(), candidates.end(), nearer);
    for (const auto& c : candidates) {
        if (view.reveal_budget < REVEAL_COST) break;
        view.reveal_budget -= REVEAL_COST;
        vis->clear_hidden(c.e, CREATURE_HIDDEN_BIT);
        // A provisional band taken from the view's size, not from distance: the creature that
        // joins 20 others gets band 1 even if it is the nearest, until the next rebanding ranks
        // it.
        const std::uint8_t band = band_of(view.entries.size());
        prio->by_entity[c.e] = BAND_RATES[band] * u;
        // Starts with the pose just revealed and no credit, so an update is not counted on top of
        // the reveal straight away.
        view.entries.push_back({c.e, c.pose, 0.0f, band});
        ++view.reveals;
        view.bytes += REVEAL_COST;
    }
}

}  // namespace

void sync_creature_views(engine::World& world) {
    auto& counter = world.resource_mut<CreatureViewRuns>();
    // True on runs 0, 8, 16 and so on; the sort by distance is spared in between.
    const bool reband = counter.runs % 8 == 0;
    ++counter.runs;
    const auto& index = world.resource<ColumnIndex>();
    std::vector<engine::Entity> clients;
    world.query<const players::ClientSession, const CreatureView>().each(
        [&](engine::Entity e, const players::ClientSession&, const CreatureView&) { clients.push_back(e); });
    std::vector<ClientJob> jobs;
    for (const engine::Entity client : clients) {
        ClientJob job;
        job.state = world.get<game::protocol::PlayerState>(world.get<players::ClientSession>(client)->player);
        job.stream = world.get<streaming::StreamSession>(client);
        // A client skipped here keeps its view as it is, but stays in `clients` and is still
        // counted in the totals below.
        if (job.state == nullptr || !world.has<ClientVisibility>(client) || !world.has<ClientPriority>(client)) continue;
        // Mutable access is taken here, before any task starts, so the tasks need no mutable
        // world.
        job.vis = world.get_mut<ClientVisibility>(client);
        job.prio = world.get_mut<ClientPriority>(client);
        job.view = world.get_mut<CreatureView>(client);
        jobs.push_back(job);
    }
    auto* pools = world.get_resource_mut<engine::TaskPools>();
    const engine::World& reads = world;
    // Each thread keeps its lists, so that a run allocates nothing once they have grown.
    auto run = [&](std::size_t begin, std::size_t end, std::size_t) {
        thread_local ViewScratch scratch;
        for (std::size_t i = begin; i < end; ++i) sync_client_view(reads, index, reband, jobs[i], scratch);
    };
    // A job visits at most every listed creature and its own view. Handing little of that to
    // the pool costs the tick more than doing it here: it waits for woken workers, and for busy
    // ones while the pool is loaded.
    std::size_t listed = 0;
    for (const auto& [column, list] : index.columns) listed += list.size();
    std::size_t visits = 0;
    // An upper estimate: three clients with 200 listed creatures and 50 entries each give 750
    // visits.
    for (const ClientJob& job : jobs) visits += listed + job.view->entries.size();
    if (pools != nullptr && pools->compute.thread_count() >= 2 && jobs.size() >= 2 && visits >= POOLED_VISITS)
        engine::parallel_for(pools->compute, jobs.size(), 1, run);
    else
        run(0, jobs.size(), 0);
    auto& stats = world.resource_mut<creatures::CreatureStats>();
    // The shown count is rebuilt each run, while reveals, hides and bytes add up across runs. This
    // happens after the jobs have finished, so the shared stats need no lock.
    stats.shown = 0;
    for (const engine::Entity client : clients) {
        auto& view = *world.get_mut<CreatureView>(client);
        stats.shown += view.entries.size();
        stats.reveals += view.reveals;
        stats.hides += view.hides;
        stats.bytes += view.bytes;
        // A NaN factor leaves the minimum as it is.
        if (!view.entries.empty() && view.last_factor < stats.factor_min) stats.factor_min = view.last_factor;
        view.reveals_total += view.reveals;
        view.hides_total += view.hides;
        view.bytes_total += view.bytes;
        // Already added to the stats and the view's totals; left standing, they would be counted
        // again next run.
        view.reveals = view.hides = view.bytes = 0;
    }
}

void CreatureNetPlugin::build(engine::App& app) const {
    app.init_resource<CreatureViewRuns>();
    // Gives each client session a CreatureView, which the client query in sync_creature_views
    // requires.
    app.world().require<players::ClientSession, CreatureView>();
    app.world().on_add<ClientVisibility>(hide_from_new_client);
    app.world().on_add<creatures::Creature>(hide_new_creature);
    app.world().on_remove<creatures::Creature>(forget_creature);
    // The run condition also sets the meaning of the run counter: it counts runs on replication
    // ticks, not simulation ticks, so bands are renewed on every eighth such run.
    app.add_systems(engine::FixedPostUpdate,
                    engine::system("server::creature_net::sync_creature_views", timed_views)
                        .in_set(creatures::VISIBILITY)
                        .after_if_present(system_names::DEBRIS_BODIES)
                        .run_if(replication_tick_changed()));
}

}  // namespace server::creature_net
