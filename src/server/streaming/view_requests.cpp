/*
 * Keeps each client's list of wanted chunks in step with its player and balances every chunk
 * request with a release. When the centre chunk or the radius changes, the view is rebuilt: chunks
 * out of range are released, the list is written anew and both cursors return to its start. The
 * list is then walked twice, by request_cursor here and by want_cursor when frames are sent.
 * Rebuilds, requests and the releases of ended sessions have separate budgets per tick, and
 * rotating start positions keep the first clients from taking them all.
 */
#include "server/streaming/view_requests.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/numeric.hpp"
#include "game/protocol/messages.hpp"
#include "server/players/client_session.hpp"
#include "voxel_core/chunk.hpp"

namespace server::streaming {

namespace {

std::vector<ViewOffset> build_view_offsets() {
    constexpr std::int32_t r = MAX_VIEW_RADIUS;
    std::vector<ViewOffset> out;
    for (std::int32_t dz = -r; dz <= r; ++dz) {
        for (std::int32_t dx = -r; dx <= r; ++dx) {
            const auto d2 = static_cast<std::uint32_t>(dx * dx + dz * dz);
            if (d2 <= static_cast<std::uint32_t>(r * r)) {
                out.push_back({dx, dz, d2});
            }
        }
    }
    // Nearest first, with ties settled by dz and dx so the order is fixed. rebuild_client_view
    // relies on it to stop at the first offset out of range.
    std::ranges::sort(out, {}, [](const ViewOffset& o) { return std::tuple(o.d2, o.dz, o.dx); });
    return out;
}

std::int64_t column_d2(ChunkPos a, ChunkPos centre) {
    // Widened before subtracting, so coordinates far apart do not overflow 32 bits.
    const std::int64_t dx = std::int64_t{a.x} - centre.x;
    const std::int64_t dz = std::int64_t{a.z} - centre.z;
    return dx * dx + dz * dz;
}

void release_left_view(StreamSession& stream, ChunkPos centre, std::uint8_t radius, world::World& world) {
    // Chunks are kept one column beyond the radius they are requested in: with radius 4 the list
    // covers squared distances up to 16, but release starts above 25. A player stepping back and
    // forth over a chunk border thus causes no release and reload of the edge each time.
    const std::int64_t keep = (std::int64_t{radius} + 1) * (std::int64_t{radius} + 1);
    for (auto it = stream.requested.begin(); it != stream.requested.end();) {
        if (column_d2(*it, centre) <= keep) {
            ++it;
            continue;
        }
        // One release for each entry of requested, matching the one request made when it was
        // inserted.
        world.release_chunk(*it);
        // Only a chunk the client really holds needs a drop message; one still loading is just
        // released.
        if (stream.known_chunks.erase(*it) != 0) {
            stream.dropped_chunks.push_back(*it);
        }
        it = stream.requested.erase(it);
    }
    // A chunk another view loaded goes out when the list reaches it, which can be before this
    // view's own requests do; never asked for here, it is only forgotten. Whatever the client
    // holds lies within the old view's radius + 1, so only the old columns that fell out count.
    if (!stream.view || stream.known_chunks.empty()) {
        return;
    }
    const ChunkPos old = stream.view->centre;
    const std::int32_t r = std::int32_t{stream.view->radius} + 1;
    for (std::int32_t dz = -r; dz <= r; ++dz) {
        for (std::int32_t dx = -r; dx <= r; ++dx) {
            const ChunkPos column{old.x + dx, 0, old.z + dz};
            if (dx * dx + dz * dz > r * r || column_d2(column, centre) <= keep) {
                continue;
            }
            // The distance ignores height, so a column leaves with all its layers.
            for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
                if (stream.known_chunks.erase({column.x, y, column.z}) != 0) {
                    stream.dropped_chunks.push_back({column.x, y, column.z});
                }
            }
        }
    }
}

}  // namespace

std::span<const ViewOffset> view_offsets() {
    // Built on the first call and kept for the life of the program, so the returned span stays
    // valid.
    static const std::vector<ViewOffset> table = build_view_offsets();
    return table;
}

