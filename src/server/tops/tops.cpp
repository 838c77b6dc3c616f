/*
 * Takes clients' requests for column tops and answers them in a later step, as far as the send
 * budgets reach. on_tops_request runs in PreUpdate, refuses requests that are too large or too
 * frequent and puts the wanted columns on the session's queue. SendColumnTops runs in FixedUpdate,
 * lends each session's queue and held chunks to serve_tops_requests, sends the replies and takes
 * everything back with the credit that is left. Both halves count into TopsStats, which the
 * metrics section reads.
 */
#include "server/tops/tops.hpp"

#include <string>
#include <algorithm>
#include <utility>
#include <vector>

#include "engine/log.hpp"
#include "engine/query.hpp"
#include "engine/stages.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/sets.hpp"
#include "server/players/client_session.hpp"
#include "server/players/gate.hpp"
#include "server/players/join.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"
#include "server/streaming/stream_budget.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/streaming/streaming_system.hpp"
#include "server/world/columns.hpp"

namespace server::tops {

namespace {

constexpr std::string_view TARGET = "server::tops";

using game::protocol::TopsRequest;
using game::replication::FromClient;
using voxel_core::tops::TopsClient;
using voxel_core::world::ColumnPos;

// The answering pass borrows a session's queue and held chunks (swapped in, not copied) with
// the client's view and send credit; give_back returns them with what the answers cost.
struct ClientParts {
    TopsSession* tops;
    streaming::StreamSession* stream;
};

// Between this call and give_back the session's own queue and held chunks are empty, so nothing
// may read or fill them in that time. A session without a view leaves position and radius at their
// defaults.
TopsClient borrow(ClientParts s) {
    TopsClient c;
    std::swap(c.queue, s.tops->tops_queue);
    std::swap(c.known, s.stream->known_chunks);
    if (s.stream->view) {
        c.position_known = true;
        c.position = ColumnPos{s.stream->view->centre.x, s.stream->view->centre.z};
        c.radius = s.stream->view->radius;
    }
    // Credit is copied, not swapped; give_back overwrites send_budget, so a change made to it in
    // between would be lost.
    c.credit = s.stream->send_budget;
    return c;
}

// The same swaps a second time restore the containers, less the columns taken off the queue. Call
// it exactly once for each borrow.
void give_back(ClientParts s, TopsClient& c) {
    std::swap(c.queue, s.tops->tops_queue);
    std::swap(c.known, s.stream->known_chunks);
    s.stream->send_budget = c.credit;
    s.stream->bytes_sent += c.bytes_total;
    s.stream->second_bytes += c.bytes_total32;
    s.stream->window.add(c.bytes_total);
}

}  // namespace

void queue_tops_columns(TopsSession& session, const voxel_core::tops::KnownChunks& known,
                        std::span<const game::protocol::ColumnXZ> columns, TopsStats& stats) {
    // With no chunks held no column can match, so the whole request counts as ignored.
    if (known.empty()) {
        stats.ignored += columns.size();
        return;
    }
    auto& queue = session.tops_queue;
    for (const game::protocol::ColumnXZ& c : columns) {
        if (!voxel_core::tops::column_has_chunk(known, c.x, c.z)) {
            ++stats.ignored;
            continue;
        }
        const ColumnPos column{c.x, c.z};
        // A column already waiting keeps its place and enters no count. The linear search stays
        // short because the queue is capped.
        if (std::find(queue.begin(), queue.end(), column) != queue.end()) continue;
        queue.push_back(column);
        // Checked after each push, so the queue is over the cap by at most one and a single pop is
        // enough. With 18 columns waiting and 9 new ones, the 9 oldest go and dropped rises by 9.
        if (queue.size() > MAX_QUEUED_COLUMNS) {
            queue.pop_front();
            ++stats.dropped;
        }
    }
}

void on_tops_request(engine::World& world) {
    for (const FromClient<TopsRequest>& m : world.read<FromClient<TopsRequest>>()) {
        TopsSession* session = players::sender_part<TopsSession>(world, m.client, players::ClientMessageKind::TopsRequest);
        if (session == nullptr) continue;
        const auto& columns = m.message.columns;
        // The size check comes before the rate bucket, so an oversized request takes nothing from
        // the client's allowance.
        if (columns.size() > MAX_REQUEST_COLUMNS) {
            ++session->tops_too_large;
            engine::log::debug(TARGET, "client {}: tops request of {} columns", m.client, columns.size());
            continue;
        }
        if (!session->tops_rate.try_take(players::elapsed_now(world))) {
            ++session->tops_over_rate;
            continue;
        }
        TopsStats& stats = world.resource_mut<TopsStats>();
        // Counts as accepted even if every column in it is then ignored.
        ++stats.requests;
        queue_tops_columns(*session, world.get<streaming::StreamSession>(m.client)->known_chunks, columns, stats);
    }
}

void SendColumnTops::operator()(engine::World& world) {
    // Like the other senders, it waits for the world and the shared budget to exist.
    const auto* terrain = world.get_resource<world::World>();
    auto* bucket = world.get_resource_mut<streaming::GlobalChunkBucket>();
    if (terrain == nullptr || bucket == nullptr) return;

    std::vector<engine::Entity> clients;
    std::vector<ClientParts> sessions;
    bool queued = false;
    world.query<TopsSession, streaming::StreamSession>().each(
        [&](engine::Entity e, TopsSession& tops, streaming::StreamSession& stream) {
            // Both lists grow together, so one index means the same client in clients, sessions
            // and later borrowed.
            clients.push_back(e);
            sessions.push_back({&tops, &stream});
            queued = queued || !tops.tops_queue.empty();
        });
    // Leaves before anything is swapped, so an idle step has nothing to give back.
    if (!queued) return;

    std::vector<TopsClient> borrowed;
    borrowed.reserve(sessions.size());
    // Sessions with an empty queue are borrowed too; skipping them would shift the indexes that
    // the reply callback relies on.
    for (const ClientParts& s : sessions) borrowed.push_back(borrow(s));

    voxel_core::tops::TopsBudgets budgets{voxel_core::tops::REPLIES_PER_TICK, bucket->units};
    voxel_core::tops::TopsStats served;
    voxel_core::tops::serve_tops_requests(
        borrowed, turn_, budgets, served, [&](std::int32_t cx, std::int32_t cz) { return world::column_tops(*terrain, cx, cz); },
        [&](std::size_t i, voxel_core::tops::TopsReply&& reply) {
            using namespace game::protocol::world_msg;
            world.send(game::replication::ToClients<WorldMsg>{
                game::replication::SendMode::direct(clients[i]),
                WorldMsg{Tops{game::protocol::ColumnXZ{reply.cx, reply.cz}, std::move(reply.payload)}}});
        });
    // The units left over go back to the shared bucket, so the next user of it sees what this pass
    // spent.
    bucket->units = budgets.global;
    for (std::size_t i = 0; i < sessions.size(); ++i) give_back(sessions[i], borrowed[i]);

    TopsStats& stats = world.resource_mut<TopsStats>();
    // Adds to the same count as the evictions in queue_tops_columns.
    stats.dropped += served.requests_dropped;
    stats.columns += served.replies_sent;
    stats.bytes += served.reply_bytes;
}

// Reports zeros when the stats resource does not exist.
base::json::Value tops_metrics_section(const engine::World& world) {
    const auto* stats = world.get_resource<TopsStats>();
    const TopsStats s = stats ? *stats : TopsStats{};
    base::json::Value out = base::json::Value::object();
    out.set("requests", s.requests);
    out.set("ignored", s.ignored);
    out.set("dropped", s.dropped);
    out.set("columns", s.columns);
    out.set("bytes", s.bytes);
    return out;
}

void TopsPlugin::build(engine::App& app) const {
    app.init_resource<TopsStats>();
    app.world().require<players::ClientSession, TopsSession>();
    // Running after Receive and the join system lets a request be handled in the update it arrives
    // in, once new clients have been joined.
    app.add_systems(engine::PreUpdate, engine::system(std::string(ON_TOPS_REQUEST), on_tops_request)
                                           .after(game::replication::ServerSet::Receive)
                                           .after(players::JOIN_NEW_CLIENTS));
    app.add_systems(engine::FixedUpdate, engine::system(std::string(SEND_COLUMN_TOPS), SendColumnTops{})
                                             .after(streaming::FLUID_WIRE)
                                             .before_if_present(system_names::LOD_SESSION_STEP));
    sections::add_report_section(app, "tops", tops_metrics_section);
}

}  // namespace server::tops
