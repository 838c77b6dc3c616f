/*
 * Runs the support view as a small state machine. The toggle edits the list of open overlays; the
 * update reads that list, places the cube, copies its rows over several frames and hands them to a
 * task. The collecting step later takes the finished job back and puts its mesh on the overlay
 * entity. The job belongs either to the view or to the running task, so one build runs at a time
 * and a newly gathered cube waits in Columns until the job is back. Dimming and the legend just
 * follow the view's state and its loading flag.
 */
#include "client/hud/support_view.hpp"

#include <SDL_keycode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "base/numeric.hpp"
#include "client/hud/chat.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/support_span.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/ui/motion.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/scene.hpp"
#include "engine/commands.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/column_tops.hpp"
#include "ui_toolkit/input.hpp"

namespace client::hud::support_view {

namespace {

using namespace std::chrono_literals;

// Counted from the start of one gathering to the start of the next, so a steady stream of chunk
// events gives at most four rebuilds a second.
constexpr engine::Duration REBUILD_GAP = 250ms;
constexpr float MOVE_AFTER_SQ = 64.0f;  // more than 8 blocks

bool holds_kind(const std::vector<std::uint8_t>& kinds, std::uint8_t kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Floors before the cast because a cast alone cuts towards zero: -0.5 lies in block -1, not in
// block 0.
std::int32_t floor_block(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

// The single game camera's eye, none without exactly one.
std::optional<glm::vec3> game_eye(engine::World& w) {
    std::optional<glm::vec3> eye;
    std::size_t n = 0;
    w.each<const visuals::ChunkViewer, const visuals::Transform>(
        [&](engine::Entity, const visuals::ChunkViewer&, const visuals::Transform& t) {
            ++n;
            eye = t.translation;
        });
    return n == 1 ? eye : std::nullopt;
}

void request_cube_tops(engine::World& w, const std::array<std::int32_t, 3>& origin) {
    auto* tops = w.get_resource_mut<game::mirror::ColumnTops>();
    if (!tops) return;
    // The last column is origin + 63, hence the - 1. The one-block border is left out, as the tops
    // are kept for the 64 by 64 columns of the cube itself.
    request_missing_tops(*tops, voxel_core::chunk_coord_of(origin[0]), voxel_core::chunk_coord_of(origin[0] + VIEW_SIDE - 1),
                         voxel_core::chunk_coord_of(origin[2]), voxel_core::chunk_coord_of(origin[2] + VIEW_SIDE - 1));
}

// Going back to Ready drops a gathering that was under way; its half-copied rows are filled again
// from the first entry. A task already running is left alone, and its mesh still lands in the
// right place because it carries its own origin.
void place_cube(engine::World& w, SupportView& v, glm::vec3 feet) {
    v.anchor = feet;
    v.origin = cube_origin(feet);
    v.entry_count = support_view_chunks(v.origin, VIEW_SIDE, v.entries);
    v.dirty = true;
    v.state = ViewState::Ready;
    request_cube_tops(w, v.origin);
}

void gather(engine::World& w, SupportView& v, const game::mirror::ClientWorld& world) {
    if (v.state == ViewState::Gathering) {
        // Entries are taken in fours: with 27 of them the seventh call stops at min(28, 27) = 27
        // and goes straight on to the column tops.
        const std::size_t end = std::min(v.cursor + 4, v.entry_count);
        for (std::size_t i = v.cursor; i < end; ++i) fill_support_rows(v.rows, world, v.entries[i]);
        v.cursor = end;
        if (v.cursor < v.entry_count) return;
        v.state = ViewState::Columns;
    }
    auto* tops = w.get_resource_mut<game::mirror::ColumnTops>();
    // Without the job an earlier task has not been collected yet. The state stays Columns, so the
    // gathered rows are kept and this is tried again on the next run.
    if (!tops || !v.job) return;
    if (!fill_support_tops(v.rows, world, *tops, VIEW_SIDE)) {
        v.loading = true;
        request_cube_tops(w, v.origin);
        return;
    }
    v.loading = false;
    v.state = ViewState::Ready;
    // The job takes the gathered cube; the workspace keeps the job's old buffers.
    std::swap(v.job->rows, v.rows);
    auto& pool = w.resource_mut<engine::TaskPools>().async_compute;
    // The task owns the job while it runs, which leaves v.job null; the rows must therefore be
    // swapped in before this move. The result carries the job back for reuse.
    v.task = pool.spawn([job = std::move(v.job)]() mutable {
        SupportMesh mesh = build_support_mesh(*job);
        return MeshResult{std::move(job), std::move(mesh)};
    });
}

}  // namespace

// Feet at (10.7, 70.2, -0.5) stand in block (10, 70, -1), which gives the origin (-22, 46, -33)
// and puts that block at local (32, 24, 32).
std::array<std::int32_t, 3> cube_origin(glm::vec3 feet) {
    return {floor_block(feet.x) - 32, floor_block(feet.y) - 24, floor_block(feet.z) - 32};
}

bool chunk_touches_cube(voxel_core::ChunkPos chunk, const std::array<std::int32_t, 3>& origin) {
    const std::array<std::int32_t, 3> c{chunk.x, chunk.y, chunk.z};
    for (std::size_t a = 0; a < 3; ++a) {
        // Widened to 64 bits before multiplying, so a far chunk coordinate cannot overflow.
        const std::int64_t lo = std::int64_t{c[a]} * voxel_core::CHUNK_SIZE;
        // With the origin at 0 the bordered cube covers -1 to 64: a chunk starting at 64 still
        // touches it, one starting at 65 or ending at block -2 does not. One axis apart is enough
        // to rule the chunk out.
        if (lo + voxel_core::CHUNK_SIZE <= std::int64_t{origin[a]} - 1 || lo >= std::int64_t{origin[a]} + VIEW_SIDE + 1)
            return false;
    }
    return true;
}

bool toggle_allowed(const std::vector<std::uint8_t>& overlays, bool chat_open, bool admin_open) {
    const bool only_passive = std::all_of(overlays.begin(), overlays.end(), [](std::uint8_t k) { return k == 8 || k == 9; });
    return only_passive && !chat_open && !admin_open;
}

void toggle_support_view(engine::World& w) {
    // A request opens the view without asking toggle_allowed and never closes it. It also ends
    // this run, so a V pressed in the same frame is not looked at.
    if (const auto* request = w.get_resource<ui::UiOpenRequest>(); request && *request == ui::UiOpenRequest::Support) {
        w.commands().remove_resource<ui::UiOpenRequest>();
        auto& kinds = w.resource_mut<ui::Overlays>().kinds;
        if (!holds_kind(kinds, OVERLAY_KIND)) kinds.push_back(OVERLAY_KIND);
        return;
    }
    const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    if (!keys || !keys->just_pressed.contains({SDLK_v})) return;
    const auto* chat = w.get_resource<chat::ChatInput>();
    if (!toggle_allowed(w.resource<ui::Overlays>().kinds, chat && chat->open(), admin_panel_open(w))) return;
    auto& kinds = w.resource_mut<ui::Overlays>().kinds;
    if (holds_kind(kinds, OVERLAY_KIND))
        std::erase(kinds, OVERLAY_KIND);
    else
        kinds.push_back(OVERLAY_KIND);
}

void collect_support_mesh(engine::World& w) {
    const SupportSpan span(w);
    auto& v = w.resource_mut<SupportView>();
    if (!v.task.valid() || !v.task.is_finished()) return;
    auto done = v.task.poll();
    if (!done) return;
    // The job is taken back before the state is checked. If a view closed during the build lost
    // its job here, it would wait in Columns for good after being opened again.
    v.job = std::move(done->job);
    if (v.state == ViewState::Off) return;
    ++v.meshes_built;
    visuals::Transform at;
    at.translation = glm::vec3(static_cast<float>(done->mesh.origin[0]), static_cast<float>(done->mesh.origin[1]),
                               static_cast<float>(done->mesh.origin[2]));
    auto mesh = std::make_shared<const SupportMesh>(std::move(done->mesh));
    engine::Commands commands = w.commands();
    if (v.overlay && w.is_alive(*v.overlay)) {
        const auto* old = w.get<SupportOverlay>(*v.overlay);
        // The version must move with each new mesh, since that is what the drawing side watches.
        // The entity is reused while it lives; a new one starts at 1.
        commands.entity(*v.overlay).insert(SupportOverlay{std::move(mesh), old ? old->version + 1 : 1});
        commands.entity(*v.overlay).insert(at);
        return;
    }
    v.overlay = commands.spawn(SupportOverlay{std::move(mesh), 1}, at);
}

void update_support_view(engine::World& w) {
    const SupportSpan span(w);
    auto& v = w.resource_mut<SupportView>();
    const auto* overlays = w.get_resource<ui::Overlays>();
    const auto eye = game_eye(w);
    const auto* world = w.get_resource<game::mirror::ClientWorld>();
    const bool active = overlays && holds_kind(overlays->kinds, OVERLAY_KIND) && screen_playing(w) && eye && world;
    const auto events = w.read<game::mirror::ChunkEvent>();
    if (!active) {
        if (v.state == ViewState::Off) return;
        v.state = ViewState::Off;
        v.dirty = false;
        v.loading = false;
        // The handle is cleared at once, so a mesh finished after the view is opened again spawns
        // a new entity. A running task is not cancelled; its job is collected while the view is
        // off.
        if (v.overlay) w.commands().entity(*v.overlay).despawn();
        v.overlay.reset();
        return;
    }
    const glm::vec3 feet = *eye - glm::vec3(0.0f, EYE_HEIGHT, 0.0f);
    if (v.state == ViewState::Off) {
        place_cube(w, v, feet);
        // With no last rebuild the gap does not apply, so the first gathering starts in this same
        // run.
        v.last_rebuild.reset();
        v.meshes_built = 0;
        v.loading = true;
    } else {
        const glm::vec3 d = feet - v.anchor;
        // Compared squared, from where the cube was last placed: a move of (6, 0, 6) gives 72 and
        // shifts it, (8, 0, 0) gives just 64 and does not.
        if (glm::dot(d, d) > MOVE_AFTER_SQ) place_cube(w, v, feet);
    }
    for (const game::mirror::ChunkEvent& e : events) {
        if (static_cast<std::uint8_t>(e.kind) <= 2 && chunk_touches_cube(e.pos, v.origin)) v.dirty = true;
    }
    if (v.state == ViewState::Ready) {
        const engine::Duration now = w.resource<engine::Time>().elapsed;
        if (!v.dirty || (v.last_rebuild && now - *v.last_rebuild < REBUILD_GAP)) return;
        // Cleared before the copying starts, so a chunk that changes during it sets the flag again
        // and gets another rebuild after this one.
        v.dirty = false;
        v.last_rebuild = now;
        v.rows.origin = v.origin;
        v.cursor = 0;
        v.state = ViewState::Gathering;
    }
    gather(w, v, *world);
}

void dim_for_support_view(engine::World& w) {
    const bool on = w.resource<SupportView>().state != ViewState::Off;
    // Only the cameras whose state turns are written, so the rest keep their change ticks.
    std::vector<engine::Entity> turning;
    w.each<const visuals::CameraVisuals>([&](engine::Entity e, const visuals::CameraVisuals&) {
        // Having Dimmed is what marks a camera as dimmed, so one that appears while the view is on
        // is dimmed on the next run, and none is dimmed twice.
        if (on != w.has<Dimmed>(e)) turning.push_back(e);
    });
    for (engine::Entity e : turning) {
        if (on) {
            auto& cam = *w.get_mut<visuals::CameraVisuals>(e);
            const Dimmed saved{cam.grading.exposure, cam.grading.post_saturation};
            cam.grading.exposure -= 1.0f;
            cam.grading.post_saturation *= 0.35f;
            w.insert(e, saved);
        } else {
            const Dimmed saved = *w.remove<Dimmed>(e);
            // Fetched after the removal, as changing an entity's components may move them. The
            // saved values are written back rather than computed, so the camera returns to them
            // exactly.
            auto& cam = *w.get_mut<visuals::CameraVisuals>(e);
            cam.grading.exposure = saved.exposure;
            cam.grading.post_saturation = saved.post_saturation;
        }
    }
}

void update_support_legend(engine::World& w) {
    const auto& v = w.resource<SupportView>();
    const bool off = v.state == ViewState::Off;
    for (engine::Entity e : entities_with<SupportLegend>(w)) {
        // Read before the visibility is set, so the appearing tween starts on the turn from hidden
        // to shown and not on each run.
        const auto* now = w.get<ui_toolkit::VisibilityC>(e);
        const bool was_hidden = now && now->value == ui_toolkit::Visibility::Hidden;
        set_visibility(w, e, off ? ui_toolkit::Visibility::Hidden : ui_toolkit::Visibility::Inherited);
        if (was_hidden && !off) ui::appear_tween(w, e);
    }
    const std::string_view title = v.loading ? "Loading support\u2026" : "Support view";
    for (engine::Entity e : entities_with<LegendTitle>(w)) set_text(w, e, title);
}

}  // namespace client::hud::support_view
