/*
 * Chooses the fluid frames one client gets in a tick, nearest chunks first, within a byte budget
 * that refills on each pass. The session's dirty set names the chunks that need a whole frame;
 * other known chunks get the window's deltas. Chunks enter that set when the client gets a chunk
 * frame, when their currents are reset, or when the budget runs out before their turn. The
 * payloads come from the shared wire state, so the window's level frames must be built before this
 * pass.
 */
#include "server/fluids/wire/send.hpp"

#include <algorithm>

#include "server/fluids/wire/wire.hpp"
#include "voxel_core/codec.hpp"

namespace server::fluids {

namespace {

namespace wm = game::protocol::world_msg;

// Ordered by distance, then by key, so ties fall the same way each time and two entries for one
// chunk end up side by side.
struct Candidate {
    std::int64_t d2 = 0;
    ChunkPos key;
    friend auto operator<=>(const Candidate& a, const Candidate& b) {
        if (a.d2 != b.d2) return a.d2 <=> b.d2;
        return a.key <=> b.key;
    }
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

std::int64_t d2_of(ChunkPos k, ChunkPos c) {
    const std::int64_t dx = k.x - c.x;
    const std::int64_t dy = k.y - c.y;
    const std::int64_t dz = k.z - c.z;
    return dx * dx + dy * dy + dz * dz;
}

// New chunk frames bring a full fluid frame; forgotten chunks leave the fluid sets.
void follow_known_chunks(FluidSession& s, const voxel_core::ChunkPosSet& known, const FluidWire& wire) {
    for (auto it = s.tracked.begin(); it != s.tracked.end();) {
        if (known.contains(*it)) {
            ++it;
            continue;
        }
        // Without this a forgotten chunk would still be sent as a full frame, since dirty chunks
        // become candidates without a look at the known set.
        s.fluid_dirty.erase(*it);
        it = s.tracked.erase(it);
    }
    for (const ChunkPos k : known) {
        if (!s.tracked.insert(k).second) continue;
        // A chunk with neither levels nor a current record has nothing published, so it is tracked
        // without a frame.
        if (wire.level_memory.contains(k) || wire.currents.records.contains(k)) s.fluid_dirty.insert(k);
    }
}

// Borrows its byte vectors from the wire state or from a static empty frame. The levels pointer
// must be set before size() is called; null currents mean the frame carries none.
struct Payloads {
    const std::vector<std::uint8_t>* levels = nullptr;
    const std::vector<std::uint8_t>* currents = nullptr;
    std::size_t size() const { return levels->size() + (currents != nullptr ? currents->size() : 0); }
};

// A full frame carries the chunk's whole levels and currents, a delta this window's changes.
Payloads fluid_payloads(FluidWire& wire, ChunkPos k, bool full) {
    Payloads p;
    if (full) {
        // Packed on first use and then cached in the wire state, so clients that need the same
        // chunk share one build.
        p.levels = &full_level_frame(wire, k);
        if (const CurrentRecord* r = current_record(wire.currents, k)) p.currents = &r->payload;
        return p;
    }
    const auto levels = wire.level_frames.find(k);
    // A frame of currents alone still carries a level delta, one of no rows, so that it decodes.
    p.levels = levels != wire.level_frames.end() ? &levels->second : &voxel_core::empty_frame_blob();
    if (const auto it = wire.currents.frames.find(k); it != wire.currents.frames.end()) p.currents = &it->second;
    return p;
}

}  // namespace

void refresh_framed_chunks(FluidSession& s, std::span<const ChunkPos> framed, const FluidWire& wire) {
    for (const ChunkPos k : framed) {
        if (wire.level_memory.contains(k) || wire.currents.records.contains(k)) s.fluid_dirty.insert(k);
    }
}

void follow_known_changes(FluidSession& s, const voxel_core::ChunkPosSet& known, std::span<const ChunkPos> framed,
                          std::span<const ChunkPos> left, std::uint32_t frames_sent, const FluidWire& wire) {
    for (const ChunkPos k : left) {
        // A chunk that left and came back within the tick is still known and stays tracked.
        if (known.contains(k) || s.tracked.erase(k) == 0) continue;
        s.fluid_dirty.erase(k);
    }
    for (const ChunkPos k : framed) {
        // A chunk that was sent again is already tracked and is passed over here;
        // refresh_framed_chunks is what marks it for a full frame.
        if (!known.contains(k) || !s.tracked.insert(k).second) continue;
        if (wire.level_memory.contains(k) || wire.currents.records.contains(k)) s.fluid_dirty.insert(k);
    }
    // With both counts up to date, fluid_frames_for_client finds no difference and skips its walk
    // over all known chunks.
    s.frames_seen = frames_sent;
    s.known_seen = known.size();
}

void fluid_frames_for_client(FluidSession& s, const voxel_core::ChunkPosSet& known, std::uint32_t frames_sent,
                             ChunkPos centre, FluidWire& wire, std::vector<wm::FluidFrame>& out) {
    // A cheap test for a change in the known set: the frame count, the size, or one set being
    // empty while the other is not.
    if (s.frames_seen != frames_sent || s.known_seen != known.size() || s.tracked.empty() != known.empty()) {
        follow_known_chunks(s, known, wire);
        s.frames_seen = frames_sent;
        s.known_seen = known.size();
    }
    s.fluid_budget = std::min<std::int64_t>(s.fluid_budget + s.fluid_budget_rate, FLUID_BUDGET_CAP);
    std::vector<Candidate> cands;
    for (const ChunkPos k : s.fluid_dirty) cands.push_back({d2_of(k, centre), k});
    if (wire.frames_ready) {
        // A chunk whose currents were dropped is sent whole.
        for (const ChunkPos k : wire.currents.reset_chunks) {
            if (known.contains(k) && s.fluid_dirty.insert(k).second) cands.push_back({d2_of(k, centre), k});
        }
        for (const auto& [k, frame] : wire.level_frames) {
            // Dirty chunks are already candidates, and their full frame covers the delta.
            if (known.contains(k) && !s.fluid_dirty.contains(k)) cands.push_back({d2_of(k, centre), k});
        }
        for (const auto& [k, frame] : wire.currents.frames) {
            if (known.contains(k) && !s.fluid_dirty.contains(k)) cands.push_back({d2_of(k, centre), k});
        }
    }
    if (cands.empty()) return;
    std::sort(cands.begin(), cands.end());
    // A chunk with both a level delta and a current delta was added twice. Sorting put the two
    // together, so one frame carries both.
    cands.erase(std::unique(cands.begin(), cands.end()), cands.end());
    for (std::size_t i = 0; i < cands.size(); ++i) {
        const ChunkPos k = cands[i].key;
        const bool full = s.fluid_dirty.contains(k);
        const Payloads p = fluid_payloads(wire, k, full);
        const auto cost = static_cast<std::int64_t>(p.size()) * 64;
        // Each byte costs 64, so 300 bytes cost 19200. A budget at its cap sends a frame of any
        // size, or one dearer than the cap could never go: 20000 bytes cost 1280000 and leave the
        // balance at -231424, which later passes refill.
        if (s.fluid_budget < FLUID_BUDGET_CAP && s.fluid_budget < cost) {
            // What this client misses now it gets whole later.
            for (std::size_t j = i; j < cands.size(); ++j) s.fluid_dirty.insert(cands[j].key);
            ++s.missed;
            return;
        }
        s.fluid_budget -= cost;
        s.fluid_bytes_sent += p.size();
        if (p.currents != nullptr) {
            s.current_bytes_sent += p.currents->size();
            wire.currents.current_bytes += p.currents->size();
        }
        if (full) {
            ++s.full_fluid_frames;
        } else {
            ++s.delta_frames;
        }
        // Cleared only once the frame is paid for, so a chunk held back by the budget stays due
        // for a full frame.
        s.fluid_dirty.erase(k);
        out.push_back(wm::FluidFrame{k, full, *p.levels,
                                     p.currents != nullptr ? std::optional<std::vector<std::uint8_t>>(*p.currents)
                                                           : std::nullopt});
    }
}

}  // namespace server::fluids
