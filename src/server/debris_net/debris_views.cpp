/*
 * Decides which debris bodies a client gets to see, by setting and clearing one hidden bit per
 * client and body. Hooks hide bodies from the start, so a body appears only when a pass reveals
 * it. On replication ticks the bodies are first gathered into a shared snapshot, then one pass per
 * client drops what is too far, trims moving bodies to a cap and reveals the nearest hidden ones
 * within a byte budget. Passes read the snapshot and write only their own client's components,
 * which is what lets them run in parallel.
 */
#include "server/debris_net/debris_views.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/stages.hpp"
#include "engine/tasks.hpp"
#include "game/protocol/messages.hpp"
#include "platform/clock.hpp"
#include "server/creature_net/creature_views.hpp"
#include "server/creatures/creatures_plugin.hpp"
#include "server/debris/debris.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/streaming/stream_session.hpp"

namespace server::debris_net {
namespace {

namespace pd = game::protocol::debris;
using game::replication::ClientVisibility;

// Seven payload bits per byte, rounded up: 127 needs 1 byte, 128 needs 2. Zero is treated as one
// bit wide, as it still takes a byte.
std::uint64_t varint_bytes(std::uint64_t v) {
    const int bits = std::max(1, 64 - std::countl_zero(v));
    return static_cast<std::uint64_t>((bits + 6) / 7);
}
// Folds the sign into the lowest bit so small negative values stay short: -1 becomes 1 and takes 1
// byte, 64 becomes 128 and takes 2.
std::uint64_t zigzag_bytes(std::int32_t v) {
    return varint_bytes((static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31));
}

float squared_distance(const float a[3], const float b[3]) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// A squared distance with the index of its snapshot entry; comparing squares spares the root and
// gives the same order.
struct Ranked {
    float d2;
    std::uint32_t i;
};

// The three working lists of one client's pass, borrowed per thread.
struct Scratch {
    std::vector<std::uint32_t> known;  // A
    std::vector<Ranked> candidates;    // B
    std::vector<Ranked> moving;        // C
    std::vector<engine::Entity> kept;
};
Scratch& thread_scratch() {
    thread_local Scratch s;
    return s;
}

bool hidden_here(const ClientVisibility& vis, engine::Entity e) {
    return (vis.hidden_bits(e) & (std::uint32_t{1} << DEBRIS_HIDDEN_BIT)) != 0;
}

// Bodies that exist before the client joins are hidden here, those that come later by the hook
// below; together they make hidden the starting state.
void hide_from_new_client(engine::World& world, engine::Entity client) {
    auto* vis = world.get_mut<ClientVisibility>(client);
    if (vis == nullptr) return;
    world.query<const debris::Debris>().each(
        [&](engine::Entity e, const debris::Debris&) { vis->set_hidden(e, DEBRIS_HIDDEN_BIT); });
}

void hide_new_body(engine::World& world, engine::Entity body) {
    world.query<ClientVisibility>().each([&](ClientVisibility& vis) { vis.set_hidden(body, DEBRIS_HIDDEN_BIT); });
}

// Drops the bit of a removed body, so the clients' visibility keeps no mark for an entity that is
// gone.
void forget_body(engine::World& world, engine::Entity body) {
    world.query<ClientVisibility>().each([&](ClientVisibility& vis) { vis.clear_hidden(body, DEBRIS_HIDDEN_BIT); });
}

void timed_views(engine::World& world) {
    const std::int64_t start = platform::monotonic_ns();
    sync_debris_views(world);
    runtime::record_span_since(world, runtime::Span::DebrisVisibility, start);
}

}  // namespace

// Must follow the wire format of the shape, as the result is charged to the reveal budget. With id
// 5, a palette of just kind 3, ten cells and no position: 1 + 4 + 1 + 1 + 1 + 10 + 1 = 19.
std::uint64_t encoded_shape_size(const pd::DebrisShape& s) {
    std::uint64_t n = varint_bytes(s.id) + 4 + varint_bytes(s.palette.size());
    for (const std::uint16_t k : s.palette) n += varint_bytes(k);
    n += varint_bytes(s.cells.size()) + s.cells.size() + 1;
    if (s.at) n += zigzag_bytes(s.at->x) + zigzag_bytes(s.at->y) + zigzag_bytes(s.at->z);
    return n;
}

// The pose places the shape's corner, so the half extents are turned and added to it. A 4 by 2 by
// 2 shape, unturned, with pose x 1024 has its centre at x 1024 / 512 + 2 = 4.
void debris_centre(const pd::DebrisShape& shape, const pd::DebrisPose& pose, float out[3]) {
    const pd::Quat q = pd::unpack_rotation(pose.rot);
    const float h[3] = {static_cast<float>(shape.sx) / 2.0f, static_cast<float>(shape.sy) / 2.0f,
                        static_cast<float>(shape.sz) / 2.0f};
    // v' = v + 2w(u x v) + 2u x (u x v), u the vector part.
    const float u[3] = {q.x, q.y, q.z};
    const float t[3] = {2.0f * (u[1] * h[2] - u[2] * h[1]), 2.0f * (u[2] * h[0] - u[0] * h[2]),
                        2.0f * (u[0] * h[1] - u[1] * h[0])};
    const float r[3] = {h[0] + q.w * t[0] + (u[1] * t[2] - u[2] * t[1]), h[1] + q.w * t[1] + (u[2] * t[0] - u[0] * t[2]),
                        h[2] + q.w * t[2] + (u[0] * t[1] - u[1] * t[0])};
    const std::int32_t p[3] = {pose.x, pose.y, pose.z};
    for (int a = 0; a < 3; ++a) out[a] = static_cast<float>(p[a]) / 512.0f + r[a];
}

// Hiding comes before revealing, so places freed in this pass can be filled in it. The pass may
// run on a pool thread and must touch nothing but the snapshot, for reading, and its own client's
// parts.
void sync_client_view(const DebrisSnapshot& snap, ClientPass& pass) {
    DebrisView& view = *pass.view;
    ClientVisibility& vis = *pass.visibility;
    // Without a player there is no point to measure from: hidden bits, budget and moving count
    // stay as they are, and only despawned bodies leave the list.
    if (!pass.has_player) {
        if (snap.entries.empty()) {
            view.bodies.clear();
        } else {
            std::erase_if(view.bodies, [&](engine::Entity e) { return !snap.index.contains(e); });
        }
        return;
    }
    Scratch& s = thread_scratch();
    s.known.clear();
    s.candidates.clear();
    s.moving.clear();
    s.kept.clear();
    const float r2 = pass.reveal_radius * pass.reveal_radius;
    // The margin makes bodies leave later than they enter, so one drifting around the reveal
    // radius does not flicker in and out.
    const float keep = pass.reveal_radius + KEEP_MARGIN;
    const float k2 = keep * keep;
    std::uint64_t& budget = *pass.reveal_budget;
    // Budget left over is carried on, but only up to the cap, which bounds the burst after a quiet
    // time.
    budget = std::min(budget + BUDGET_REFILL, BUDGET_CAP);

    for (const engine::Entity e : view.bodies) {
        const auto it = snap.index.find(e);
        if (it == snap.index.end()) continue;  // despawned: nothing to hide
        const std::uint32_t i = it->second;
        // Noted before the distance check, so a body hidden in this pass is not looked at again
        // for revealing in the same pass.
        s.known.push_back(i);
        const float d2 = squared_distance(pass.player, snap.entries[i].centre);
        if (d2 > k2) {
            vis.set_hidden(e, DEBRIS_HIDDEN_BIT);
            continue;
        }
        s.kept.push_back(e);
        if (snap.entries[i].moving != 0) s.moving.push_back({d2, i});
    }
    view.bodies.swap(s.kept);

    if (s.moving.size() > MOVING_CAP) {
        // Puts the list in snapshot order first, so the choice among equally distant bodies does
        // not hang on the order of the client's list.
        std::sort(s.moving.begin(), s.moving.end(), [](const Ranked& a, const Ranked& b) { return a.i < b.i; });
        const std::size_t excess = s.moving.size() - MOVING_CAP;
        // Larger distances sort first here, so the leading slots hold the farthest bodies: three
        // over the cap, and the first three are hidden.
        std::nth_element(s.moving.begin(), s.moving.begin() + static_cast<std::ptrdiff_t>(excess), s.moving.end(),
                         [](const Ranked& a, const Ranked& b) { return a.d2 > b.d2; });
        for (std::size_t j = 0; j < excess; ++j) vis.set_hidden(snap.entries[s.moving[j].i].entity, DEBRIS_HIDDEN_BIT);
        std::erase_if(view.bodies, [&](engine::Entity e) { return hidden_here(vis, e); });
        view.moving_hidden += static_cast<std::uint32_t>(excess);
    }
    *pass.moving_in_view = std::min<std::uint64_t>(s.moving.size(), MOVING_CAP);

    if (view.bodies.size() < VIEW_CAP) {
        // Ascending like the entries, so one cursor moving along both lists finds the known bodies
        // without a search per entry.
        std::sort(s.known.begin(), s.known.end());
        const bool moving_full = *pass.moving_in_view >= MOVING_CAP;
        std::size_t a = 0;
        for (std::uint32_t i = 0; i < snap.entries.size(); ++i) {
            while (a < s.known.size() && s.known[a] < i) ++a;
            if (a < s.known.size() && s.known[a] == i) continue;
            const DebrisSnapshotEntry& entry = snap.entries[i];
            // Bodies just added wait for a later pass. Moving ones are left out early if the cap
            // is already full, so they take no candidate places from still ones.
            if (entry.fresh != 0 || (moving_full && entry.moving != 0)) continue;
            const float d2 = squared_distance(pass.player, entry.centre);
            if (d2 <= r2) s.candidates.push_back({d2, i});
        }
        const std::size_t free = VIEW_CAP - view.bodies.size();
        const auto nearer = [](const Ranked& x, const Ranked& y) { return x.d2 < y.d2; };
        // Only the places still free matter, so the nearest are split off first and just those are
        // sorted.
        if (s.candidates.size() > free) {
            std::nth_element(s.candidates.begin(), s.candidates.begin() + static_cast<std::ptrdiff_t>(free),
                             s.candidates.end(), nearer);
            s.candidates.resize(free);
        }
        std::stable_sort(s.candidates.begin(), s.candidates.end(), nearer);
        for (const Ranked& c : s.candidates) {
            const DebrisSnapshotEntry& entry = snap.entries[c.i];
            // The cap can fill up during this loop; still bodies further down may yet be revealed,
            // so it goes on.
            if (entry.moving != 0 && *pass.moving_in_view >= MOVING_CAP) continue;
            // Stops instead of trying cheaper bodies farther away, which would use up the budget
            // the nearer one is waiting for.
            if (entry.cost > budget) break;
            budget -= entry.cost;
            vis.clear_hidden(entry.entity, DEBRIS_HIDDEN_BIT);
            view.bodies.push_back(entry.entity);
            *pass.moving_in_view += entry.moving;
            ++view.revealed;
            view.reveal_bytes += entry.cost;
        }
    }
    view.visible_peak = std::max<std::uint64_t>(view.visible_peak, view.bodies.size());
}

void sync_debris_views(engine::World& world) {
    DebrisSnapshot& snap = world.resource_mut<DebrisSnapshot>();
    snap.entries.clear();
    snap.index.clear();
    world.query<const debris::Debris, const pd::DebrisShape, const pd::DebrisPose>().each(
        [&](engine::Entity e, const debris::Debris& d, const pd::DebrisShape& shape, const pd::DebrisPose& pose) {
            DebrisSnapshotEntry entry;
            entry.cost = encoded_shape_size(shape) + REVEAL_EXTRA;
            entry.entity = e;
            debris_centre(shape, pose, entry.centre);
            entry.moving = d.frozen ? 0 : 1;
            entry.fresh = world.is_added<debris::Debris>(e) ? 1 : 0;
            snap.entries.push_back(entry);
        });
    // Filled once the entries are complete; the passes use these positions to get from an entity
    // in a view to its entry.
    for (std::uint32_t i = 0; i < snap.entries.size(); ++i) snap.index.emplace(snap.entries[i].entity, i);

    // Each pass writes only its own client's parts, gathered here on the system's thread.
    std::vector<ClientPass> passes;
    world.query<const players::ClientSession, DebrisView, creature_net::CreatureView, ClientVisibility>().each(
        [&](engine::Entity client, const players::ClientSession& session, DebrisView& view,
            creature_net::CreatureView& shared, ClientVisibility& vis) {
            ClientPass pass;
            pass.view = &view;
            // Budget and moving count live in the creature view, so what debris spends here is no
            // longer there for whatever else draws on them.
            pass.reveal_budget = &shared.reveal_budget;
            pass.moving_in_view = &shared.moving_in_view;
            pass.visibility = &vis;
            // A session whose player is dead or has no state yet leaves has_player unset, and the
            // pass then only tidies its list.
            const auto* state =
                world.is_alive(session.player) ? world.get<game::protocol::PlayerState>(session.player) : nullptr;
            if (state != nullptr) {
                pass.has_player = true;
                pass.player[0] = state->pos.x;
                pass.player[1] = state->pos.y;
                pass.player[2] = state->pos.z;
            }
            const auto* stream = world.get<streaming::StreamSession>(client);
            // Scales the granted radius by 32, so 8 becomes 256. Without a stream session it is 0,
            // and bodies stay in view only within the keep margin.
            pass.reveal_radius = static_cast<float>(stream != nullptr ? stream->granted_view_radius : 0) * 32.0f;
            passes.push_back(pass);
        });
    // A pass visits every body and the client's own list. Handing little of that to the pool
    // costs the tick more than doing it here: it waits for woken workers, and for busy ones
    // while the pool is loaded.
    std::size_t visits = 0;
    for (const ClientPass& p : passes) visits += snap.entries.size() + p.view->bodies.size();
    auto* pools = world.get_resource_mut<engine::TaskPools>();
    if (pools == nullptr || pools->compute.thread_count() <= 1 || passes.size() < 2 || visits < POOLED_VISITS) {
        for (ClientPass& p : passes) sync_client_view(snap, p);
    } else {
        // The scope ends only when its tasks have, which keeps the snapshot and the passes they
        // hold by reference alive long enough.
        pools->compute.scope([&](engine::Scope& scope) {
            for (ClientPass& p : passes) scope.spawn([&snap, &p] { sync_client_view(snap, p); });
        });
    }
}

void DebrisNetPlugin::build(engine::App& app) const {
    app.init_resource<DebrisSnapshot>();
    app.init_resource<creature_net::RevealRefillOwned>();
    // The client query above matches only entities with both views, so a session brings them
    // along.
    app.world().require<players::ClientSession, DebrisView>();
    app.world().require<players::ClientSession, creature_net::CreatureView>();
    app.world().on_add<ClientVisibility>(hide_from_new_client);
    app.world().on_add<debris::Debris>(hide_new_body);
    app.world().on_remove<debris::Debris>(forget_body);
    // Runs after the pose copy, so distances use this tick's poses, and ahead of creature
    // visibility where that exists, so debris draws on the shared budget first.
    app.add_systems(engine::FixedPostUpdate,
                    engine::system(std::string(system_names::SEND_DEBRIS), timed_views)
                        .after(system_names::DEBRIS_BODIES)
                        .before_if_present(creatures::VISIBILITY)
                        .run_if(replication_tick_changed()));
}

}  // namespace server::debris_net
