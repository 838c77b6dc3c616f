/*
 * Writes and reads the player, edit, admin and acknowledgement messages field by field. The fields
 * carry no names or tags on the wire, so each get must read the same widths in the same order as
 * its put, and a change to one needs the same change in the other. Messages with alternatives
 * write the variant's index first, and the reader picks the alternative from it. The fly
 * multiplier travels as one byte on a logarithmic scale.
 */
#include "game/protocol/messages.hpp"

#include <cmath>

#include "voxel_core/movement/step.hpp"

namespace game::protocol {

// Two logarithmic pieces meet at multiplier 1: 0.1 gives 0, 1 gives 106 and 25 gives 255. Values
// outside 0.1 to 25 take the nearer end.
std::uint8_t fly_mult_to_byte(float multiplier) {
    // NaN would pass through the clamps, and converting it to an integer is undefined, so it is
    // sent as the byte for multiplier 1.
    if (std::isnan(multiplier)) return 106;
    const float m = std::clamp(multiplier, 0.1f, 25.0f);
    float scaled = 0.0f;
    if (m <= 1.0f) {
        scaled = std::round((std::log(m) / std::log(10.0f) + 1.0f) * 106.0f);
    } else {
        scaled = std::round(std::log(m) * 149.0f / std::log(25.0f) + 106.0f);
    }
    return static_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

// Decoding is left to the movement code's own function, so a change to the curve above must be
// matched there.
float fly_mult_from_byte(std::uint8_t byte) { return voxel_core::movement::fly_multiplier(byte); }

void put_text_message(Writer& w, const std::string& text) { w.text(text); }
std::string get_text_message(Cursor& in) { return in.text(); }

void Codec<ClientSettings>::put(Writer& w, const ClientSettings& v) {
    w.u8(v.view_radius);
    w.boolean(v.spectator);
    w.u16(v.lod_horizon_m);
}
ClientSettings Codec<ClientSettings>::get(Cursor& in) {
    ClientSettings v;
    v.view_radius = in.u8();
    v.spectator = in.boolean();
    v.lod_horizon_m = in.u16();
    return v;
}

void Codec<PlayerInput>::put(Writer& w, const PlayerInput& v) {
    w.u32(v.seq);
    w.i8(v.forward);
    w.i8(v.strafe);
    w.f32(v.yaw);
    w.f32(v.pitch);
    w.u16(v.buttons);
    w.u8(v.fly_mult);
}
PlayerInput Codec<PlayerInput>::get(Cursor& in) {
    PlayerInput v;
    v.seq = in.u32();
    v.forward = in.i8();
    v.strafe = in.i8();
    v.yaw = in.f32();
    v.pitch = in.f32();
    v.buttons = in.u16();
    v.fly_mult = in.u8();
    return v;
}

void Codec<InputBatch>::put(Writer& w, const InputBatch& v) {
    w.length(v.inputs.size());
    for (const auto& i : v.inputs) Codec<PlayerInput>::put(w, i);
}
InputBatch Codec<InputBatch>::get(Cursor& in) {
    // The batch is a length followed by the inputs back to back, in the order of the vector.
    return InputBatch{in.list<PlayerInput>(Codec<PlayerInput>::get)};
}

namespace {

// This index is nested: removing object 7 writes the outer index 5 in EditRequest, then 1 here,
// then the id 7 as 64 bits.
void put_object_op(Writer& w, const ObjectOp& op) {
    w.variant_index(static_cast<std::uint32_t>(op.index()));
    if (auto* p = std::get_if<edit::Place>(&op)) {
        w.u16(p->kind);
        w.u8(p->rotation);
    } else if (auto* r = std::get_if<edit::Remove>(&op)) {
        w.u64(r->id);
    } else if (auto* i = std::get_if<edit::Interact>(&op)) {
        w.u64(i->id);
    }
}

ObjectOp get_object_op(Cursor& in) {
    switch (in.variant_index(3)) {
        case 1: return edit::Remove{in.u64()};
        case 2: return edit::Interact{in.u64()};
        default: {
            // Index 0 and a failed read both arrive here, and a failed cursor gives a default
            // Place without reading further.
            if (in.failed()) return edit::Place{};
            edit::Place p;
            p.kind = in.u16();
            p.rotation = in.u8();
            return p;
        }
    }
}

}  // namespace

void Codec<EditRequest>::put(Writer& w, const EditRequest& v) {
    w.u32(v.seq);
    w.block_pos(v.pos);
    // Pour, Ignite, Cannon and Wreck carry no data, so the index is all that is written for them.
    // The numbers follow the order of the variant's alternatives, so reordering those changes the
    // wire format.
    w.variant_index(static_cast<std::uint32_t>(v.op.index()));
    if (auto* s = std::get_if<edit::Set>(&v.op)) {
        w.u16(s->kind);
    } else if (auto* o = std::get_if<edit::Object>(&v.op)) {
        put_object_op(w, o->op);
    }
}
EditRequest Codec<EditRequest>::get(Cursor& in) {
    EditRequest v;
    v.seq = in.u32();
    v.pos = in.block_pos();
    switch (in.variant_index(6)) {
        case 0: v.op = edit::Set{in.u16()}; break;
        case 1: v.op = edit::Pour{}; break;
        case 2: v.op = edit::Ignite{}; break;
        case 3: v.op = edit::Cannon{}; break;
        case 4: v.op = edit::Wreck{}; break;
        case 5: v.op = edit::Object{get_object_op(in)}; break;
        // An index outside the cases leaves the operation at its default value.
        default: break;
    }
    return v;
}

void Codec<ChunkAck>::put(Writer& w, const ChunkAck& v) {
    w.u32(v.received);
    w.u32(v.lod);
}
ChunkAck Codec<ChunkAck>::get(Cursor& in) {
    ChunkAck v;
    v.received = in.u32();
    v.lod = in.u32();
    return v;
}

void Codec<AdminCmd>::put(Writer& w, const AdminCmd& v) {
    // The index tells the reader whether a float or a boolean follows; SetTime and SetDayLength
    // have the same payload and differ by the index alone.
    w.variant_index(static_cast<std::uint32_t>(v.cmd.index()));
    if (auto* t = std::get_if<admin::SetTime>(&v.cmd)) {
        w.f32(t->day_fraction);
    } else if (auto* d = std::get_if<admin::SetDayLength>(&v.cmd)) {
        w.f32(d->day_len_s);
    } else if (auto* p = std::get_if<admin::SetPaused>(&v.cmd)) {
        w.boolean(p->paused);
    }
}
AdminCmd Codec<AdminCmd>::get(Cursor& in) {
    AdminCmd v;
    switch (in.variant_index(3)) {
        case 0: v.cmd = admin::SetTime{in.f32()}; break;
        case 1: v.cmd = admin::SetDayLength{in.f32()}; break;
        case 2: v.cmd = admin::SetPaused{in.boolean()}; break;
        default: break;
    }
    return v;
}

void Codec<TopsRequest>::put(Writer& w, const TopsRequest& v) {
    w.length(v.columns.size());
    for (const auto& c : v.columns) w.column(c);
}
TopsRequest Codec<TopsRequest>::get(Cursor& in) {
    return TopsRequest{in.list<ColumnXZ>([](Cursor& c) { return c.column(); })};
}

// Several neighbouring fields are single bytes, so swapping two of them on one side only would
// still decode without an error, with their values exchanged.
void Codec<PlayerState>::put(Writer& w, const PlayerState& v) {
    w.vec3(v.pos);
    w.vec3(v.vel);
    w.f32(v.yaw);
    w.f32(v.pitch);
    w.u8(v.flags);
    w.u32(v.last_input);
    w.u8(v.teleports);
    w.u8(v.spring_delay);
    w.u8(v.spring_charge);
    w.u8(v.spring_launch_charge);
    w.u8(v.spring_flags);
    w.f32(v.glider_heading);
    w.u8(v.stun);
}
PlayerState Codec<PlayerState>::get(Cursor& in) {
    PlayerState v;
    v.pos = in.vec3();
    v.vel = in.vec3();
    v.yaw = in.f32();
    v.pitch = in.f32();
    v.flags = in.u8();
    v.last_input = in.u32();
    v.teleports = in.u8();
    v.spring_delay = in.u8();
    v.spring_charge = in.u8();
    v.spring_launch_charge = in.u8();
    v.spring_flags = in.u8();
    v.glider_heading = in.f32();
    v.stun = in.u8();
    return v;
}

}  // namespace game::protocol
