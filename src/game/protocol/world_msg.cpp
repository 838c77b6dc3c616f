/*
 * Turns world messages into bytes and back, and holds two rules for using what was received. A
 * message travels as its index in the WorldMsg variant followed by that alternative's fields, with
 * no field names on the wire. Writing visits the variant through PutVariant and reading switches
 * on the index, so the two sides must agree on every field's order and width. Read failures stay
 * in the Cursor rather than in the returned value, so a caller has to check the cursor before
 * using a result.
 */
#include "game/protocol/world_msg.hpp"

#include <algorithm>
#include <cmath>

namespace game::protocol {

using namespace world_msg;

void Codec<PlacedObject>::put(Writer& w, const PlacedObject& v) {
    w.u64(v.id);
    w.u16(v.kind);
    w.block_pos(v.anchor);
    w.u8(v.rotation);
    w.u8(v.state);
}

// Mirrors put field by field. Nothing here checks the cursor, so after a short read the returned
// object may be only partly filled.
PlacedObject Codec<PlacedObject>::get(Cursor& in) {
    PlacedObject v;
    v.id = in.u64();
    v.kind = in.u16();
    v.anchor = in.block_pos();
    v.rotation = in.u8();
    v.state = in.u8();
    return v;
}

namespace {

void put_objects(Writer& w, const std::vector<PlacedObject>& list) {
    w.length(list.size());
    for (const auto& o : list) Codec<PlacedObject>::put(w, o);
}

// The tag is written even when there is no value, which keeps an absent list distinct from a
// present but empty one.
void put_optional_bytes(Writer& w, const std::optional<Bytes>& b) {
    w.option_tag(b.has_value());
    if (b) w.byte_list(*b);
}

std::optional<Bytes> get_optional_bytes(Cursor& in) {
    if (!in.option_tag()) return std::nullopt;
    return in.byte_list();
}

// One overload per alternative of WorldMsg::msg; std::visit does not compile if one has no match.
// The statement order in each overload is the wire order, and the matching case in
// Codec<WorldMsg>::get must change with it.
struct PutVariant {
    Writer& w;
    void operator()(const Welcome& v) const {
        w.u32(v.player_id);
        w.vec3(v.spawn);
        w.u8(v.view_radius);
        w.u32(v.tick);
        Codec<status::ServerStatus>::put(w, v.status);
        w.u32(v.cloud_seed);
    }
    void operator()(const Chunk& v) const {
        w.chunk_pos(v.pos);
        w.byte_list(v.payload);
        put_optional_bytes(w, v.water);
        put_objects(w, v.objects);
    }
    void operator()(const BlockChanges& v) const {
        w.chunk_pos(v.pos);
        w.u32(v.seq);
        w.length(v.changes.size());
        for (const auto& c : v.changes) {
            w.u16(c.cell);
            w.u16(c.kind);
        }
    }
    void operator()(const DropChunk& v) const { w.chunk_pos(v.pos); }
    void operator()(const FluidEnd& v) const { w.u32(v.value); }
    void operator()(const FluidFrame& v) const {
        w.chunk_pos(v.pos);
        w.boolean(v.full);
        w.byte_list(v.levels);
        put_optional_bytes(w, v.currents);
    }
    void operator()(const ColumnValue& v) const {
        w.column(v.column);
        w.i16(v.value);
    }
    void operator()(const Clock& v) const {
        w.u32(v.tick);
        w.f32(v.day_fraction);
        w.f32(v.day_len_s);
        w.u8(v.paused);
        w.u64(v.m);
    }
    void operator()(const ColumnNote& v) const {
        w.column(v.column);
        w.u16(v.n);
        w.i8(v.o);
    }
    void operator()(const Tops& v) const {
        w.column(v.column);
        w.byte_list(v.tops);
    }
    void operator()(const Slowdown& v) const {
        w.u8(v.percent);
        w.u8(v.state);
    }
    // The two lists carry their own lengths. A changed object is sent as its whole record, a
    // removed one as its id alone.
    void operator()(const Objects& v) const {
        put_objects(w, v.changed);
        w.length(v.removed.size());
        for (auto id : v.removed) w.u64(id);
    }
    void operator()(const FluidNote& v) const {
        w.u32(v.p);
        w.u8(v.q);
    }
};

}  // namespace

void Codec<WorldMsg>::put(Writer& w, const WorldMsg& v) {
    // The number is the type's position in the variant's list: BlockChanges stands third and is
    // written as 2. Reordering that list changes the wire format and breaks the case numbers in
    // get.
    w.variant_index(static_cast<std::uint32_t>(v.msg.index()));
    std::visit(PutVariant{w}, v.msg);
}

WorldMsg Codec<WorldMsg>::get(Cursor& in) {
    WorldMsg out;
    const std::uint32_t index = in.variant_index(WORLD_MSG_VARIANTS);
    // At this point out still holds a default Welcome, the variant's first alternative, so only
    // the cursor tells a failed read from a real greeting.
    if (in.failed()) return out;
    switch (index) {
        case 0: {
            Welcome v;
            v.player_id = in.u32();
            v.spawn = in.vec3();
            v.view_radius = in.u8();
            v.tick = in.u32();
            v.status = Codec<status::ServerStatus>::get(in);
            v.cloud_seed = in.u32();
            out.msg = std::move(v);
            break;
        }
        case 1: {
            Chunk v;
            v.pos = in.chunk_pos();
            v.payload = in.byte_list();
            v.water = get_optional_bytes(in);
            v.objects = in.list<PlacedObject>(Codec<PlacedObject>::get);
            out.msg = std::move(v);
            break;
        }
        case 2: {
            BlockChanges v;
            v.pos = in.chunk_pos();
            v.seq = in.u32();
            // Cell and kind are taken as they come. Range checking is left to
            // block_change_applicable, so one out-of-range entry does not cost the rest of the
            // list.
            v.changes = in.list<BlockChange>([](Cursor& c) {
                BlockChange ch;
                ch.cell = c.u16();
                ch.kind = c.u16();
                return ch;
            });
            out.msg = std::move(v);
            break;
        }
        case 3: out.msg = DropChunk{in.chunk_pos()}; break;
        case 4: out.msg = FluidEnd{in.u32()}; break;
        case 5: {
            FluidFrame v;
            v.pos = in.chunk_pos();
            v.full = in.boolean();
            v.levels = in.byte_list();
            v.currents = get_optional_bytes(in);
            out.msg = std::move(v);
            break;
        }
        case 6: {
            ColumnValue v;
            v.column = in.column();
            v.value = in.i16();
            out.msg = v;
            break;
        }
        case 7: {
            Clock v;
            v.tick = in.u32();
            v.day_fraction = in.f32();
            v.day_len_s = in.f32();
            v.paused = in.u8();
            v.m = in.u64();
            out.msg = v;
            break;
        }
        case 8: {
            ColumnNote v;
            v.column = in.column();
            v.n = in.u16();
            v.o = in.i8();
            out.msg = v;
            break;
        }
        case 9: {
            Tops v;
            v.column = in.column();
            v.tops = in.byte_list();
            out.msg = std::move(v);
            break;
        }
        case 10: {
            Slowdown v;
            v.percent = in.u8();
            v.state = in.u8();
            out.msg = v;
            break;
        }
        case 11: {
            Objects v;
            v.changed = in.list<PlacedObject>(Codec<PlacedObject>::get);
            v.removed = in.list<std::uint64_t>([](Cursor& c) { return c.u64(); });
            out.msg = std::move(v);
            break;
        }
        // Index 12, the last of the 13 alternatives, lands here. An index without its own case
        // would also be read as a FluidNote, so a new alternative needs a case as well as a larger
        // WORLD_MSG_VARIANTS.
        default: {
            FluidNote v;
            v.p = in.u32();
            v.q = in.u8();
            out.msg = v;
            break;
        }
    }
    return out;
}

}  // namespace game::protocol

namespace game::protocol::world_msg {

// The day fraction is half-open: 0.0 and 0.999 pass, 1.0 does not. The length must be above zero,
// and there isfinite is what turns away positive infinity, which the comparison alone would
// accept.
bool clock_acceptable(const Clock& clock) {
    const bool fraction_ok = std::isfinite(clock.day_fraction) && clock.day_fraction >= 0.0f && clock.day_fraction < 1.0f;
    const bool length_ok = std::isfinite(clock.day_len_s) && clock.day_len_s > 0.0f;
    return fraction_ok && length_ok;
}

// The result lies between 2 and 12. A greeting below 2 is raised to 2 first, then the smallest of
// the three limits wins: greeting 8 with request 20 gives 8, greeting 16 with request 16 gives 12,
// greeting 0 with request 5 gives 2.
std::uint8_t working_view_radius(std::uint8_t welcome_radius, std::uint8_t requested) {
    if (requested < 2) return 2;
    return std::min<std::uint8_t>({std::max<std::uint8_t>(welcome_radius, 2), requested, 12});
}

}  // namespace game::protocol::world_msg
