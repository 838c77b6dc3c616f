/*
 * Keeps the list of distant fires in step with the server's messages and lets those that left
 * linger for the fade. replace merges a new list by tag, stamping missing entries with the time
 * they went; expire does the same to the whole list once updates stop, then drops entries whose
 * fade is over. An infinite gone marks an entry as still listed.
 */
#include "game/mirror/far_fires.hpp"

#include <algorithm>
#include <limits>

#include "voxel_core/chunk.hpp"

namespace game::mirror {

using protocol::far_fires::FarFire;

bool far_fire_acceptable(const FarFire& f) {
    if (f.half_x == 0) return false;
    if (f.half_z == 0 && f.cells == 0) return false;
    return f.pos.y >= voxel_core::MIN_BLOCK_Y && f.pos.y <= voxel_core::MAX_BLOCK_Y;
}

void FarFireList::replace(std::span<const FarFire> accepted, double now) {
    constexpr double LISTED = std::numeric_limits<double>::infinity();
    updated = true;
    last_update = now;
    for (FarFireEntry& e : fires) {
        const bool kept = std::any_of(accepted.begin(), accepted.end(), [&](const FarFire& f) { return f.tag == e.fire.tag; });
        // Only the first absence sets the time; stamping again on each later list would keep
        // restarting the fade.
        if (!kept && e.gone == LISTED) e.gone = now;
    }
    for (const FarFire& f : accepted) {
        auto it = std::find_if(fires.begin(), fires.end(), [&](const FarFireEntry& e) { return e.fire.tag == f.tag; });
        if (it != fires.end()) {
            it->fire = f;
            // A fire that returns during its fade is listed again and keeps its first seen time.
            it->gone = LISTED;
        } else {
            fires.push_back(FarFireEntry{now, LISTED, f});
        }
    }
    // Over the limit, the entry that left earliest goes first. Listed fires are never evicted, so
    // the loop ends when no others remain, even if the list is still too long.
    while (fires.size() > FAR_FIRES_MAX) {
        auto oldest = fires.end();
        for (auto it = fires.begin(); it != fires.end(); ++it) {
            if (it->gone != LISTED && (oldest == fires.end() || it->gone < oldest->gone)) oldest = it;
        }
        if (oldest == fires.end()) break;
        fires.erase(oldest);
    }
}

bool FarFireList::expiring(double now) const {
    const bool stale = updated && now - last_update >= FAR_FIRES_STALE_S;
    return std::any_of(fires.begin(), fires.end(), [&](const FarFireEntry& e) {
        // For a listed fire, now minus infinity is minus infinity, so the fade test cannot pass.
        return (stale && e.gone == std::numeric_limits<double>::infinity()) || now - e.gone >= FAR_FIRE_FADE_S;
    });
}

bool FarFireList::expire(double now) {
    bool changed = false;
    // With the last update at 10 s, listed fires are marked gone by a call at 16 s and removed by
    // one at 18 s.
    if (updated && now - last_update >= FAR_FIRES_STALE_S) {
        for (FarFireEntry& e : fires) {
            if (e.gone == std::numeric_limits<double>::infinity()) {
                e.gone = now;
                changed = true;
            }
        }
    }
    const std::size_t before = fires.size();
    std::erase_if(fires, [&](const FarFireEntry& e) { return now - e.gone >= FAR_FIRE_FADE_S; });
    return changed || fires.size() != before;
}

}  // namespace game::mirror
