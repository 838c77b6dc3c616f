/*
 * Polls one generation task and moves its finished chunk into the mirror, or drops it if the
 * loader's centre has since moved too far away. The return value tells only whether the task is
 * still pending, so a dropped chunk gives false just as a stored one does.
 */
#include "game/mirror/local_hand_off.hpp"

namespace game::mirror {

bool hand_off_local_chunk(engine::Task<LocalChunk>& task, const LocalLoaderView& loader, ClientWorld& world,
                          ColumnTops& tops, std::vector<ChunkEvent>& events) {
    auto done = task.poll();
    if (!done) return true;
    const std::int64_t dx = done->pos.x - loader.centre_x;
    const std::int64_t dz = done->pos.z - loader.centre_z;
    const std::int64_t reach = static_cast<std::int64_t>(loader.radius) + 1;
    // Squares are compared, so no root is needed: radius 8 gives 81, which keeps an offset of (9,
    // 0) and drops (7, 6) at 85.
    if (reach * reach < dx * dx + dz * dz) return false;
    world.insert_chunk(done->pos, std::move(done->chunk));
    if (done->tops && !tops.tops.contains(protocol::ColumnXZ{done->pos.x, done->pos.z})) {
        tops.insert(done->pos.x, done->pos.z, *done->tops);
    }
    if (done->levels) world.levels[done->pos] = std::move(done->levels);
    if (done->gen_water) world.gen_water[done->pos] = std::move(done->gen_water);
    // Raised last, so that whoever handles the event finds the levels and water already stored.
    events.push_back(ChunkEvent{ChunkEventKind::Loaded, ALL_FACES, done->pos, 0});
    return false;
}

}  // namespace game::mirror
