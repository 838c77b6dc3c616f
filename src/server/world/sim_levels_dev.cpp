/*
 * Serves a request that reads or changes SimLevels, and counts loaded chunks per level for the
 * metrics. sim_levels_method checks every parameter before it writes any, so a refused request
 * leaves the levels untouched. A change only sets the fields and the dirty flag; the anchor list,
 * labels and wake-ups follow at the next rebuild_sim_levels. The reply therefore shows the new
 * distance beside the anchors and counters from before the change.
 */
#include "server/world/sim_levels_dev.hpp"

#include <array>
#include <limits>
#include <optional>

#include "base/json/writer.hpp"
#include "server/input/input.hpp"
#include "server/world/columns.hpp"

namespace server::world {

namespace {

using base::json::Value;

// The range is checked on the 64-bit value before narrowing, so 2147483648 is refused instead of
// wrapping to a negative coordinate.
std::optional<std::int32_t> as_i32(const Value& v) {
    const auto i = v.as_i64();
    if (!i || *i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*i);
}

// Succeeds only for an array of exactly N elements that all fit; one bad element refuses the whole
// array.
template <std::size_t N>
std::optional<std::array<std::int32_t, N>> int_array(const Value& v) {
    const auto* a = v.as_array();
    if (a == nullptr || a->size() != N) {
        return std::nullopt;
    }
    std::array<std::int32_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto x = as_i32((*a)[i]);
        if (!x) {
            return std::nullopt;
        }
        out[i] = *x;
    }
    return out;
}

MethodError refuse(const char* prefix, const Value& v) {
    return MethodError{std::string(prefix) + base::json::to_json_text(v, base::json::Style::compact()), INVALID_PARAMS};
}

}  // namespace

std::expected<Value, MethodError> sim_levels_method(SimLevels& levels, const Value& params) {
    const auto* object = params.as_object();
    if (object == nullptr) {
        return std::unexpected(MethodError{"params must be an object", INVALID_PARAMS});
    }
    // An unknown key is refused, so a misspelt parameter gets an error and not a reply that looks
    // like success.
    for (const auto& [key, value] : *object) {
        if (key != "cp" && key != "distance" && key != "pin") {
            return std::unexpected(MethodError{"unknown parameter `" + key + "`", INVALID_PARAMS});
        }
    }
    std::optional<std::array<std::int32_t, 3>> cp;
    if (const Value* v = params.find("cp")) {
        cp = int_array<3>(*v);
        if (!cp) {
            return std::unexpected(refuse("`cp` must be [x, y, z] integers (a chunk), got ", *v));
        }
    }
    std::optional<std::uint8_t> distance;
    const Value* distance_value = params.find("distance");
    if (distance_value != nullptr) {
        const auto d = distance_value->as_u64();
        // Distance 1 is refused along with anything above 32; 0 passes and switches the levels
        // off. The upper bound also makes the narrowing to eight bits lossless.
        if (!d || (*d != 0 && (*d < 2 || *d > 32))) {
            return std::unexpected(refuse("`distance` must be 0 or 2..=32, got ", *distance_value));
        }
        distance = static_cast<std::uint8_t>(*d);
    }
    // The outer optional says whether the key was given, the inner one whether it names a column
    // or clears the pin.
    std::optional<std::optional<ColumnPos>> pin;
    if (const Value* v = params.find("pin")) {
        if (v->is_null()) {
            // A typed empty optional fills the outer level; assigning std::nullopt would read as
            // no pin parameter at all, and the old pin would stay.
            pin = std::optional<ColumnPos>{};
        } else if (const auto p = v->as_array() ? input::parse_column_pair(*v->as_array()) : std::nullopt) {
            pin = ColumnPos{p->cx, p->cz};
        } else {
            return std::unexpected(refuse("`pin` must be [cx, cz] or null, got ", *v));
        }
    }
    // All parameters have passed by now, so writing may start.
    if (distance) {
        levels.enabled = *distance != 0;
        levels.distance = *distance;
        levels.dirty = true;
    }
    // While a pin is set, the rebuild uses it in place of the requested chunks; the players stay
    // anchors.
    if (pin) {
        levels.pin = *pin;
        levels.dirty = true;
    }
    Value out = Value::object();
    out.set("distance", static_cast<std::uint64_t>(levels.enabled ? levels.distance : 0));
    Value columns = Value::array();
    for (const ColumnPos c : levels.columns) {
        columns.as_array()->push_back(Value(base::json::Array{Value(c.x), Value(c.z)}));
    }
    out.set("columns", std::move(columns));
    out.set("transitions", levels.transitions);
    out.set("resumes", levels.resumes);
    out.set("paused_work", levels.paused_work);
    out.set("paused_bodies", levels.paused_bodies);
    if (cp) {
        // The height is dropped, since levels belong to columns: [4, 9, -2] asks about column (4,
        // -2).
        const ColumnPos column{(*cp)[0], (*cp)[2]};
        // Measured against the anchors of the last rebuild, so a pin set in this same request does
        // not count yet, while a new distance already affects the level.
        const std::uint32_t d = levels.nearest_anchor(column).distance;
        out.set("level", std::string(voxel_core::world::sim_level_name(levels.level_at(column))));
        out.set("d", d);
    }
    return out;
}

Value levels_metrics(const engine::World& world) {
    const auto* levels = world.get_resource<SimLevels>();
    // Without the resource a default SimLevels is used: levels off and counters at zero.
    const SimLevels none;
    const SimLevels& l = levels != nullptr ? *levels : none;
    std::array<std::uint64_t, 3> counts{};
    if (const auto* w = world.get_resource<World>()) {
        for (const auto& [pos, entry] : w->chunks) {
            // The enum's numeric value is the index, so its order must match the active, slow and
            // paused keys below. Chunks are counted, not columns, so stacked chunks each add one.
            ++counts[static_cast<std::size_t>(l.level_at(ColumnPos{pos.x, pos.z}))];
        }
    }
    Value out = Value::object();
    out.set("active", counts[0]);
    out.set("slow", counts[1]);
    out.set("paused", counts[2]);
    out.set("transitions", l.transitions);
    out.set("resumes", l.resumes);
    out.set("paused_work", l.paused_work);
    out.set("paused_bodies", l.paused_bodies);
    return out;
}

}  // namespace server::world
