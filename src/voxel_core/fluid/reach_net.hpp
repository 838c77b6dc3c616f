#pragma once
// The river reach network: disturbed river pieces with their volumes, links and the mass ledger,
// the refresh of their links, the flow step and the draw grants.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/reach.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace voxel_core::fluid {

using ReachId = worldgen::ReachId;

inline constexpr std::uint32_t NO_REACH = 4294967295u;
inline constexpr std::uint32_t REACH_WALK_LIMIT = 256;

// Running totals in cell mass units since the world was created.
enum LedgerField : std::size_t {
    L_HEAD, L_RUNOFF, L_SEEP, L_DELIVERED, L_PAUSED_IN, L_CREATED, L_DRAWN, L_TAIL, L_SEA, L_LAKE, L_PAUSED_OUT,
    L_RETIRED, L_MATERIALISED, L_HELD_CLAMPED, L_BYPASS,
};
inline constexpr std::size_t LEDGER_FIELDS = 15;
inline constexpr std::size_t RESTING_FIELDS = 13;  // head .. materialised

struct Ledger {
    std::array<std::int64_t, LEDGER_FIELDS> v{};
    std::int64_t& operator[](LedgerField f) { return v[f]; }
    std::int64_t operator[](LedgerField f) const { return v[f]; }
    void add(LedgerField f, std::int64_t amount);
    friend bool operator==(const Ledger&, const Ledger&) = default;
};

enum class OutletKind : std::uint32_t { Reach = 0, Tail = 1, Sea = 2, Lake = 3, Paused = 4 };

struct ReachColumn {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::vector<std::int64_t> profile;
    friend bool operator==(const ReachColumn&, const ReachColumn&) = default;
};

struct UpstreamPoint {
    ReachId key;
    std::int64_t natural = 0;
    friend bool operator==(const UpstreamPoint&, const UpstreamPoint&) = default;
};

struct ReachRecord {
    bool ready = false;
    std::int64_t pending_mass = 0;
    std::optional<std::int64_t> diverted;
    std::vector<std::int64_t> stage_table;
    std::vector<ReachColumn> columns;
    std::vector<UpstreamPoint> upstream_points;
    std::uint32_t step_tag = 1;  // 0 next piece, 1 sea, 2 lake
    ReachId step;
    OutletKind outlet_kind = OutletKind::Sea;
    ReachId outlet;
    std::int64_t head = 0;
    std::int64_t reach_inflow_natural = 0;
    std::uint32_t downstream = NO_REACH;
    std::uint32_t natural_mask = 0;
    bool next_passthrough = false;
    bool paused_upstream = false;
    bool plain_upstream = true;
    std::int64_t volume = 0;
    std::uint64_t k = 1;
    std::int64_t base = 0;
    std::int64_t runoff = 0;
    std::int64_t draw_limit = 0;
    std::int64_t delivered_avg = 0;
    std::uint64_t awake_until = 0;
    std::int64_t head_now = 0;
    std::int64_t flow = 0;
    std::int64_t drawn = 0;
    std::int64_t delivered = 0;
    std::int64_t out = 0;
    std::int64_t last_input = 0;
    std::int64_t inflow = 0;
    std::int64_t seep_taken = 0;
    std::int64_t routed_inflow = 0;
    std::int64_t resting_inflow = 0;
    std::uint32_t quiet_ticks = 0;
    bool delivered_flag = false;
    bool outside_change = false;
    bool flowing = false;
    bool out_changed = false;
    bool asleep = false;

    // The stage index as saved: k - 1.
    std::uint8_t last_k() const;
    // The water the record holds.
    std::int64_t held() const { return ready ? volume : pending_mass; }
};

// A fresh pending record from what the generator says of its piece.
ReachRecord reach_record_from(const worldgen::NewReachRecord& generated, std::int64_t mass);

struct ReachContext {
    std::uint64_t seed = 0;
    worldgen::WorldgenKind kind = worldgen::WorldgenKind::Flat;
};

// The base discharge of a piece, without overrides: the generator's own flow.
std::int64_t reach_base_discharge(const ReachContext& ctx, const ReachId& key);

class ReachNet;
// A fresh pending record of a piece as the generator describes it (the network's base override
// standing for its own flow), holding `mass`.
ReachRecord reach_record_generated(const ReachContext& ctx, const ReachNet& net, const ReachId& key, std::int64_t mass);

