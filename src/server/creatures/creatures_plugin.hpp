#pragma once
// The creature subsystem: its switches and resources, the eight creature sets in their places
// among the server's schedules, the span timers, and the sub-plugins that register the systems.
#include <cstdint>
#include <string_view>

#include "engine/app.hpp"
#include "engine/label.hpp"

namespace server::creatures {

inline constexpr engine::SystemSet BEGIN{"server::creatures::CreatureSet::Begin"};
inline constexpr engine::SystemSet TIERS{"server::creatures::CreatureSet::Tiers"};
inline constexpr engine::SystemSet THINK{"server::creatures::CreatureSet::Think"};
inline constexpr engine::SystemSet MOVE{"server::creatures::CreatureSet::Move"};
inline constexpr engine::SystemSet HERDS{"server::creatures::CreatureSet::Herds"};
inline constexpr engine::SystemSet INDEX{"server::creatures::CreatureSet::Index"};
inline constexpr engine::SystemSet MATERIALISE{"server::creatures::CreatureSet::Materialise"};
inline constexpr engine::SystemSet VISIBILITY{"server::creatures::CreatureSet::Visibility"};

inline constexpr std::string_view TICK_SPAN_END = "server::creatures::tick_span_end";
inline constexpr std::string_view CREATURE_AUTOSAVE = "server::creatures::store::creature_autosave";
inline constexpr std::string_view CREATURE_SHUTDOWN_SAVE = "server::creatures::store::shutdown_save";
inline constexpr std::string_view CREATURE_FINAL_SAVE = "server::creatures::store::final_save";

// True while the creatures rule is on, in stress mode, or while a live herd remains.
bool creatures_wanted(const engine::World& world);

struct CreaturesPlugin {
    std::uint8_t stress = 0;
    std::uint8_t blind = 0;
    std::string_view name() const { return "server::creatures::CreaturesPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::creatures
