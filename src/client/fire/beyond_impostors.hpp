#pragma once
// Beyond impostors: the fires the server lists outside the chunks this client
// holds, drawn as fire impostors so that a fire on the horizon shows before its
// chunks arrive. A fire whose chunk is held gets none: the far impostors or the
// cubes draw it.
#include <cstdint>
#include <vector>

#include "client/fire/impostor_set.hpp"
#include "engine/app.hpp"
#include "game/mirror/far_fires.hpp"

namespace client::fire {

inline constexpr std::size_t BEYOND_MAX = 16;
// Real-time seconds between two recomputes while the list stays as it is.
inline constexpr double BEYOND_RECOMPUTE_S = 0.5;

// Resource.
struct BeyondImpostors {
    ImpostorSet set;  // keyed by far-fire id
    std::vector<std::uint64_t> seen;
    double last_recompute = 0.0;  // real time
};

// What a listed fire asks its impostor to be: seen `now - seen` real seconds ago, at fire clock t.
ImpostorDesc beyond_impostor_desc(const game::mirror::FarFireEntry& e, double now, float t);

void update_beyond_fires(engine::World& world);

struct BeyondPlugin {
    std::string_view name() const { return "client::fire::BeyondPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::fire