class ReachNet {
public:
    std::vector<ReachId> keys;
    std::vector<ReachRecord> records;
    std::vector<std::uint32_t> due;
    std::vector<std::uint32_t> queue;
    std::vector<std::uint32_t> touched_resting;
    std::vector<std::pair<std::uint32_t, std::int64_t>> overflow;
    std::vector<std::pair<ReachId, std::int64_t>> tail_out;
    std::vector<std::uint32_t> quiet;
    std::vector<std::uint32_t> retire;
    std::vector<std::pair<ReachId, std::uint8_t>> stage_changes;
    std::vector<ReachId> new_keys;
    std::vector<ReachId> changed;
    std::vector<std::pair<ReachId, std::int64_t>> forced;
    std::vector<ReachId> forced_changed;
    std::vector<std::uint64_t> scratch_relink;
    std::vector<std::uint64_t> scratch_wake;
    Ledger ledger;
    std::array<std::int64_t, RESTING_FIELDS> resting{};
    std::uint64_t records_max = 0;
    bool dirty = false;
    bool wake_passthrough = false;
    std::map<ReachId, std::uint8_t> piece_states;
    std::map<ReachId, std::int64_t> base_overrides;

    std::optional<std::uint32_t> index_of(const ReachId& key) const;
    ReachRecord* find(const ReachId& key);
    const ReachRecord* find(const ReachId& key) const;
    std::uint32_t insert(const ReachId& key, ReachRecord record);
    void remove_at(std::uint32_t index);

    void enqueue(std::uint32_t index);
    void rest(std::uint32_t index);
    bool credit(const ReachId& key, std::int64_t amount);
    bool deliver(const ReachId& key, std::int64_t amount);
    std::int64_t draw(const ReachId& key, std::int64_t amount);
    bool set_diverted(const ReachId& key, std::uint64_t tick, std::int64_t amount);
    bool install_table(const ReachId& key, std::vector<std::int64_t> stage_table, std::vector<ReachColumn> columns);
    bool edit_column(const ReachId& key, std::int32_t x, std::int32_t z, std::int32_t top, std::int32_t bottom, bool add);
    void rebuild_totals();
    void merge_queue();

    void refresh(const ReachContext& ctx);

    void route(std::uint64_t tick);
    void balance(std::uint32_t index);
    void spill_overflow();
    std::size_t take_forced(std::span<const std::pair<ReachId, std::int64_t>> next);

    // Adds each resting sum to its ledger field (once a tick).
    void book_resting();
    // Water the records hold.
    std::int64_t water_held() const;
    // tail + drawn + sea + lake + paused_out + retired + materialised + seep + held - head - runoff
    // - delivered - paused_in - created: 0 while no water is lost or made.
    std::int64_t ledger_error() const;

private:
    // direction +1 adds the reach's resting contributions, -1 takes them back.
    void resting_contribution(std::uint32_t index, std::int64_t sign);
    void pass_on(const ReachRecord& r, std::int64_t out);
    bool apply_capacity(std::uint32_t index, std::int64_t& v);
    std::int64_t base_of(const ReachContext& ctx, const ReachId& key) const;
    std::uint8_t state_of(const ReachId& key) const;
};

// The network's flow step in its order: forced changes wake what lies below, links are refreshed,
// water is routed and every due reach balanced, quiet reaches go to rest. The reaches that rested
// are appended to `rested`; the step's stage changes are left in `stage_changes`. Reaches the
// routing woke are merged in after it, so that they are balanced in the tick whose water they
// received and passed on.
void reach_flow_step(ReachNet& net, const ReachContext& ctx, std::uint64_t tick, std::vector<std::uint32_t>& rested);

// One pending delivery to a piece without a reach; false when the caller drops it.
bool pending_delivery_decay(const ReachNet& net, std::map<ReachId, std::int64_t>& base_cache, const ReachContext& ctx,
                            std::vector<std::pair<ReachId, std::int64_t>>& promoted, std::pair<ReachId, std::int64_t>& delivery);

struct ReachDrawRequest {
    ReachId key;
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::uint8_t kind = 0;
    std::int64_t amount = 0;
    friend bool operator==(const ReachDrawRequest&, const ReachDrawRequest&) = default;
};

struct ReachDrawGrant {
    std::uint64_t found = 0;
    std::int64_t draw_limit = 0;
    std::int64_t divisor = 0;
    std::int64_t remainder = 0;
    std::int64_t requested = 0;
    std::int64_t granted = 0;
    std::int64_t taken = 0;
    ReachId key;
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::uint8_t kind = 0;
    std::uint8_t done = 0;
};

// The share of one request of a grant row: amount x limit / divisor, truncated.
std::int64_t grant_share(const ReachDrawGrant& g, std::int64_t amount);

struct ReachDrawState {
    std::vector<ReachDrawRequest> working;
    std::vector<ReachDrawRequest> standing;
    std::vector<ReachDrawGrant> grants;
};

// Rebuilds the working list from the new and standing requests and one grant row per reach.
std::size_t reach_draw_grants(ReachDrawState& state, const ReachNet& net, std::span<const ReachDrawRequest> requests);

}  // namespace voxel_core::fluid