std::array<std::int32_t, voxel_core::COLUMN_LAYERS> layer_order(std::int32_t cy) {
    std::array<std::int32_t, voxel_core::COLUMN_LAYERS> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = voxel_core::MIN_CHUNK_Y + static_cast<std::int32_t>(i);
    }
    // Nearest layer first, the lower one on a tie: for cy = 2 the order begins 2, 1, 3, 0, 4, as
    // far as those layers exist. The 64-bit difference keeps an extreme cy from overflowing.
    std::ranges::sort(out, {}, [cy](std::int32_t y) { return std::pair(std::abs(std::int64_t{y} - cy), y); });
    return out;
}

ChunkPos view_centre(float x, float y, float z) {
    // Floor comes before the cast because a cast alone rounds towards zero: -0.5 must become block
    // -1, not 0. Values beyond the integer range saturate.
    auto chunk = [](float v) { return voxel_core::chunk_coord_of(base::saturating_cast<std::int32_t>(std::floor(v))); };
    return {chunk(x), chunk(y), chunk(z)};
}

void rebuild_client_view(StreamSession& stream, ChunkPos centre, std::uint8_t radius, world::World& world) {
    // The offset table reaches no farther than MAX_VIEW_RADIUS.
    radius = std::min(radius, MAX_VIEW_RADIUS);
    // Has to run before stream.view is overwritten below, as it searches the old view for chunks
    // to forget.
    release_left_view(stream, centre, radius, world);
    const auto layers = layer_order(centre.y);
    const auto r2 = static_cast<std::uint32_t>(radius) * radius;
    stream.wanted_chunks.clear();
    for (const ViewOffset& o : view_offsets()) {
        if (o.d2 > r2) {
            break;
        }
        // All layers of a column come before the next column, which lets the sender cut the list
        // at a whole number of columns.
        for (const std::int32_t y : layers) {
            stream.wanted_chunks.push_back({centre.x + o.dx, y, centre.z + o.dz});
        }
    }
    // Starting over costs little: chunks already sent or requested are recognised and passed
    // without spending budget.
    stream.want_cursor = 0;
    stream.request_cursor = 0;
    stream.view = StreamView{centre, radius};
}

bool request_view_chunks(StreamSession& stream, world::World& world, std::uint32_t& budget) {
    if (!stream.view) {
        return true;
    }
    const ChunkPos centre = stream.view->centre;
    // The set ends up holding at least the whole list; sized once, it does not grow by doubling.
    if (stream.request_cursor == 0) {
        stream.requested.reserve(stream.wanted_chunks.size());
    }
    while (stream.request_cursor < stream.wanted_chunks.size()) {
        // Checked before the cursor moves, so the entry is still there to be requested next tick.
        if (budget == 0) {
            return false;
        }
        const ChunkPos key = stream.wanted_chunks[stream.request_cursor++];
        // Most of a rebuilt view is held already; only what is new costs budget.
        if (stream.requested.insert(key).second) {
            const bool queued = world.request_chunk(key, static_cast<std::uint32_t>(column_d2(key, centre)));
            // The last request may cost more than what is left; the min stops the unsigned budget
            // at 0 instead of wrapping.
            budget -= std::min(budget, queued ? NEW_LOAD_UNITS : VIEWER_UNITS);
        }
    }
    return true;
}

bool client_view_update(engine::World& world, engine::Entity client, std::uint32_t& budget) {
    if (budget == 0) {
        return false;
    }
    const auto* session = world.get<players::ClientSession>(client);
    const auto* stream = world.get<StreamSession>(client);
    if (session == nullptr || stream == nullptr || !world.is_alive(session->player)) {
        return false;
    }
    const auto* state = world.get<game::protocol::PlayerState>(session->player);
    if (state == nullptr) {
        return false;
    }
    const ChunkPos centre = view_centre(state->pos.x, state->pos.y, state->pos.z);
    const std::uint8_t radius = std::min(stream->granted_view_radius, MAX_VIEW_RADIUS);
    // An unchanged view returns false and costs nothing, so the budget counts rebuilds, not
    // clients looked at.
    if (stream->view && stream->view->centre == centre && stream->view->radius == radius) {
        return false;
    }
    rebuild_client_view(*world.get_mut<StreamSession>(client), centre, radius, world.resource_mut<world::World>());
    --budget;
    return true;
}

