/*
 * Each codec here writes its fields in a fixed order, and its get reads them in the same order,
 * since nothing on the wire marks a field. Lists start with a count, and variants start with the
 * index of the alternative held. The readers mostly run without checks, because after a failure
 * the cursor returns zero values until the caller looks at its error.
 */
#include "game/protocol/far_fires.hpp"
#include "game/protocol/fx.hpp"
#include "game/protocol/lod.hpp"
#include "game/protocol/players.hpp"
#include "game/protocol/weather.hpp"

namespace game::protocol {

void Codec<players::PlayerList>::put(Writer& w, const players::PlayerList& v) {
    w.length(v.players.size());
    for (const auto& p : v.players) {
        w.u32(p.id);
        w.text(p.name);
    }
}
players::PlayerList Codec<players::PlayerList>::get(Cursor& in) {
    // The element reader needs no failure check: list() tests the cursor after each element and
    // returns an empty vector if one failed.
    return players::PlayerList{in.list<players::PlayerListEntry>([](Cursor& c) {
        players::PlayerListEntry e;
        e.id = c.u32();
        e.name = c.text();
        return e;
    })};
}

void Codec<players::PlayerPings>::put(Writer& w, const players::PlayerPings& v) {
    w.length(v.pings.size());
    for (const auto& p : v.pings) {
        w.u32(p.id);
        w.u16(p.ping);
    }
}
players::PlayerPings Codec<players::PlayerPings>::get(Cursor& in) {
    players::PlayerPings v;
    std::uint64_t n = in.length();
    // A failed length reads as 0, which would otherwise look like a valid empty list.
    if (in.failed()) return v;
    // Refused before any entry is read, so a long forged list costs nothing.
    if (n > players::MAX_PLAYER_PINGS) {
        in.fail(WireError::InvalidValue);
        return v;
    }
    in.reserve_for(v.pings, n);
    // The entry during which the cursor fails is still pushed, with zeros in the unread fields.
    // With a count of 3 but bytes for one entry, the vector holds two when the loop stops, and the
    // clear below drops both.
    for (std::uint64_t i = 0; i < n && !in.failed(); ++i) {
        players::PlayerPing p;
        p.id = in.u32();
        p.ping = in.u16();
        v.pings.push_back(p);
    }
    if (in.failed()) v.pings.clear();
    return v;
}

namespace {
void put_fx_list(Writer& w, const std::vector<fx::FxEntry>& list) {
    w.length(list.size());
    for (const auto& e : list) {
        w.u8(e.kind);
        w.u8(e.a);
        w.u16(e.b);
        w.block_pos(e.pos);
    }
}
fx::FxEntry get_fx_entry(Cursor& in) {
    fx::FxEntry e;
    e.kind = in.u8();
    e.a = in.u8();
    e.b = in.u16();
    e.pos = in.block_pos();
    return e;
}
}  // namespace

void Codec<fx::FxBatch>::put(Writer& w, const fx::FxBatch& v) {
    // The lists follow each other without a separator; an empty one still writes its count of 0,
    // so the reader knows where the second begins.
    put_fx_list(w, v.first);
    put_fx_list(w, v.second);
}
fx::FxBatch Codec<fx::FxBatch>::get(Cursor& in) {
    fx::FxBatch v;
    v.first = in.list<fx::FxEntry>(get_fx_entry);
    v.second = in.list<fx::FxEntry>(get_fx_entry);
    return v;
}

void Codec<lod::LodMsg>::put(Writer& w, const lod::LodMsg& v) {
    // The index is the alternative's place in the variant. get takes 1 as Key and 0 as Tile, so
    // reordering the alternatives changes the format.
    w.variant_index(static_cast<std::uint32_t>(v.msg.index()));
    if (auto* t = std::get_if<lod::Tile>(&v.msg)) {
        w.u8(t->level);
        w.i32(t->tx);
        w.i32(t->tz);
        w.u16(t->c);
        w.byte_list(t->data);
    } else if (auto* k = std::get_if<lod::Key>(&v.msg)) {
        w.u8(k->level);
        w.i32(k->tx);
        w.i32(k->tz);
    }
}
lod::LodMsg Codec<lod::LodMsg>::get(Cursor& in) {
    lod::LodMsg v;
    // An index of 2 or more fails the cursor and comes back as 0. Control then runs through the
    // Tile branch, where the reads return zeros and an empty list.
    if (in.variant_index(2) == 1) {
        lod::Key k;
        k.level = in.u8();
        k.tx = in.i32();
        k.tz = in.i32();
        v.msg = k;
        return v;
    }
    lod::Tile t;
    t.level = in.u8();
    t.tx = in.i32();
    t.tz = in.i32();
    t.c = in.u16();
    t.data = in.byte_list();
    v.msg = std::move(t);
    return v;
}

void Codec<far_fires::FarFires>::put(Writer& w, const far_fires::FarFires& v) {
    w.length(v.fires.size());
    // An entry takes 8 to 24 bytes: one to three for each u16, three to fifteen for the position
    // and one for each half size.
    for (const auto& f : v.fires) {
        w.u16(f.tag);
        w.block_pos(f.pos);
        w.u8(f.half_x);
        w.u8(f.half_y);
        w.u8(f.half_z);
        w.u16(f.cells);
    }
}
far_fires::FarFires Codec<far_fires::FarFires>::get(Cursor& in) {
    return far_fires::FarFires{in.list<far_fires::FarFire>([](Cursor& c) {
        far_fires::FarFire f;
        f.tag = c.u16();
        f.pos = c.block_pos();
        f.half_x = c.u8();
        f.half_y = c.u8();
        f.half_z = c.u8();
        f.cells = c.u16();
        return f;
    })};
}

void Codec<weather::WeatherMsg>::put(Writer& w, const weather::WeatherMsg& v) {
    w.variant_index(static_cast<std::uint32_t>(v.msg.index()));
    if (auto* a = std::get_if<weather::ByteLists>(&v.msg)) {
        w.u32(a->i);
        w.length(a->lists.size());
        // Each inner list carries its own count after the outer one, unlike the arrays below,
        // whose 16 bytes need none.
        for (const auto& b : a->lists) w.byte_list(b);
    } else if (auto* b = std::get_if<weather::Arrays>(&v.msg)) {
        w.u32(b->j);
        w.length(b->arrays.size());
        for (const auto& arr : b->arrays) w.array16(arr);
        w.u32(b->k);
        w.u32(b->l);
        w.u64(b->m);
        w.boolean(b->n);
    }
}
weather::WeatherMsg Codec<weather::WeatherMsg>::get(Cursor& in) {
    weather::WeatherMsg v;
    if (in.variant_index(2) == 1) {
        weather::Arrays b;
        b.j = in.u32();
        b.arrays = in.list<Array16>([](Cursor& c) { return c.array16(); });
        b.k = in.u32();
        b.l = in.u32();
        b.m = in.u64();
        b.n = in.boolean();
        v.msg = std::move(b);
        return v;
    }
    weather::ByteLists a;
    a.i = in.u32();
    // A failure inside one inner list empties the whole outer list.
    a.lists = in.list<Bytes>([](Cursor& c) { return c.byte_list(); });
    v.msg = std::move(a);
    return v;
}

}  // namespace game::protocol
