/*
 * Answers three queries about the world as this client holds it: the block under the predicted
 * eye, the blocks inside a box, and whether a box's chunks have arrived and meshing is idle. Each
 * handler checks its parameter object and the optional `expect` block first, then reads and bounds
 * its box if it takes one, and then gathers resources into a JSON object. Refusals travel back
 * through std::expected, so a handler stops at the first problem. A missing resource leads either
 * to a refusal or to a null or false field, depending on whether the rest of the answer still
 * means something without it.
 */
#include "client/agent_bridge/observe.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "client/agent_bridge/bridge.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/water_meshing.hpp"
#include "client/shell/flow_types.hpp"
#include "client/visuals/scene.hpp"
#include "engine/state.hpp"
#include "engine/time.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "game/mirror/eye_ray.hpp"
#include "game/replication/client.hpp"
#include "voxel_core/blocks.hpp"

namespace client::agent_bridge::observe {

namespace {

using base::json::Value;
using game::devbridge::INVALID_PARAMS;
using game::devbridge::MethodResult;
using game::devbridge::Params;
using game::devbridge::REFUSED;
using game::devbridge::refuse;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// Inclusive limits in cells. The y range of -64 to 191 is 256 layers, which is eight chunks of 32,
// numbered -2 to 5.
constexpr std::int32_t WORLD_XZ = 15000;
constexpr std::int32_t WORLD_Y_MIN = -64;
constexpr std::int32_t WORLD_Y_MAX = 191;
constexpr std::int32_t CHUNK = 32;
constexpr float EYE_HEIGHT = 1.62f;
constexpr std::size_t PENDING_LISTED = 128;

constexpr game::devbridge::MethodRecord OBSERVE_METHODS[] = {
    {"player.target", player_target, "Predicted eye target; missing chunks stay unknown", "{}", false},
    {"world.region", world_region, "Held blocks in <=32768 cells, <=128 rows", R"({"min":[0,0,0],"max":[0,0,0]})",
     false},
    {"world.readiness", world_readiness, "Chunk presence and global mesh idle; no render guarantee",
     R"({"min":[0,0,0],"max":[0,0,0]})", false},
};

// C++ division truncates toward zero, which would put cell -1 in chunk 0. With b = 32, -1 leaves a
// remainder and the signs differ, so the quotient 0 becomes -1. -32 divides exactly and stays -1.
std::int32_t floor_div(std::int32_t a, std::int32_t b) {
    const std::int32_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Cell (-1, 191, 32) lies in chunk (-1, 5, 1).
ChunkPos chunk_of(BlockPos p) { return ChunkPos{floor_div(p.x, CHUNK), floor_div(p.y, CHUNK), floor_div(p.z, CHUNK)}; }

// Takes 64-bit values so that callers can pass sums without overflowing 32 bits.
Value ints(std::int64_t x, std::int64_t y, std::int64_t z) {
    Value v = Value::array();
    v.push_back(x);
    v.push_back(y);
    v.push_back(z);
    return v;
}

// The expectation check of a params object the common check has accepted; the readers below
// never look at `expect`.
std::expected<Params, game::devbridge::BridgeError> observe_params(const engine::World& world,
                                                                   std::expected<Params, game::devbridge::BridgeError> p) {
    // An error from the common check passes straight through, which lets handlers nest the two
    // checks in one expression.
    if (!p) return p;
    if (const Value* expect = p->find("expect")) {
        // The identity is needed only when the caller sent `expect`; without that key the call
        // goes on even if no identity is served.
        const auto* identity = game::devbridge::served_identity(world);
        if (!identity) return refuse(REFUSED, "bridge_disabled");
        if (auto ok = game::devbridge::check_expect_block(*identity, expect); !ok) return std::unexpected(ok.error());
    }
    return p;
}

// Checks in two stages with separate messages: first the shape, three whole numbers that fit 32
// bits, then the world limits.
std::expected<BlockPos, game::devbridge::BridgeError> read_cell(const Params& p, std::string_view key) {
    const Value* v = p.find(key);
    if (!v) return refuse(INVALID_PARAMS, std::string(key) + " required");
    const auto* items = v->as_array();
    std::array<std::int32_t, 3> c{};
    bool ok = items && items->size() == 3;
    // Having `ok` in the condition ends the loop at the first bad element. The range test comes
    // before the cast, so 2147483648 is refused instead of wrapping to a negative cell.
    for (std::size_t i = 0; ok && i < 3; ++i) {
        const Value& e = (*items)[i];
        const auto n = e.is_integer() ? e.as_i64() : std::nullopt;
        ok = n && *n >= std::numeric_limits<std::int32_t>::min() && *n <= std::numeric_limits<std::int32_t>::max();
        if (ok) c[i] = static_cast<std::int32_t>(*n);
    }
    if (!ok) {
        std::string message = "`";
        message += key;
        message += "` must be [x, y, z] whole cell coordinates, got ";
        message += game::devbridge::compact_json(*v);
        return refuse(INVALID_PARAMS, std::move(message));
    }
    const bool inside = c[0] >= -WORLD_XZ && c[0] <= WORLD_XZ && c[1] >= WORLD_Y_MIN && c[1] <= WORLD_Y_MAX &&
                        c[2] >= -WORLD_XZ && c[2] <= WORLD_XZ;
    if (!inside) return refuse(INVALID_PARAMS, "bounds outside world");
    return BlockPos{c[0], c[1], c[2]};
}

// Product of the three extents, none on overflow.
std::optional<std::int64_t> volume(std::int64_t a, std::int64_t b, std::int64_t c) {
    // The second product is computed only if the first one fitted, because || stops at the first
    // overflow.
    std::int64_t ab = 0, abc = 0;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return std::nullopt;
    return abc;
}

std::string limit_message(std::int64_t limit) { return "region exceeds " + std::to_string(limit) + " cells/chunks"; }

// Keeps the order of `chunks`. With no mirror at all, every chunk counts as missing.
std::vector<ChunkPos> missing_chunk_list(const game::mirror::ClientWorld* mirror, const std::vector<ChunkPos>& chunks) {
    std::vector<ChunkPos> missing;
    for (const ChunkPos& c : chunks) {
        if (!mirror || !mirror->chunks.contains(c)) missing.push_back(c);
    }
    return missing;
}

Value chunk_list_json(const std::vector<ChunkPos>& chunks) {
    Value v = Value::array();
    for (const ChunkPos& c : chunks) v.push_back(ints(c.x, c.y, c.z));
    return v;
}

Value frame_json(const engine::World& world) {
    const auto* count = world.get_resource<engine::FrameCount>();
    return count ? Value(count->value) : Value();
}

// A missing link state reads as not connected.
bool connected(const engine::World& world) {
    const auto* link = world.get_resource<engine::State<game::replication::ClientState>>();
    return link && link->current == game::replication::ClientState::Connected;
}

// The range test guards the table lookup. An id without a definition gives a null name, while the
// caller still reports the number itself.
Value block_name(std::uint16_t id) {
    if (id >= voxel_core::BLOCK_KIND_COUNT) return Value();
    const auto* def = voxel_core::block_def(id);
    return def ? Value(def->name) : Value();
}

// Null means there is no prediction ledger; an empty array means there is one with nothing
// pending. A longer ledger is cut to its first 128 entries.
Value pending_sequences(const engine::World& world) {
    const auto* edits = world.get_resource<game::mirror::EditPredictions>();
    if (!edits) return Value();
    Value v = Value::array();
    const std::size_t n = std::min(edits->pending.size(), PENDING_LISTED);
    for (std::size_t i = 0; i < n; ++i) v.push_back(edits->pending[i].sequence);
    return v;
}

}  // namespace

game::devbridge::MethodTable observe_methods() { return OBSERVE_METHODS; }

Value view_object(const engine::World& world) {
    const auto* input = world.get_resource<game::client_net::InputSource>();
    if (!input) return Value();
    Value v = Value::object();
    v.set("fly", input->buttons[2]);
    v.set("pitch", widen(input->pitch));
    v.set("yaw", widen(input->yaw));
    return v;
}

std::expected<CellBox, game::devbridge::BridgeError> read_cell_box(const Params& p) {
    auto min = read_cell(p, "min");
    if (!min) return std::unexpected(min.error());
    auto max = read_cell(p, "max");
    if (!max) return std::unexpected(max.error());
    // Equal corners are allowed and describe a single cell. Later extents of the form max - min +
    // 1 rely on this test to be at least 1.
    if (min->x > max->x || min->y > max->y || min->z > max->z) {
        return refuse(INVALID_PARAMS, "min must not exceed max");
    }
    return CellBox{*min, *max};
}

// Counts the chunks before reserving memory, so an oversized box is refused without allocating. A
// box from x = -1 to x = 32 touches chunks -1, 0 and 1 on that axis, although it is only 34 cells
// wide.
std::expected<std::vector<ChunkPos>, game::devbridge::BridgeError> chunks_of_box(const CellBox& box) {
    const ChunkPos lo = chunk_of(box.min);
    const ChunkPos hi = chunk_of(box.max);
    const auto n = volume(std::int64_t{hi.x} - lo.x + 1, std::int64_t{hi.y} - lo.y + 1, std::int64_t{hi.z} - lo.z + 1);
    if (!n || *n > MAX_REGION_CHUNKS) return refuse(INVALID_PARAMS, limit_message(MAX_REGION_CHUNKS));
    std::vector<ChunkPos> chunks;
    chunks.reserve(static_cast<std::size_t>(*n));
    for (std::int32_t y = lo.y; y <= hi.y; ++y)
        for (std::int32_t z = lo.z; z <= hi.z; ++z)
            for (std::int32_t x = lo.x; x <= hi.x; ++x) chunks.push_back(ChunkPos{x, y, z});
    return chunks;
}

// Combines the predicted body position with the view angles of the current input, so the target
// follows prediction and not a confirmed server state. Having no hit is a normal answer, not a
// refusal.
MethodResult player_target(engine::World& world, const Value& params) {
    auto rest = observe_params(world, game::devbridge::require_params_object(params, {"expect"}));
    if (!rest) return std::unexpected(rest.error());
    const auto* me = world.get_resource<game::client_net::PredictedPlayer>();
    if (!me) return refuse(REFUSED, "not_connected: predicted player unavailable");
    const auto* view = world.get_resource<game::client_net::InputSource>();
    if (!view) return refuse(REFUSED, "not_connected: player view unavailable");
    const auto* mirror = world.get_resource<game::mirror::ClientWorld>();
    if (!mirror) return refuse(REFUSED, "not_connected: client chunks unavailable");

    const std::array<float, 3> eye{me->current.pos.x, me->current.pos.y + EYE_HEIGHT, me->current.pos.z};
    const float cp = std::cos(view->pitch);
    // Yaw 0 and pitch 0 look along -z, a yaw of a quarter turn looks along -x, and positive pitch
    // looks up. Scaling x and z by cos(pitch) keeps the vector at unit length.
    const std::array<float, 3> dir{-std::sin(view->yaw) * cp, std::sin(view->pitch), -std::cos(view->yaw) * cp};
    // Stays null when the ray meets nothing.
    Value hit;
    if (const auto h = game::mirror::raycast_block(*mirror, eye, dir)) {
        const BlockPos cell{h->block[0], h->block[1], h->block[2]};
        // The ray may end at a cell whose block is not known. The hit is then still reported with
        // its position, but `loaded` is false and `id` and `name` are null.
        const auto id = mirror->block_at(cell);
        // A zero normal means no face was crossed, so there is no neighbouring cell to place into.
        // Otherwise the place position is the cell plus the normal: a hit on (4, 10, 7) with
        // normal (0, 1, 0) gives (4, 11, 7).
        const bool faceless = h->normal == std::array<std::int32_t, 3>{0, 0, 0};
        hit = Value::object();
        hit.set("distance", widen(h->distance));
        hit.set("id", id ? Value(*id) : Value());
        hit.set("loaded", id.has_value());
        hit.set("name", id ? block_name(*id) : Value());
        hit.set("normal", ints(h->normal[0], h->normal[1], h->normal[2]));
        hit.set("place_pos", faceless ? Value()
                                      : ints(std::int64_t{cell.x} + h->normal[0], std::int64_t{cell.y} + h->normal[1],
                                             std::int64_t{cell.z} + h->normal[2]));
        hit.set("pos", ints(cell.x, cell.y, cell.z));
    }
    Value eye_v = Value::array();
    for (float c : eye) eye_v.push_back(widen(c));
    Value v = Value::object();
    v.set("basis", "predicted_eye");
    v.set("client_frame", frame_json(world));
    v.set("connected", connected(world));
    v.set("eye", std::move(eye_v));
    v.set("hit", std::move(hit));
    // A fixed figure for the caller to compare with `distance`; the hit is not filtered by it
    // here.
    v.set("reach", 5.0);
    v.set("view", view_object(world));
    return v;
}

// Validates all parameters before looking for the mirror, so a malformed call gets the same answer
// whether or not a world is present.
MethodResult world_region(engine::World& world, const Value& params) {
    auto rest = observe_params(
        world, game::devbridge::require_params_object(params, {"min", "max", "block", "limit", "expect"}));
    if (!rest) return std::unexpected(rest.error());
    const Params& p = *rest;
    auto box = read_cell_box(p);
    if (!box) return std::unexpected(box.error());
    // Both corners belong to the box, hence the + 1: from -1 to 1 is three cells.
    const auto cells = volume(std::int64_t{box->max.x} - box->min.x + 1, std::int64_t{box->max.y} - box->min.y + 1,
                              std::int64_t{box->max.z} - box->min.z + 1);
    if (!cells || *cells > MAX_REGION_CELLS) return refuse(INVALID_PARAMS, limit_message(MAX_REGION_CELLS));
    // The cell limit does not imply the chunk limit. A row across the full x range has 30001 cells
    // and passes the first, but spans chunks -469 to 468, which is 938, and is refused here.
    auto chunks = chunks_of_box(*box);
    if (!chunks) return std::unexpected(chunks.error());
    // Left empty, the filter matches every known cell. Id 0 is a real filter value, so absence
    // cannot be expressed as 0.
    std::optional<std::uint16_t> filter;
    if (const Value* b = p.find("block")) {
        const auto n = game::devbridge::json_u64(b);
        if (!n || *n > 65535) return refuse(INVALID_PARAMS, "block: integer 0..65535");
        filter = static_cast<std::uint16_t>(*n);
    }
    std::uint64_t limit = 128;
    if (const Value* l = p.find("limit")) {
        const auto n = game::devbridge::json_u64(l);
        if (!n || *n < 1 || *n > 128) return refuse(INVALID_PARAMS, "limit: integer 1..128");
        limit = *n;
    }
    const auto* mirror = world.get_resource<game::mirror::ClientWorld>();
    if (!mirror) return refuse(REFUSED, "not_connected: client chunks unavailable");

    std::int64_t known = 0, matched = 0;
    Value rows = Value::array();
    std::uint64_t returned = 0;
    // Rows come out by y, then z, then x, so a truncated answer holds the lowest layers first.
    for (std::int32_t y = box->min.y; y <= box->max.y; ++y)
        for (std::int32_t z = box->min.z; z <= box->max.z; ++z)
            for (std::int32_t x = box->min.x;; ++x) {
                // No id means the cell is unknown; it counts neither as known nor as matched, with
                // or without a filter.
                const auto id = mirror->block_at(BlockPos{x, y, z});
                if (id) {
                    ++known;
                    if (!filter || *id == *filter) {
                        ++matched;
                        // Only the rows stop at the limit; the scan runs on so that the counts
                        // cover the whole box. With 200 matches and a limit of 128, `returned` is
                        // 128, `matched` is 200 and `truncated` is true.
                        if (returned < limit) {
                            Value row = Value::object();
                            row.set("id", *id);
                            row.set("name", block_name(*id));
                            row.set("pos", ints(x, y, z));
                            row.set("solid", voxel_core::block_is_solid(*id));
                            rows.push_back(std::move(row));
                            ++returned;
                        }
                    }
                }
                if (x == box->max.x) break;  // the last column may be INT32_MAX's neighbour
            }
    Value v = Value::object();
    v.set("basis", "client_loaded_chunks");
    v.set("blocks", std::move(rows));
    v.set("cells_scanned", *cells);
    v.set("client_frame", frame_json(world));
    v.set("connected", connected(world));
    v.set("known_cells", known);
    v.set("matched", matched);
    // Both keys exist at this point, because read_cell_box refuses a call that lacks either of
    // them.
    v.set("max", *p.find("max"));
    v.set("min", *p.find("min"));
    v.set("missing_chunks", chunk_list_json(missing_chunk_list(mirror, *chunks)));
    v.set("returned", returned);
    v.set("truncated", static_cast<std::int64_t>(returned) < matched);
    v.set("unknown_cells", *cells - known);
    return v;
}

// Reports a missing connection, mirror or player as field values instead of refusing, so a caller
// can poll it while the client is still loading. The box is bounded by its chunk count alone, as
// no cells are scanned.
MethodResult world_readiness(engine::World& world, const Value& params) {
    auto rest = observe_params(world, game::devbridge::require_params_object(params, {"min", "max", "expect"}));
    if (!rest) return std::unexpected(rest.error());
    const Params& p = *rest;
    auto box = read_cell_box(p);
    if (!box) return std::unexpected(box.error());
    auto chunks = chunks_of_box(*box);
    if (!chunks) return std::unexpected(chunks.error());
    const auto missing = missing_chunk_list(world.get_resource<game::mirror::ClientWorld>(), *chunks);

    // Null means the meshing resource does not exist, which differs from false, where work
    // remains. Idle requires all three collections to be empty, for the whole world and not just
    // the box.
    Value terrain;
    if (const auto* m = world.get_resource<render::ChunkMeshing>()) {
        terrain = m->jobs.empty() && m->in_flight.empty() && m->dirty.empty();
    }
    Value water;
    if (const auto* m = world.get_resource<render::WaterMeshing>()) {
        water = m->jobs.empty() && m->in_flight.empty() && m->dirty.empty();
    }
    bool camera = false;
    // A camera without a CameraActive component counts as active; one active camera is enough.
    world.query<const visuals::CameraVisuals>().each([&](engine::Entity e, const visuals::CameraVisuals&) {
        const auto* active = world.get<visuals::CameraActive>(e);
        if (!active || active->active) camera = true;
    });
    const auto* screen = world.get_resource<engine::State<shell::Screen>>();

    Value v = Value::object();
    v.set("camera_present", camera);
    v.set("chunks_loaded", missing.empty());
    v.set("client_frame", frame_json(world));
    v.set("connected", connected(world));
    // The missing chunks are a subset of the required ones, so the subtraction cannot go below
    // zero.
    v.set("loaded_chunks", static_cast<std::uint64_t>(chunks->size() - missing.size()));
    v.set("max", *p.find("max"));
    v.set("mesh_scope", "global");
    v.set("min", *p.find("min"));
    v.set("missing_chunks", chunk_list_json(missing));
    v.set("pending_edit_sequences", pending_sequences(world));
    v.set("player_present", world.has_resource<game::client_net::PredictedPlayer>());
    v.set("playing", screen && screen->current == shell::Screen::Playing);
    // A constant: idle meshes and present chunks do not promise that anything has been drawn.
    v.set("render_readiness", "not_asserted");
    v.set("required_chunks", static_cast<std::uint64_t>(chunks->size()));
    v.set("terrain_meshes_idle", std::move(terrain));
    v.set("water_meshes_idle", std::move(water));
    return v;
}

}  // namespace client::agent_bridge::observe
