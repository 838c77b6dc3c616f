#pragma once
// What the water bodies keep in the fluid world: the sea's account and its ledger counters, the
// lakes, the sea and ghost faces still to be handled, the revert registry of materialised
// generated water, and the frames of reverted chunks that their clients are sent whole again.
#include <bitset>
#include <compare>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid/lakes.hpp"

namespace server::fluids {

// A watched unit: a materialised sea chunk, or a chunk column of materialised lake and river
// water (y is not compared then). Sea chunks order before columns.
struct RevertKey {
    enum class Tag : std::uint8_t { SeaChunk = 0, GeneratedColumn = 1 };
    Tag tag = Tag::SeaChunk;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;

    static RevertKey sea(voxel_core::ChunkPos c) { return {Tag::SeaChunk, c.x, c.y, c.z}; }
    static RevertKey column(std::int32_t x, std::int32_t z) { return {Tag::GeneratedColumn, x, 0, z}; }
    voxel_core::ChunkPos chunk() const { return {x, y, z}; }
    friend auto operator<=>(const RevertKey& a, const RevertKey& b) {
        if (a.tag != b.tag) return a.tag <=> b.tag;
        if (a.x != b.x) return a.x <=> b.x;
        if (a.tag == Tag::SeaChunk && a.y != b.y) return a.y <=> b.y;
        return a.z <=> b.z;
    }
    friend bool operator==(const RevertKey& a, const RevertKey& b) { return (a <=> b) == 0; }
};

// Why a key did not revert at its last examination.
enum class RevertStatus : std::uint8_t { Queued, NotReady, Waiting, Blocked, TooWide, Mismatch };

inline constexpr std::uint64_t NOT_SCHEDULED = std::numeric_limits<std::uint64_t>::max();

struct RevertEntry {
    RevertStatus status = RevertStatus::Queued;
    std::uint64_t last_touched = 0;
    std::uint64_t due = 0;
    std::uint8_t code = 0;  // for NotReady
    RevertKey blocker;      // for Blocked: the member that stopped the component
    std::uint8_t detail = 0;  // for NotReady: the reason of a busy request
};

struct SeaFace {
    voxel_core::ChunkPos key;
    std::uint8_t mask = 0;  // bit d: face d still to pin
};

struct WaterBodies {
    // The generated mass that materialised sea chunks hold; it saturates at both ends.
    std::uint64_t sea_base = 0;
    std::uint64_t materialised = 0;       // sea chunks materialised
    std::uint64_t materialised_mass = 0;  // mass they were given
    std::uint64_t clamp_in = 0;           // mass the sea clamps added
    std::uint64_t clamp_out = 0;          // and removed
    std::uint64_t reverted_mass = 0;      // mass of reverted chunks
    std::uint64_t sea_base_faults = 0;    // debits the account could not cover
    // level.json's account, until the chunks loaded with their saved cells have given this one.
    std::optional<std::uint64_t> saved_sea_base;
    // What each materialised lake and river chunk in the cells gave `sea_base`, so that the
    // account gives up exactly that when the chunk leaves the cells.
    std::map<voxel_core::ChunkPos, std::uint64_t> generated_credit;
    // Which columns of those chunks are a lake's, a bit a column: their water is the lake's, not
    // water players added.
    std::map<voxel_core::ChunkPos, std::bitset<voxel_core::CHUNK_COLUMNS>> lake_columns;
    // What those of them unloaded with their water gave up, for their return with it: the credit,
    // and the water of their lake columns, which the saves hold in `unloaded` (summed in
    // `lake_away`).
    struct Away {
        std::uint64_t credit = 0;
        std::uint64_t lake = 0;
    };
    std::map<voxel_core::ChunkPos, Away> credit_away;
    std::uint64_t lake_away = 0;

    // Lakes: the ready lakes and their saved states, and what their chunks' materialisation booked.
    voxel_core::fluid::LakeState lakes;
    std::uint64_t lake_in = 0;           // lake water written into cells
    std::uint64_t gen_materialised = 0;  // lake chunks materialised
    // Fluid chunks whose horizontal faces towards generated water are to be handled again.
    std::vector<SeaFace> ghost_faces_pending;
    std::vector<voxel_core::fluid::LakeLevelChange> lake_broadcast;  // applied, not yet sent
    std::uint64_t lake_out = 0;      // water cells gave back to lakes
    // What cells had taken from the lakes, net, when the world was opened: the saves carry it, as
    // the counters above start again from 0 while the water they counted is back in the cells.
    std::int64_t lake_net_account = 0;
    std::int64_t lake_face_net = 0;  // what lakes gave up across faces this tick

    // Ghost faces: the listed faces, where the walk stopped, the tick's budget shared with the
    // tile clamps (which spend `ghost_spent` of it first), and the faces the budget held back.
    std::vector<SeaFace> ghost_faces;
    std::optional<voxel_core::ChunkPos> ghost_cursor;
    std::uint64_t ghost_budget = 4096;
    std::uint64_t ghost_spent = 0;
    std::uint64_t ghost_deferred = 0;
    std::uint64_t ghost_faces_handled = 0;

    // Sea faces to pin against their unmaterialised neighbours, sorted, and where the walk stopped.
    std::vector<SeaFace> sea_faces;
    std::optional<voxel_core::ChunkPos> sea_cursor;
    std::uint64_t faces_pinned = 0;

    // The revert registry.
    std::map<RevertKey, RevertEntry> revert_entries;
    std::set<std::pair<std::uint64_t, RevertKey>> revert_schedule;
    // Members of blocked components, examined again ahead of the schedule; one id, one component.
    std::deque<std::pair<std::uint32_t, RevertKey>> revert_fifo;
    std::uint32_t component_ids = 0;
    // A key's last positive examination: the watched keys its water touches, and its tick.
    std::map<RevertKey, std::pair<std::vector<RevertKey>, std::uint64_t>> revert_prepared;
    std::vector<RevertKey> revert_component;  // reused by the component walk
    std::set<RevertKey> revert_seen;
    std::uint64_t too_wide = 0;
    std::uint64_t checks = 0;
    std::uint64_t reverted = 0;
    std::uint64_t components = 0;
    std::uint64_t mismatches = 0;
    std::uint64_t given_up = 0;  // keys whose check found nothing left to revert
    std::uint64_t gen_chunks_max = 0;
    double revert_ms = 0;

    // Reverted chunks, this tick: each client holding one is sent its whole chunk again, which
    // carries the generated water and its currents in place of the levels it had.
    std::vector<voxel_core::ChunkPos> resend_chunks;

    // The fluid tick the water-body passes last ran after.
    std::uint64_t passes_tick = 0;
};

// The lake balance that the saves carry and the metrics print: the account the world opened
// with and what cells took from the lakes since, net; it saturates at both ends.
inline std::int64_t lake_net(const WaterBodies& b) {
    __extension__ using i128 = __int128;
    const i128 v = i128{b.lake_net_account} + i128{b.lake_in} - i128{b.lake_out};
    constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    return v < lo ? lo : v > hi ? hi : static_cast<std::int64_t>(v);
}

}  // namespace server::fluids
