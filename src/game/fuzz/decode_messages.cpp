// Every message and component reader on arbitrary bytes; a value that reads must re-encode to
// bytes that read back to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "game/protocol/chat.hpp"
#include "game/protocol/components.hpp"
#include "game/protocol/far_fires.hpp"
#include "game/protocol/fx.hpp"
#include "game/protocol/lod.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/players.hpp"
#include "game/protocol/weather.hpp"
#include "game/protocol/world_msg.hpp"

namespace {

using namespace game::protocol;

// Takes the first value the bytes give and compares two encodings of it, not the encoding with the
// input, since the input may carry bytes after the value. Comparing bytes also asks no equality
// operator of T and is not upset by a NaN, which never equals itself.
template <typename T>
void check(std::span<const std::uint8_t> data) {
    Cursor in(data);
    auto v = read<T>(in);
    // Arbitrary bytes are mostly refused, which is no failure; from here on a value exists, so any
    // refusal of its own encoding aborts.
    if (!v) return;
    // A reader that succeeded must have stopped at or before the end of the input.
    if (in.position() > data.size()) std::abort();
    const Bytes once = encode(*v);
    auto again = decode<T>(once);
    if (!again) std::abort();
    if (encode(*again) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // Each check makes its own cursor at byte 0, so the same input is tried as every type and a
    // refusal by one does not keep the others from running.
    check<ClientSettings>(bytes);
    check<InputBatch>(bytes);
    check<EditRequest>(bytes);
    check<ChunkAck>(bytes);
    check<world_msg::WorldMsg>(bytes);
    check<chat::ChatSend>(bytes);
    check<chat::ChatMsg>(bytes);
    check<AdminAuth>(bytes);
    check<AdminStatus>(bytes);
    check<fx::FxBatch>(bytes);
    check<lod::LodMsg>(bytes);
    check<AdminCmd>(bytes);
    check<players::PlayerName>(bytes);
    check<players::PlayerList>(bytes);
    check<players::TpaRequest>(bytes);
    check<players::PlayerPings>(bytes);
    check<TopsRequest>(bytes);
    check<far_fires::FarFires>(bytes);
    check<weather::WeatherMsg>(bytes);
    check<weather::Strike>(bytes);
    check<PlayerId>(bytes);
    check<PlayerState>(bytes);
    check<debris::DebrisShape>(bytes);
    check<debris::DebrisPose>(bytes);
    check<creature::CreatureKind>(bytes);
    check<creature::CreaturePose>(bytes);
    check<creature::CreatureAct>(bytes);

    // The helpers below take values that decoded, so each is guarded by its own decode. Their
    // results are dropped: the run only shows that they return for whatever the decoder lets
    // through.
    if (auto shape = decode<debris::DebrisShape>(bytes)) (void)debris::debris_shape_acceptable(*shape);
    if (auto pose = decode<debris::DebrisPose>(bytes)) {
        const auto q = debris::unpack_rotation(pose->rot);
        (void)debris::pack_debris_pose(debris::debris_pose_position(*pose), q);
    }
    if (auto pose = decode<creature::CreaturePose>(bytes)) {
        const auto v = creature::unpack_creature_pose(*pose);
        (void)creature::pack_creature_pose(v.x, v.y, v.z, v.heading, v.grounded, v.swimming);
    }
    if (auto kind = decode<creature::CreatureKind>(bytes)) (void)creature::creature_kind_acceptable(*kind);
    return 0;
}
