#pragma once
// Distant fires as the server lists them, with the times they appeared and left, so the view
// can fade them.
#include <cstdint>
#include <span>
#include <vector>

#include "game/protocol/far_fires.hpp"

namespace game::mirror {

inline constexpr std::size_t FAR_FIRES_MAX = 16;
inline constexpr double FAR_FIRES_STALE_S = 6.0;
inline constexpr double FAR_FIRE_FADE_S = 2.0;

struct FarFireEntry {
    double seen = 0.0;
    double gone = 0.0;  // +inf while listed
    protocol::far_fires::FarFire fire;
};

// Resource.
struct FarFireList {
    bool updated = false;
    double last_update = 0.0;
    std::vector<FarFireEntry> fires;

    void replace(std::span<const protocol::far_fires::FarFire> accepted, double now);
    // True when anything changed.
    bool expire(double now);
    // Whether expire(now) would change anything, without changing it.
    bool expiring(double now) const;
};

// A fire the client can use: a non-zero size, some heat, a height inside the world.
bool far_fire_acceptable(const protocol::far_fires::FarFire& fire);

}  // namespace game::mirror
