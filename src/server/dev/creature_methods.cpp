/*
 * Serves the creature.* developer methods: it spawns, lists, inspects and removes creatures, and
 * sets the world resources that steer them (focus, test threat, blindness). Small readers turn
 * JSON parameters into a value or a refusal, and a handler returns the first refusal before it
 * changes anything in the world. Area lookups take two steps through the ColumnIndex: whole chunk
 * columns are gathered first, then each body's position is tested. Spawning counts its cell from
 * that same index and refreshes it at the end, so a second spawn sees the first. The table at the
 * bottom ties method names to handlers.
 */
#include "server/dev/creature_methods.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "life/day_rhythm.hpp"
#include "server/creatures/column_index.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/dev_threat.hpp"
#include "server/creatures/herds.hpp"
#include "server/dev/params.hpp"
#include "voxel_core/chunk.hpp"

namespace server::dev {

namespace {

using base::json::Value;
using game::devbridge::compact_json;
using game::devbridge::INVALID_PARAMS;
using game::devbridge::MethodRecord;
using game::devbridge::read_param;
using game::devbridge::refuse;
using game::devbridge::require_params_object;
namespace cr = server::creatures;

// Indexed by the number in Mind::activity, so the order is fixed: creature_spawn writes 1, 3 and 7
// and relies on them being wander, rest and bed. A name added here also needs the bound of 11 in
// creature_row raised, or it reads as "unknown".
constexpr std::string_view ACTIVITY_NAMES[11] = {"graze", "wander", "follow", "rest", "alert", "step_away",
                                                 "flee", "bed", "watch", "forage", "pounce"};
// Indexed by the Tier value. creature_row clamps that value to 2, so anything larger is reported
// as "far".
constexpr std::string_view TIER_NAMES[3] = {"near", "mid", "far"};
// Indexed by Mind::threat_level once NO_THREAT has been ruled out.
constexpr std::string_view LEVEL_NAMES[3] = {"alert", "step_away", "flee"};
// The most creatures a 128 m spawn cell may hold after a creature.spawn, counting those already
// indexed there.
constexpr std::size_t CELL_CAP = 24;

// An id outside the species table gives "unknown" instead of an error, so one odd creature does
// not spoil a whole answer.
std::string species_name(std::uint16_t s) {
    const auto* sp = life::species_at(s);
    return sp ? std::string(sp->name) : "unknown";
}
// JSON has no way to write NaN or infinity, so such a float becomes an empty Value.
Value num(float f) { return std::isfinite(f) ? Value(static_cast<double>(f)) : Value(); }
Value vec(const cr::Vec3& v) {
    Value a = Value::array();
    for (float f : v) a.push_back(num(f));
    return a;
}
// For herd points that are kept as x and z only, without a height.
Value vec2(float x, float z) {
    Value a = Value::array();
    a.push_back(num(x));
    a.push_back(num(z));
    return a;
}
// A coordinate as the messages quote it: the single-precision value in its shortest form, as it
// was typed (15001.1, not the widened 15001.099609375), a whole number without a fraction (20000,
// not 20000.0).
std::string shortest(float f) { return fmt::format("{}", f); }

// Accepts a species by its exact name or by its index in the species table, so ids run from 0 to
// the table size minus one. A missing parameter, an unknown name and an id out of range all fall
// through to the same refusal, which lists the valid names. creature_threat passes "chase" as the
// key to read a species from there.
std::expected<std::uint16_t, BridgeError> read_kind_param(const Params& p, std::string_view key = "kind") {
    const auto* v = p.find(key);
    const auto table = life::species_table();
    if (v != nullptr) {
        if (const auto* s = v->as_string())
            for (std::size_t i = 0; i < table.size(); ++i)
                if (table[i].name == *s) return static_cast<std::uint16_t>(i);
        if (v->is_integer())
            if (const auto n = v->as_u64(); n && *n < table.size()) return static_cast<std::uint16_t>(*n);
    }
    std::string list;
    for (std::size_t i = 0; i < table.size(); ++i) list += fmt::format("{}\"{}\"", i ? ", " : "", table[i].name);
    return refuse(INVALID_PARAMS, fmt::format("`kind` must be one of [{}] or its id", list));
}

// Reads a position and keeps it only if the block that contains it lies within the world's bounds.
// Callers can then floor and divide the result without checking its range again.
std::expected<cr::Vec3, BridgeError> read_world_point(const Params& p, std::string_view name) {
    const auto* v = p.find(name);
    if (v == nullptr) return refuse(INVALID_PARAMS, fmt::format("`{}` must be [x, y, z] numbers", name));
    const auto* a = v->as_array();
    cr::Vec3 out{};
    bool ok = a != nullptr && a->size() == 3;
    for (std::size_t i = 0; ok && i < 3; ++i) {
        const auto d = (*a)[i].is_number() ? (*a)[i].as_f64() : std::nullopt;
        // Finiteness is tested after narrowing to float: 1e300 is a finite double but not a finite
        // float. The first bad element ends the loop, and the partly filled point is never
        // returned.
        ok = d.has_value() && std::isfinite(static_cast<float>(*d));
        if (ok) out[i] = static_cast<float>(*d);
    }
    if (!ok) return refuse(INVALID_PARAMS, fmt::format("`{}` must be [x, y, z] numbers, got {}", name, compact_json(*v)));
    // Floor, not truncation, finds the block: -0.5 lies in block -1, where a plain cast would give
    // 0. The saturating cast keeps floats beyond the 32-bit range defined, and the bounds test
    // then refuses them.
    auto fl = [](float f) { return base::saturating_cast<std::int32_t>(std::floor(double{f})); };
    const std::int32_t x = fl(out[0]), y = fl(out[1]), z = fl(out[2]);
    // Widened to 64 bits before abs, because the saturating cast can yield the lowest 32-bit
    // integer, whose absolute value does not fit in 32 bits.
    if (y < WORLD_MIN_Y || y > WORLD_MAX_Y || std::abs(std::int64_t{x}) > WORLD_HALF_WIDTH ||
        std::abs(std::int64_t{z}) > WORLD_HALF_WIDTH)
        return refuse(INVALID_PARAMS, fmt::format("`{}` [{}, {}, {}] is outside the world", name, shortest(out[0]),
                                                  shortest(out[1]), shortest(out[2])));
    return out;
}

// Has three outcomes: an empty optional when the parameter is absent, the number when it is valid,
// and a refusal when it is present but not a whole number. Callers supply their default with
// value_or, so a bad value is never mistaken for an absent one.
std::expected<std::optional<std::uint64_t>, BridgeError> read_whole_param(const Params& p, std::string_view name) {
    const auto* v = p.find(name);
    if (v == nullptr) return std::optional<std::uint64_t>{};
    const auto n = game::devbridge::json_u64(v);
    if (!n) return refuse(INVALID_PARAMS, fmt::format("`{}` must be a whole number", name));
    return std::optional<std::uint64_t>(*n);
}

std::expected<Box, BridgeError> read_box_params(const Params& p) {
    auto box = param_box(p);
    if (!box) return std::unexpected(box.error());
    // An upper bound on the chunk columns the box touches along an axis, with 2 added for the
    // partial columns at both ends. A span of 1984 gives 62 + 2 = 64, and 64 x 64 = 4096 still
    // passes; a span of 2016 gives 65 and a square of that size is refused. The product is what is
    // limited, so a long, narrow box is allowed, and height plays no part. It bounds the column
    // walk in gather.
    const std::int64_t wx = std::abs(std::int64_t{box->max.x} - box->min.x) / 32 + 2;
    const std::int64_t wz = std::abs(std::int64_t{box->max.z} - box->min.z) / 32 + 2;
    if (wx * wz > 4096) return refuse(INVALID_PARAMS, "the box spans over 2 x 2 km");
    return *box;
}

// Requires Creature, CreatureBody, Mind, CreatureKind and Tier on the entity, as all five are
// dereferenced without a test. creature_list checks for them first, and the query in creature_get
// asks for them.
Value creature_row(const engine::World& w, engine::Entity e) {
    const auto& c = *w.get<cr::Creature>(e);
    const auto& b = *w.get<cr::CreatureBody>(e);
    const auto& m = *w.get<cr::Mind>(e);
    Value row = Value::object();
    row.set("id", cr::creature_text(c.herd, c.index));
    row.set("herd", cr::herd_text(c.herd));
    row.set("index", static_cast<std::uint64_t>(c.index));
    row.set("kind", species_name(c.species));
    row.set("variant", static_cast<std::uint64_t>(w.get<cr::CreatureKind>(e)->variant));
    row.set("pos", vec(b.pos));
    row.set("yaw", num(b.yaw));
    row.set("on_ground", b.grounded != 0);
    row.set("activity", std::string(m.activity < 11 ? ACTIVITY_NAMES[m.activity] : "unknown"));
    row.set("act", std::string(m.act < 8 ? cr::ACT_NAMES[m.act] : "unknown"));
    row.set("tier", std::string(TIER_NAMES[std::min<std::size_t>(static_cast<std::size_t>(w.get<cr::Tier>(e)->value), 2)]));
    return row;
}

// Either a circle or a box, chosen by `near`. Point and radius count only when it is true, the box
// only when it is false.
struct Area {
    bool near = false;
    cr::Vec3 point{};
    float radius = 0.0f;
    Box box;
};

// Collects the index entries of each chunk column the area touches. This is a coarse set that can
// hold creatures outside the area, so callers must still pass each position through `inside`.
std::vector<cr::IndexEntry> gather(const engine::World& w, const Area& a) {
    std::int32_t x0, x1, z0, z1;
    if (a.near) {
        // A negative radius would put the low column above the high one; the clamp keeps the range
        // in order.
        const float r = std::max(a.radius, 0.0f);
        x0 = cr::chunk_column_of(a.point[0] - r);
        x1 = cr::chunk_column_of(a.point[0] + r);
        z0 = cr::chunk_column_of(a.point[2] - r);
        z1 = cr::chunk_column_of(a.point[2] + r);
    } else {
        x0 = voxel_core::chunk_coord_of(a.box.min.x);
        x1 = voxel_core::chunk_coord_of(a.box.max.x);
        z0 = voxel_core::chunk_coord_of(a.box.min.z);
        z1 = voxel_core::chunk_coord_of(a.box.max.z);
    }
    const auto& index = w.resource<cr::ColumnIndex>();
    std::vector<cr::IndexEntry> out;
    // Both ends are inclusive, and a column without a list in the index is skipped.
    for (std::int32_t z = z0; z <= z1; ++z)
        for (std::int32_t x = x0; x <= x1; ++x)
            if (const auto* list = index.at(x, z)) out.insert(out.end(), list->begin(), list->end());
    // Sorted by herd id and then member index, so the order of the answer does not depend on which
    // columns the creatures happen to stand in.
    std::stable_sort(out.begin(), out.end(), [](const cr::IndexEntry& p, const cr::IndexEntry& q) {
        return p.herd != q.herd ? p.herd < q.herd : p.index < q.index;
    });
    return out;
}

// The circle is measured on x and z alone, so height is ignored. The box compares whole blocks
// with both ends included: with max.x = 9, a body at 9.9 floors to 9 and is inside, while one at
// 10.0 is not.
bool inside(const Area& a, const cr::Vec3& p) {
    if (a.near) return std::hypot(p[0] - a.point[0], p[2] - a.point[2]) <= a.radius;
    auto fl = [](float f) { return base::saturating_cast<std::int32_t>(std::floor(double{f})); };
    const std::int32_t x = fl(p[0]), y = fl(p[1]), z = fl(p[2]);
    return x >= a.box.min.x && x <= a.box.max.x && y >= a.box.min.y && y <= a.box.max.y && z >= a.box.min.z &&
           z <= a.box.max.z;
}

// Spawns one herd around `pos`. Everything that can be refused is checked before the herd id is
// drawn, so a refused call uses up no id and leaves the world as it was.
MethodResult creature_spawn(engine::World& world, const Value& params) {
    auto p = require_params_object(params, {"kind", "pos", "size", "calves"});
    if (!p) return std::unexpected(p.error());
    auto kind = read_kind_param(*p);
    if (!kind) return std::unexpected(kind.error());
    auto pos = read_world_point(*p, "pos");
    if (!pos) return std::unexpected(pos.error());
    // read_kind_param returns only ids below the table size, so the lookup is dereferenced
    // directly.
    const life::Species& s = *life::species_at(*kind);
    // A species without herding data is spawned singly. For the others this is both the upper
    // limit and the default size.
    const std::uint64_t largest = s.herding ? s.herding->max_size : 1;
    auto size_param = read_whole_param(*p, "size");
    if (!size_param) return std::unexpected(size_param.error());
    const std::uint64_t size = size_param->value_or(largest);
    if (size < 1 || size > largest)
        return refuse(INVALID_PARAMS, fmt::format("`size` must be in 1..={} for {}", largest, s.name));
    // At least two members stay adults: a herd of 10 allows min(8, max_calves) calves, and a herd
    // of 1 or 2 allows none. The size test comes before the subtraction because size is unsigned
    // and 1 - 2 would wrap to a huge number.
    const std::uint64_t calf_limit =
        s.herding ? std::min<std::uint64_t>(size >= 2 ? size - 2 : 0, s.herding->max_calves) : 0;
    auto calves_param = read_whole_param(*p, "calves");
    if (!calves_param) return std::unexpected(calves_param.error());
    // By default a quarter of the herd, rounded down, within the limit: 8 members give 2 calves if
    // max_calves allows it, and 3 members give none.
    const std::uint64_t calves = calves_param->value_or(std::min(calf_limit, size / 4));
    if (calves > calf_limit)
        return refuse(INVALID_PARAMS, fmt::format("`calves` must be <= {} for {} {}", calf_limit, size, s.name));
    // floor_div keeps cells even across zero: x = -1 falls in cell -1 and x = 0 in cell 0, where
    // plain division would put both in cell 0. The whole herd is charged to the cell of `pos`.
    const std::int32_t cx = base::floor_div(base::saturating_cast<std::int32_t>(std::floor(double{(*pos)[0]})), 128);
    const std::int32_t cz = base::floor_div(base::saturating_cast<std::int32_t>(std::floor(double{(*pos)[2]})), 128);
    const std::size_t n = cr::count_indexed_in_cell(world.resource<cr::ColumnIndex>(), cx, cz);
    // With 20 creatures in the cell, 4 more are accepted (24) and 5 more are refused (25).
    if (n + size > CELL_CAP)
        return refuse(INVALID_PARAMS, fmt::format("spawn cell [{}, {}] holds {} creatures: {} more pass CELL_CAP {}", cx,
                                                  cz, n, size, CELL_CAP));

    const std::uint64_t tick = cr::sim_now(world), seed = cr::world_seed(world);
    const float e = cr::sun_now(world);
    std::uint8_t activity = 0, act = 0;
    // A species with active_below starts wandering (1) while the sun value is under its threshold
    // and resting (3) otherwise. The others start in bed (7) with the rest act at night, and
    // grazing (0) by day.
    if (s.active_below) activity = e < *s.active_below ? 1 : 3;
    else if (e < life::NIGHT_BELOW) {
        activity = 7;
        act = cr::ACT_REST;
    }
    auto& book = world.resource_mut<cr::HerdBook>();
    // The top bit is set on ids drawn here, so the first of the 16 hex digits is 8 or higher: a
    // next_id of 0 gives 8000000000000000. This keeps them apart from any id that lacks the bit.
    const std::uint64_t id = book.next_id | (std::uint64_t{1} << 63);
    ++book.next_id;
    const float spacing = s.herding ? s.herding->spacing : 0.0f;
    std::vector<cr::MemberBundle> members;
    Value ids = Value::array();
    for (std::uint64_t i = 0; i < size; ++i) {
        // Lays the members out on a spiral: each turns about 137.5 degrees from the last, and the
        // distance grows with the square root of the index, which spreads them evenly over the
        // ground. Member 0 stands at `pos` itself, member 1 one spacing away and member 4 two
        // spacings away.
        const float a = static_cast<float>(i) * 2.399963f, r = std::sqrt(static_cast<float>(i)) * spacing;
        cr::MemberBundle b;
        // Each member takes the height of `pos`; the ground under its own spot is not looked up
        // here.
        b.pos = {(*pos)[0] + std::cos(a) * r, (*pos)[1], (*pos)[2] + std::sin(a) * r};
        b.yaw = a;
        // Calves take the last indices: with size 8 and 2 calves, members 6 and 7 get variant 1.
        b.variant = i >= size - calves ? 1 : 0;
        b.mind.since = b.mind.next_think = b.mind.thought = tick;
        b.mind.activity = activity;
        b.mind.act = act;
        const auto needs = life::starting_needs(seed, id, static_cast<std::uint8_t>(i));
        b.mind.hunger = needs.hunger;
        b.mind.fatigue = needs.fatigue;
        members.push_back(b);
        ids.push_back(cr::creature_text(id, static_cast<std::uint8_t>(i)));
    }
    cr::Herd herd;
    herd.id = id;
    herd.kind = *kind;
    herd.home = {(*pos)[0], (*pos)[2]};
    herd.centre = *pos;
    (void)cr::spawn_herd(world, herd, members);
    world.apply_commands();
    // Refreshed after the commands are applied, so that the index is built from the world with the
    // new herd in it. The next creature.spawn counts its cell from this index.
    cr::update_column_index(world);
    Value out = Value::object();
    out.set("herd", cr::herd_text(id));
    out.set("ids", std::move(ids));
    return out;
}

// Answers with one row per creature in a circle or a box, in the herd and index order that gather
// produces. An area with no creatures gives an empty array.
MethodResult creature_list(engine::World& world, const Value& params) {
    auto p = require_params_object(params, {"near", "radius", "min", "max"});
    if (!p) return std::unexpected(p.error());
    Area area;
    if (p->has("near")) {
        if (p->has("min") || p->has("max")) return refuse(INVALID_PARAMS, "give {near, radius} or {min, max}, not both");
        auto point = read_world_point(*p, "near");
        if (!point) return std::unexpected(point.error());
        auto r = read_param(*p, "radius", " (m)");
        if (!r) return std::unexpected(r.error());
        // Written as a negated range test so that NaN, which fails every comparison, is refused
        // too. The upper bound also limits how many columns gather walks.
        if (!*r || !(**r >= 0.0f && **r <= 1024.0f))
            return refuse(INVALID_PARAMS, "`radius` must be a number in 0..=1024 (m)");
        area.near = true;
        area.point = *point;
        area.radius = **r;
    } else {
        auto box = read_box_params(*p);
        if (!box) return std::unexpected(box.error());
        area.box = *box;
    }
    Value rows = Value::array();
    for (const auto& entry : gather(world, area)) {
        const engine::Entity e = entry.entity;
        // An index entry is only a hint of what the entity holds, so one that lacks a component
        // creature_row needs is left out instead of failing the call.
        if (!world.has<cr::Creature>(e) || !world.has<cr::CreatureKind>(e) || !world.has<cr::CreatureBody>(e) ||
            !world.has<cr::Mind>(e) || !world.has<cr::Tier>(e))
            continue;
        if (inside(area, world.get<cr::CreatureBody>(e)->pos)) rows.push_back(creature_row(world, e));
    }
    return rows;
}

}  // namespace

// Splits "8000000000000000:12" into herd id and member index 12. The colon must be at position 16,
// and hex digits may be of either case. One leading '+' is accepted in each part; in the herd part
// it takes up one of the 16 places. Anything else gives nullopt, including a second colon, which
// fails as a digit.
std::optional<std::pair<std::uint64_t, std::uint8_t>> parse_creature_id(std::string_view text) {
    if (text.find(':') != 16) return std::nullopt;
    std::uint64_t herd = 0;
    std::string_view hex = text.substr(0, 16);
    if (hex.front() == '+') hex.remove_prefix(1);
    if (hex.empty()) return std::nullopt;
    for (char ch : hex) {
        int d = -1;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        if (d < 0) return std::nullopt;
        // Sixteen digits of 4 bits fill the 64-bit id exactly, so the shift never loses a digit.
        herd = herd << 4 | static_cast<std::uint64_t>(d);
    }
    std::string_view idx = text.substr(17);
    if (!idx.empty() && idx.front() == '+') idx.remove_prefix(1);
    if (idx.empty()) return std::nullopt;
    unsigned value = 0;
    for (char ch : idx) {
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(ch - '0');
        // Tested after each digit, so the running value never passes 2559 and a long string of
        // digits cannot overflow it. "255" is accepted, "256" is not, and leading zeros do no
        // harm.
        if (value > 255) return std::nullopt;
    }
    return std::pair{herd, static_cast<std::uint8_t>(value)};
}

namespace {

// Returns the row that creature.list gives, extended with the creature's brain, needs, threat and
// herd state.
MethodResult creature_get(engine::World& world, const Value& params) {
    auto p = require_params_object(params, {"id"});
    if (!p) return std::unexpected(p.error());
    const auto* v = p->find("id");
    // A missing id, one that is not a string and a malformed one all end in the same refusal.
    const auto id = v && v->as_string() ? parse_creature_id(*v->as_string()) : std::nullopt;
    if (!id) return refuse(INVALID_PARAMS, "`id` must be \"<16 hex digits>:<index>\" (creature.list)");
    engine::Entity found = engine::Entity::none();
    // Walks all matching creatures instead of the column index, since an id says nothing about
    // position. Asking for the components here is what lets creature_row and the MemberOf lookup
    // below dereference them. The walk does not stop early; the first match is kept.
    world.query<const cr::Creature, const cr::CreatureKind, const cr::CreatureBody, const cr::Mind, const cr::Tier,
                const cr::MemberOf>()
        .each([&](engine::Entity e, const cr::Creature& c, const cr::CreatureKind&, const cr::CreatureBody&,
                  const cr::Mind&, const cr::Tier&, const cr::MemberOf&) {
            if (found == engine::Entity::none() && c.herd == id->first && c.index == id->second) found = e;
        });
    if (found == engine::Entity::none())
        return refuse(INVALID_PARAMS, fmt::format("no creature {}", cr::creature_text(id->first, id->second)));
    Value row = creature_row(world, found);
    const auto& m = *world.get<cr::Mind>(found);
    Value brain = Value::object();
    brain.set("since", m.since);
    brain.set("next_think", m.next_think);
    brain.set("thought", m.thought);
    row.set("brain", std::move(brain));
    Value needs = Value::object();
    // Needs are stored on a scale up to 255 and reported as a fraction of it: 51 becomes 0.2 and
    // 255 becomes 1.
    needs.set("hunger", num(static_cast<float>(m.hunger) / 255.0f));
    needs.set("fatigue", num(static_cast<float>(m.fatigue) / 255.0f));
    needs.set("fear", num(static_cast<float>(m.fear) / 255.0f));
    row.set("needs", std::move(needs));
    // NO_THREAT marks the other threat fields as having no meaning, so the key is present but
    // empty.
    if (m.threat_level == cr::NO_THREAT) {
        row.set("threat", Value());
    } else {
        Value t = Value::object();
        t.set("pos", vec(m.threat_pos));
        t.set("level", std::string(m.threat_level < 3 ? LEVEL_NAMES[m.threat_level] : "unknown"));
        t.set("until", m.threat_until);
        row.set("threat", std::move(t));
    }
    const engine::Entity herd = world.get<cr::MemberOf>(found)->parent;
    // The parent is checked for life before its Herd is read; a member whose herd is gone still
    // gets its row, with an empty herd_state.
    const auto* h = world.is_alive(herd) ? world.get<cr::Herd>(herd) : nullptr;
    if (h == nullptr) {
        row.set("herd_state", Value());
    } else {
        Value hs = Value::object();
        hs.set("kind", species_name(h->kind));
        // Counts the herd's present children, which can differ from the size it was spawned with.
        hs.set("size", static_cast<std::uint64_t>(world.children(herd).size()));
        hs.set("home", vec2(h->home.x, h->home.z));
        hs.set("centre", vec(h->centre));
        hs.set("waypoint", h->waypoint ? vec2(h->waypoint->x, h->waypoint->z) : Value());
        hs.set("bed", h->bed ? vec(*h->bed) : Value());
        hs.set("watch", static_cast<std::uint64_t>(h->watch));
        hs.set("alarm", h->alarm_level != cr::NO_THREAT);
        row.set("herd_state", std::move(hs));
    }
    return row;
}

// Removes whole herds: one member inside the box is enough to take its herd, so the creature count
// returned can include members that stood outside.
MethodResult creature_clear(engine::World& world, const Value& params) {
    auto p = require_params_object(params, {"min", "max"});
    if (!p) return std::unexpected(p.error());
    auto box = read_box_params(*p);
    if (!box) return std::unexpected(box.error());
    Area area;
    area.box = *box;
    std::vector<engine::Entity> herds;
    for (const auto& entry : gather(world, area)) {
        const auto* b = world.get<cr::CreatureBody>(entry.entity);
        const auto* of = world.get<cr::MemberOf>(entry.entity);
        if (b == nullptr || of == nullptr) continue;
        if (inside(area, b->pos)) herds.push_back(of->parent);
    }
    // Each member inside adds its parent, so a herd can appear many times. unique drops only
    // neighbouring duplicates and therefore needs the sort; without the two steps a herd would be
    // counted and despawned more than once.
    std::sort(herds.begin(), herds.end());
    herds.erase(std::unique(herds.begin(), herds.end()), herds.end());
    std::uint64_t creatures = 0;
    for (const engine::Entity h : herds) {
        // The member count and the tombstone id are read from the herd entity, so both must come
        // before the despawn.
        creatures += world.children(h).size();
        if (const auto* herd = world.get<cr::Herd>(h)) world.resource_mut<cr::HerdBook>().tombstones.insert(herd->id);
        world.despawn(h);
    }
    Value out = Value::object();
    out.set("creatures", creatures);
    out.set("herds", static_cast<std::uint64_t>(herds.size()));
    return out;
}

// Sets the focus point, or clears it when `pos` is left out. The answer repeats the point now in
// force.
MethodResult creature_focus(engine::World& world, const Value& params) {
    auto p = require_params_object(params, {"pos"});
    if (!p) return std::unexpected(p.error());
    std::optional<cr::Vec3> point;
    if (p->has("pos")) {
        auto v = read_world_point(*p, "pos");
        if (!v) return std::unexpected(v.error());
        point = *v;
    }
    world.resource_mut<cr::CreatureFocus>().point = point;
    Value out = Value::object();
    out.set("focus", point ? vec(*point) : Value());
    return out;
}

// Turns a recorded moment, a tick with a distance in metres, into an object, or into an empty
// Value if it never happened.
Value pair_json(const std::optional<std::pair<std::uint64_t, float>>& p) {
    if (!p) return Value();
    Value o = Value::object();
    o.set("tick", p->first);
    o.set("m", num(p->second));
    return o;
}

// Each key is present in every report; optional parts that are unset become empty Values, so a
// reader can tell "not yet" from a number.
Value threat_report(const cr::DevThreat& t) {
    Value out = Value::object();
    out.set("pos", vec(t.pos));
    out.set("vel", vec(t.vel));
    if (t.chase) {
        Value c = Value::object();
        c.set("kind", t.chase->kind ? Value(species_name(*t.chase->kind)) : Value());
        c.set("speed", num(t.chase->speed));
        c.set("stop_m", num(t.chase->stop_m));
        c.set("stand_after_flee_s", t.chase->stand_after_flee_s ? num(*t.chase->stand_after_flee_s) : Value());
        c.set("standing", t.chase->standing);
        out.set("chase", std::move(c));
    } else {
        out.set("chase", Value());
    }
    out.set("nearest_m", t.nearest_m ? num(*t.nearest_m) : Value());
    out.set("first_alert", pair_json(t.first_alert));
    out.set("first_flee", pair_json(t.first_flee));
    Value d = Value::array();
    // One [tick, metres] pair per sample, in stored order.
    for (const auto& [tick, m] : t.distances) {
        Value pair = Value::array();
        pair.push_back(tick);
        pair.push_back(num(m));
        d.push_back(std::move(pair));
    }
    out.set("distances", std::move(d));
    return out;
}

// Starts, replaces or ends the test threat, which moves either by a fixed velocity or by chasing
// creatures. Calling it without parameters ends the threat and returns its final report, which is
// how the recorded distances are collected.
MethodResult creature_threat(engine::World& world, const Value& params) {
    auto p = require_params_object(params, {"pos", "vel", "speed", "chase", "stop_m", "stand_after_flee_s"});
    if (!p) return std::unexpected(p.error());
    const bool empty = !params.is_object() || params.size() == 0;
    std::optional<cr::DevThreat> next;
    if (!empty) {
        auto pos = read_world_point(*p, "pos");
        if (!pos) return std::unexpected(pos.error());
        cr::DevThreat t;
        t.pos = *pos;
        if (const auto* chase = p->find("chase")) {
            if (p->has("vel")) return refuse(INVALID_PARAMS, "give vel, or chase with speed, not both");
            cr::ChaseSettings c;
            // "nearest" leaves c.kind empty, meaning no particular species; any other value has to
            // name one.
            if (!(chase->as_string() && *chase->as_string() == "nearest")) {
                auto kind = read_kind_param(*p, "chase");
                if (!kind) return std::unexpected(kind.error());
                c.kind = *kind;
            }
            auto speed = read_param(*p, "speed", " (m/s)");
            if (!speed) return std::unexpected(speed.error());
            if (!*speed || !(**speed >= 0.0f && **speed <= 100.0f))
                return refuse(INVALID_PARAMS, "`speed` must be in 0..=100 (m/s)");
            c.speed = **speed;
            auto stop = read_param(*p, "stop_m", " (m)");
            if (!stop) return std::unexpected(stop.error());
            c.stop_m = stop->value_or(0.0f);
            auto stand = read_param(*p, "stand_after_flee_s", " (s)");
            if (!stand) return std::unexpected(stand.error());
            // Left as an optional with no default, so that an omitted time stays distinct from 0
            // seconds. stop_m, in contrast, falls back to 0.
            c.stand_after_flee_s = *stand;
            t.chase = c;
        } else {
            // Chase settings without a chase are refused instead of dropped silently, so the
            // caller notices the missing key.
            if (p->has("speed") || p->has("stop_m") || p->has("stand_after_flee_s"))
                return refuse(INVALID_PARAMS, "speed, stop_m and stand_after_flee_s need chase");
            const auto* v = p->find("vel");
            if (v == nullptr) return refuse(INVALID_PARAMS, "give vel [x, y, z] (m/s), or chase");
            const auto* a = v->as_array();
            bool ok = a != nullptr && a->size() == 3;
            for (std::size_t i = 0; ok && i < 3; ++i) {
                const auto d = (*a)[i].is_number() ? (*a)[i].as_f64() : std::nullopt;
                const float f = d ? static_cast<float>(*d) : 0.0f;
                // The range is tested on the narrowed float and written so that NaN fails. An
                // element that is not a number leaves f at 0, which is in range, so has_value is
                // needed to reject it.
                ok = d.has_value() && f >= -100.0f && f <= 100.0f;
                if (ok) t.vel[i] = f;
            }
            if (!ok)
                return refuse(INVALID_PARAMS,
                              fmt::format("`vel` must be [x, y, z] numbers in -100..=100 (m/s), got {}", compact_json(*v)));
        }
        next = t;
    }
    auto old = world.remove_resource<cr::DevThreat>();
    // When a threat was already running, the answer describes that one, not its replacement; a
    // first threat is echoed back as set. The report is built before `next` is moved into the
    // world on the following line.
    Value report = old ? threat_report(*old) : next ? threat_report(*next) : Value();
    if (next) world.insert_resource(std::move(*next));
    Value out = Value::object();
    out.set("threat", std::move(report));
    return out;
}

// `on` is mandatory, so a call without parameters is refused instead of being read as false and
// turning the senses back on.
MethodResult creature_blind(engine::World& world, const Value& params) {
    auto p = require_params_object(params, {"on"});
    if (!p) return std::unexpected(p.error());
    const auto* v = p->find("on");
    const auto on = v ? v->as_bool() : std::nullopt;
    if (!on) return refuse(INVALID_PARAMS, "`on` must be true or false");
    world.resource_mut<cr::CreatureOptions>().blind = *on ? 1 : 0;
    Value out = Value::object();
    out.set("blind", *on);
    return out;
}

// Each row holds the method name, its handler, a usage text, example parameters and a flag that is
// true for the methods that change the world and false for creature.list and creature.get. The
// usage of creature.spawn quotes the cell limit as plain text, so it must be edited along with
// CELL_CAP.
constexpr MethodRecord CREATURES[] = {
    {"creature.spawn", creature_spawn, "{kind, pos, size?, calves?} -> {herd, ids}; <= 24 per 128-m cell",
     R"({"kind": 0, "pos": [0, 65, 0]})", true},
    {"creature.list", creature_list, "{near, radius} | {min, max} -> rows by id", R"({"near": [0, 64, 0], "radius": 64})",
     false},
    {"creature.get", creature_get, "{id} -> row, brain, needs, herd", R"({"id": "8000000000000000:0"})", false},
    {"creature.clear", creature_clear, "{min, max}: tombstones herds inside", R"({"min": [0, 0, 0], "max": [9, 99, 9]})",
     true},
    {"creature.focus", creature_focus, "{pos} | {}: lab tier anchor", "{}", true},
    {"creature.threat", creature_threat, "{pos, vel} | {pos, chase, speed, stop_m?, stand_after_flee_s?} | {}", "{}", true},
    {"creature.blind", creature_blind, "{on}: senses off", R"({"on": false})", true},
};

}  // namespace

game::devbridge::MethodTable creature_methods() { return CREATURES; }

}  // namespace server::dev