void view_refresh_system(engine::World& world) {
    if (world.get_resource<world::World>() == nullptr) {
        return;
    }
    ViewRotation& rotation = world.resource_mut<ViewRotation>();
    rotation.clients.clear();
    world.each<const players::ClientSession>([&](engine::Entity e, const players::ClientSession& session) {
        if (world.get<game::protocol::PlayerState>(session.player) != nullptr) {
            rotation.clients.push_back(e);
        }
    });
    const std::size_t n = rotation.clients.size();
    if (n == 0) {
        return;
    }
    // The modulo keeps the start in range when clients have left since the counter was stored.
    const auto start = static_cast<std::size_t>(rotation.counter % n);
    std::uint32_t budget = VIEW_UPDATES_PER_TICK;
    for (std::size_t i = 0; i < n && budget > 0; ++i) {
        const std::size_t at = (start + i) % n;
        if (client_view_update(world, rotation.clients[at], budget)) {
            // The next tick starts after the last client rebuilt. With 5 clients, a rebuild at 3
            // stores 4; one at 4 stores 5, which the modulo turns into 0.
            rotation.counter = at + 1;
        }
    }
    // The requests follow under their own budget, so many views rebuilt together are asked for
    // over several ticks.
    world::World& chunks = world.resource_mut<world::World>();
    const auto first = static_cast<std::size_t>(rotation.requests_at % n);
    std::uint32_t requests = VIEW_REQUEST_UNITS_PER_TICK;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = (first + i) % n;
        const auto* held = world.get<StreamSession>(rotation.clients[at]);
        if (held == nullptr || held->request_cursor >= held->wanted_chunks.size()) {
            continue;
        }
        if (!request_view_chunks(*world.get_mut<StreamSession>(rotation.clients[at]), chunks, requests)) {
            // The next tick resumes with the client whose requests were cut short, so its list is
            // finished before the budget moves on.
            rotation.requests_at = at;
            return;
        }
    }
}

std::uint32_t release_pending_views(PendingViewReleases& pending, world::World& world, std::uint32_t budget) {
    std::uint32_t released = 0;
    while (released < budget && !pending.views.empty()) {
        ChunkSet& view = pending.views.front();
        // Each erased chunk counts one against the budget. With a budget of 100 and views of 60
        // and 70 chunks, the first is emptied and removed, and the second stays at the front with
        // 30 left.
        for (auto it = view.begin(); it != view.end() && released < budget; ++released) {
            world.release_chunk(*it);
            it = view.erase(it);
        }
        if (view.empty()) {
            pending.views.pop_front();
        }
    }
    return released;
}

void view_release_system(engine::World& world) {
    auto* pending = world.get_resource_mut<PendingViewReleases>();
    auto* w = world.get_resource_mut<world::World>();
    if (pending == nullptr || w == nullptr || pending->views.empty()) {
        return;
    }
    release_pending_views(*pending, *w, VIEW_RELEASES_PER_TICK);
}

void client_view_release(engine::World& world, engine::Entity client) {
    auto* stream = world.get_mut<StreamSession>(client);
    if (stream == nullptr || stream->requested.empty() || !world.has_resource<world::World>()) {
        return;
    }
    // Only the set is handed over, so the releases no longer depend on the session and can be
    // spread over later ticks.
    world.resource_mut<PendingViewReleases>().views.push_back(std::move(stream->requested));
    // A moved-from set has no guaranteed content; clearing it makes a second call return at the
    // empty check instead of queuing the same releases twice.
    stream->requested.clear();
}

}  // namespace server::streaming
