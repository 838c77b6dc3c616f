/*
 * Answers which river piece lies under one map column: it reads two integer parameters, then hands
 * the world's seed and generator kind, the fluid's reach records and its tick to `reach_status`.
 */
#include "server/dev/reach_method.hpp"

#include <limits>

#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/reaches/reach_status.hpp"
#include "server/world/columns.hpp"

namespace server::dev {

namespace {

// A missing key, a value that is not an integer and one outside 32 bits all get the same refusal.
// The range is checked on the 64-bit value before the cast, so 2147483648 is refused instead of
// wrapping to a negative column.
std::expected<std::int32_t, BridgeError> column_param(const Params& p, std::string_view key) {
    const base::json::Value* v = p.find(key);
    const auto n = v != nullptr && v->is_integer() ? v->as_i64() : std::nullopt;
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
        return game::devbridge::refuse(game::devbridge::INVALID_PARAMS, std::string(key) + " must be a 32-bit integer");
    }
    return static_cast<std::int32_t>(*n);
}

}  // namespace

MethodResult game_reach(engine::World& world, const base::json::Value& params) {
    auto p = game::devbridge::require_params_object(params, {"x", "z"});
    if (!p) return std::unexpected(p.error());
    const auto x = column_param(*p, "x");
    if (!x) return std::unexpected(x.error());
    const auto z = column_param(*p, "z");
    if (!z) return std::unexpected(z.error());
    // The parameters are checked first, so a bad column is INVALID_PARAMS even while no world is
    // open.
    const auto* w = world.get_resource<world::World>();
    if (w == nullptr) return game::devbridge::refuse(game::devbridge::REFUSED, "no world is open");
    // Without a fluid world no reach exists: generated pieces answer as natural.
    static const fluids::ReachWorld no_reaches;
    const auto* fluid = world.get_resource<fluids::FluidSim>();
    return fluids::reach_status(w->seed, w->generator_kind, fluid == nullptr ? no_reaches : fluid->reaches,
                                fluid == nullptr ? 0 : fluid->tick, *x, *z);
}

}  // namespace server::dev
