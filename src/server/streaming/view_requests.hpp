#pragma once
// Client views: the chunks within a client's view radius around the chunk it stands in,
// requested from the world nearest first and released when they leave the view.
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "engine/entity.hpp"
#include "engine/world.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/world/columns.hpp"

namespace server::streaming {

using voxel_core::ChunkPos;

// The name of the system this header's code adds.
inline constexpr std::string_view VIEW_REFRESH_SYSTEM = "server::world::view_refresh_system";
inline constexpr std::string_view VIEW_RELEASE_SYSTEM = "server::world::view_release_system";

inline constexpr std::uint8_t MAX_VIEW_RADIUS = 12;
inline constexpr std::uint32_t VIEW_UPDATES_PER_TICK = 4;
// What the chunk requests of all views may cost a tick. A whole radius-12 view is 3,624
// requests: 64 clients joining together asked for 232,000 within 16 ticks, about 3 ms of every
// one of them, and 10 ms where the first view queued its loads. Adding a viewer to a chunk
// costs one unit (about 0.3 us), queueing a new load six (about 2 us).
inline constexpr std::uint32_t VIEW_REQUEST_UNITS_PER_TICK = 8192;
inline constexpr std::uint32_t VIEWER_UNITS = 1;
inline constexpr std::uint32_t NEW_LOAD_UNITS = 6;
// Chunks of departed views released a tick: 64 clients leaving together hold about 230,000
// requests, which released at once would stall that tick for hundreds of milliseconds.
inline constexpr std::uint32_t VIEW_RELEASES_PER_TICK = 2048;

struct ViewOffset {
    std::int32_t dx = 0;
    std::int32_t dz = 0;
    std::uint32_t d2 = 0;
};

// Every column offset within MAX_VIEW_RADIUS, sorted by (d2, dz, dx).
std::span<const ViewOffset> view_offsets();

// The world's chunk layers ordered by (|y - cy|, y): the own layer first, the lower of two
// equally near layers first.
std::array<std::int32_t, voxel_core::COLUMN_LAYERS> layer_order(std::int32_t cy);

// The chunk a client stands in: floored, saturated to 32 bits (NaN is 0), divided by 32.
ChunkPos view_centre(float x, float y, float z);

// Rebuilds the client's view for a centre and radius (at most MAX_VIEW_RADIUS): releases
// what left it and lists what it holds nearest first; requests nothing.
void rebuild_client_view(StreamSession& stream, ChunkPos centre, std::uint8_t radius, world::World& world);

// Requests the listed chunks the client has not asked for yet, nearest first, while `budget`
// (in request units) lasts; returns whether the whole list is asked for.
bool request_view_chunks(StreamSession& stream, world::World& world, std::uint32_t& budget);

// Where the next refresh starts among the clients, and the client whose requests come next.
struct ViewRotation {
    std::uint64_t counter = 0;
    std::uint64_t requests_at = 0;
    std::vector<engine::Entity> clients;  // reused by every refresh
};

// Rebuilds one client's view when its chunk or radius changed and budget is left; returns
// whether it used budget.
bool client_view_update(engine::World& world, engine::Entity client, std::uint32_t& budget);

// At most VIEW_UPDATES_PER_TICK view rebuilds, starting after the client rebuilt last; then
// requests for VIEW_REQUEST_UNITS_PER_TICK, one client's list after the other, starting with
// the client whose list the last tick left unfinished.
void view_refresh_system(engine::World& world);

// The views of clients that left, still to be released, oldest first. Until then their chunks
// stay loaded; a dirty chunk is unloaded only after its save, as always.
struct PendingViewReleases {
    std::deque<ChunkSet> views;
};

// Releases up to `budget` chunks of the pending views; returns how many it released.
std::uint32_t release_pending_views(PendingViewReleases& pending, world::World& world, std::uint32_t budget);

// VIEW_RELEASES_PER_TICK releases of the pending views.
void view_release_system(engine::World& world);

// The clean-up of a client whose session ends: its view joins the pending releases.
void client_view_release(engine::World& world, engine::Entity client);

}  // namespace server::streaming
