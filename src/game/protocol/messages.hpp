/*
 * Plain value structs are paired with Codec specialisations: put appends a value's fields to a
 * Writer, and get reads them back from a Cursor. The inline codecs write no field names or tags,
 * so both halves must agree on order and width. A get does not report failure itself; the error
 * stays in the cursor and is looked at after the read. Operations of which one applies at a time
 * are held in variants.
 */
#pragma once
// Client-to-server messages and the player components of the `game::protocol` module.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "game/protocol/wire.hpp"

namespace game::protocol {

// build_server_status copies this into ServerStatus::protocol.
inline constexpr std::uint32_t PROTOCOL_REVISION = 53;

struct ClientSettings {
    std::uint8_t view_radius = 0;  // chunks
    bool spectator = false;
    std::uint16_t lod_horizon_m = 0;
    friend bool operator==(const ClientSettings&, const ClientSettings&) = default;
};

struct PlayerInput {
    std::uint32_t seq = 0;
    std::int8_t forward = 0;
    std::int8_t strafe = 0;
    float yaw = 0.0f;
    float pitch = 0.0f;
    std::uint16_t buttons = 0;
    // 106 stands for 1.0, so an input that leaves this alone flies at unscaled speed; 0 would mean
    // a tenth of it.
    std::uint8_t fly_mult = 106;
    friend bool operator==(const PlayerInput&, const PlayerInput&) = default;
};

// Fly-speed multiplier on the two-part log scale: 0 <-> 0.1, 106 <-> 1.0, 255 <-> 25.
std::uint8_t fly_mult_to_byte(float multiplier);
// By the anchors above, 106 steps span a factor of 10 and the other 149 a factor of 25, so one
// step is about 2.2 percent on either part.
float fly_mult_from_byte(std::uint8_t byte);

// Oldest first; the client repeats its newest four inputs in every batch.
struct InputBatch {
    std::vector<PlayerInput> inputs;
    friend bool operator==(const InputBatch&, const InputBatch&) = default;
};

namespace edit {
struct Set {
    std::uint16_t kind = 0;  // block kind; 0 (air) removes the block
    friend bool operator==(const Set&, const Set&) = default;
};
// Pour, Ignite, Cannon and Wreck have no fields: the alternative held in EditOp is the whole
// operation, and the position comes from EditRequest::pos.
struct Pour {
    friend bool operator==(const Pour&, const Pour&) = default;
};
struct Ignite {
    friend bool operator==(const Ignite&, const Ignite&) = default;
};
struct Cannon {
    friend bool operator==(const Cannon&, const Cannon&) = default;
};
struct Wreck {
    friend bool operator==(const Wreck&, const Wreck&) = default;
};
struct Place {
    std::uint16_t kind = 0;  // object kind
    std::uint8_t rotation = 0;
    friend bool operator==(const Place&, const Place&) = default;
};
struct Remove {
    std::uint64_t id = 0;
    friend bool operator==(const Remove&, const Remove&) = default;
};
struct Interact {
    std::uint64_t id = 0;
    friend bool operator==(const Interact&, const Interact&) = default;
};
}  // namespace edit

using ObjectOp = std::variant<edit::Place, edit::Remove, edit::Interact>;

namespace edit {
// Stands after ObjectOp because the member needs the finished variant, which itself needs Place,
// Remove and Interact to be complete types.
struct Object {
    ObjectOp op;
    friend bool operator==(const Object&, const Object&) = default;
};
}  // namespace edit

using EditOp = std::variant<edit::Set, edit::Pour, edit::Ignite, edit::Cannon, edit::Wreck, edit::Object>;

// A default request holds edit::Set with kind 0, as a variant starts out with its first
// alternative. That is a removal, so op has to be filled in before use.
struct EditRequest {
    std::uint32_t seq = 0;
    BlockPos pos;
    EditOp op;
    friend bool operator==(const EditRequest&, const EditRequest&) = default;
};

struct ChunkAck {
    std::uint32_t received = 0;
    std::uint32_t lod = 0;
    friend bool operator==(const ChunkAck&, const ChunkAck&) = default;
};

// 64 hex digits when well formed; the server checks it.
struct AdminAuth {
    std::string token;
    friend bool operator==(const AdminAuth&, const AdminAuth&) = default;
};

struct AdminStatus {
    bool granted = false;
    friend bool operator==(const AdminStatus&, const AdminStatus&) = default;
};

namespace admin {
struct SetTime {
    float day_fraction = 0.0f;
    friend bool operator==(const SetTime&, const SetTime&) = default;
};
struct SetDayLength {
    float day_len_s = 0.0f;
    friend bool operator==(const SetDayLength&, const SetDayLength&) = default;
};
struct SetPaused {
    bool paused = false;
    friend bool operator==(const SetPaused&, const SetPaused&) = default;
};
}  // namespace admin

struct AdminCmd {
    std::variant<admin::SetTime, admin::SetDayLength, admin::SetPaused> cmd;
    friend bool operator==(const AdminCmd&, const AdminCmd&) = default;
};

struct TopsRequest {
    std::vector<ColumnXZ> columns;
    friend bool operator==(const TopsRequest&, const TopsRequest&) = default;
};

// The player's identity; the same value names the player in chat, lists and teleport requests.
struct PlayerId {
    std::uint32_t value = 0;
    friend bool operator==(const PlayerId&, const PlayerId&) = default;
};

// teleports is carried from the previous state by packed_player_state, not produced by the
// movement step. The defaulted comparison works on float values: a NaN in any float field makes a
// state unequal even to its own copy.
struct PlayerState {
    Vec3 pos;
    Vec3 vel;
    float yaw = 0.0f;
    float pitch = 0.0f;
    std::uint8_t flags = 0;
    std::uint32_t last_input = 0;
    std::uint8_t teleports = 0;
    std::uint8_t spring_delay = 0;
    std::uint8_t spring_charge = 0;
    std::uint8_t spring_launch_charge = 0;
    std::uint8_t spring_flags = 0;
    float glider_heading = 0.0f;
    std::uint8_t stun = 0;
    friend bool operator==(const PlayerState&, const PlayerState&) = default;
};

// The one encoding of a message that is a single string.
void put_text_message(Writer& w, const std::string& text);
// AdminAuth and players::PlayerName both rely on this pair, so a change to one half must be
// matched in the other.
std::string get_text_message(Cursor& in);

template <> struct Codec<ClientSettings> {
    static void put(Writer& w, const ClientSettings& v);
    static ClientSettings get(Cursor& in);
};
template <> struct Codec<PlayerInput> {
    static void put(Writer& w, const PlayerInput& v);
    static PlayerInput get(Cursor& in);
};
template <> struct Codec<InputBatch> {
    static void put(Writer& w, const InputBatch& v);
    static InputBatch get(Cursor& in);
};
template <> struct Codec<EditRequest> {
    static void put(Writer& w, const EditRequest& v);
    static EditRequest get(Cursor& in);
};
template <> struct Codec<ChunkAck> {
    static void put(Writer& w, const ChunkAck& v);
    static ChunkAck get(Cursor& in);
};
template <> struct Codec<AdminAuth> {
    static void put(Writer& w, const AdminAuth& v) { put_text_message(w, v.token); }
    static AdminAuth get(Cursor& in) { return AdminAuth{get_text_message(in)}; }
};
template <> struct Codec<AdminStatus> {
    // Takes one byte. A failed read gives granted = false, because boolean() returns true only for
    // a byte of exactly 1.
    static void put(Writer& w, const AdminStatus& v) { w.boolean(v.granted); }
    static AdminStatus get(Cursor& in) { return AdminStatus{in.boolean()}; }
};
template <> struct Codec<AdminCmd> {
    static void put(Writer& w, const AdminCmd& v);
    static AdminCmd get(Cursor& in);
};
template <> struct Codec<TopsRequest> {
    static void put(Writer& w, const TopsRequest& v);
    static TopsRequest get(Cursor& in);
};
template <> struct Codec<PlayerId> {
    // A varint of one to five bytes: 300 is written as AC 02. A failed read also gives 0, so the
    // cursor must be checked before the value is used as an id.
    static void put(Writer& w, const PlayerId& v) { w.u32(v.value); }
    static PlayerId get(Cursor& in) { return PlayerId{in.u32()}; }
};
template <> struct Codec<PlayerState> {
    static void put(Writer& w, const PlayerState& v);
    static PlayerState get(Cursor& in);
};

}  // namespace game::protocol
