#pragma once
// Far fires: the burning areas of the whole world as a short list, for the clients that do not
// hold the chunks they burn in. A 64-tick cycle scans a snapshot of the burning cells into
// column sums on 63 ticks and groups touching columns into areas on the 64th; each client is
// served on its own tick of the cycle with the 16 most important areas within 1500 m.
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "engine/world.hpp"
#include "game/protocol/far_fires.hpp"
#include "voxel_core/chunk.hpp"

namespace server::far_fires {

using voxel_core::BlockPos;

inline constexpr std::size_t FAR_FIRES_MAX = 256;
inline constexpr std::size_t PER_CLIENT = 16;
inline constexpr std::size_t MESSAGE_BYTES_MAX = 385;
inline constexpr float RANGE_SQ = 2250000.0f;  // 1500 m

struct FireColumn {
    std::int32_t cx = 0, cz = 0;
    std::int64_t sx = 0, sy = 0, sz = 0;
    std::uint32_t cells = 0;
    BlockPos min, max;
};

// On a client's session while the last list it was sent was not empty.
struct FarFireSent {};

struct FarFireScan {
    std::vector<BlockPos> snapshot;
    std::size_t cursor = 0;
    std::size_t step = 0;
    std::unordered_map<std::uint64_t, FireColumn> fire_columns;
    std::vector<game::protocol::far_fires::FarFire> far_fires;
    std::uint64_t ticks = 0;  // runs so far: the cycle's tick is ticks mod 64
    std::uint64_t scanned = 0;
    std::uint64_t over_cap = 0;
    std::uint64_t build_us_max = 0;
};

// One tick of the cycle (k = tick mod 64) over the burning cells; the snapshot cells scanned.
std::size_t scan_far_fires(FarFireScan& scan, std::uint32_t k, const std::vector<BlockPos>& burning,
                           const engine::World& world);
// The indices of up to 16 far fires for a client at `pos` holding `known`, most important first.
template <typename Known>
std::vector<std::size_t> select_far_fires(const std::vector<game::protocol::far_fires::FarFire>& list,
                                          const Known& known, float px, float pz);

std::uint16_t far_fire_id(std::int32_t cx, std::int32_t cz);

void send_far_fires(engine::World& world);
base::json::Value far_fires_section(const engine::World& world);

inline constexpr std::string_view SEND_FAR_FIRES = "server::far_fires::send_far_fires";

struct FarFiresPlugin {
    std::string_view name() const { return "server::far_fires::FarFiresPlugin"; }
    void build(engine::App& app) const;
};

template <typename Known>
std::vector<std::size_t> select_far_fires(const std::vector<game::protocol::far_fires::FarFire>& list,
                                          const Known& known, float px, float pz) {
    struct Candidate {
        float score;
        std::uint16_t id;
        std::size_t index;
    };
    std::vector<Candidate> c;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& f = list[i];
        const float dx = static_cast<float>(f.pos.x) + 0.5f - px, dz = static_cast<float>(f.pos.z) + 0.5f - pz;
        const float d2 = dx * dx + dz * dz;
        if (!(d2 <= RANGE_SQ)) continue;
        if (!known.empty() && known.contains(voxel_core::chunk_pos_of(f.pos))) continue;
        c.push_back({std::max(d2, 1024.0f) / static_cast<float>(std::max<std::uint16_t>(f.cells, 1)), f.tag, i});
    }
    std::sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score < b.score;
        if (a.id != b.id) return a.id < b.id;
        return a.index < b.index;
    });
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < c.size() && i < PER_CLIENT; ++i) out.push_back(c[i].index);
    return out;
}

}  // namespace server::far_fires
