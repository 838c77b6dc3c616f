/*
 * Inspects the aimed block: it finds the block's support status in the background, fills a card
 * with its facts and keeps the card, a marker and a joining line beside it on screen.
 * toggle_inspect puts the card's kind in the overlay list, update_inspect_probe reads that list
 * and the aim to set the target and status in Inspect, and UpdateInspectCard turns them into text.
 * place_inspect_parts later projects the target through the camera. The support job is owned
 * either by Inspect or by the running task, so one probe runs at a time and a null job means it is
 * away.
 */
#include "client/hud/inspect.hpp"

#include <SDL_keycode.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "client/hud/hud_plugin.hpp"
#include "client/hud/support_span.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/placement.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/hud/support_view.hpp"
#include "client/shell/block_facts.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/scene.hpp"
#include "engine/commands.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/column_tops.hpp"
#include "renderer/camera.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::hud::inspect {

namespace {

using support_view::SupportStatus;
using ui_toolkit::Color;
using ui_toolkit::Val;

bool holds_kind(const ui::Overlays& o, std::uint8_t kind) {
    return std::find(o.kinds.begin(), o.kinds.end(), kind) != o.kinds.end();
}

// Sets one of the node's px offsets only when it differs.
void set_node_px(engine::World& w, engine::Entity e, Val ui_toolkit::Node::*field, float px) {
    // Compares through the read-only access first, so a part that stands still is not taken
    // mutably each frame. An entity without a Node is left alone.
    const auto* node = w.get<ui_toolkit::Node>(e);
    if (!node || (node->*field) == Val::px(px)) return;
    w.get_mut<ui_toolkit::Node>(e)->*field = Val::px(px);
}

// Keeps a box 16 px inside both edges of the UI area. With an extent of 1280 and a size of 300 the
// upper bound is 964, so 1000 becomes 964. For a box too large to fit, the max keeps the upper
// bound from falling below 16, which std::clamp does not allow; the box then sits at 16.
float clamp_edge(float v, float ui_extent, float size) {
    const float upper = std::max(16.0f, ui_extent - size - 16.0f);
    return std::clamp(v, 16.0f, upper);
}

// World point to UI pixels, none when it is off screen. UI y grows downwards, so y is flipped: ndc
// (0.5, 0.5) on a 1280 by 720 area gives (960, 180).
std::optional<glm::vec2> project(const ViewOf& view, glm::vec3 p) {
    const glm::vec4 clip = view.view_projection * glm::vec4(p, 1.0f);
    // A point at or behind the camera plane has w of zero or less, and dividing by it would mirror
    // the point onto the screen. The negated test turns away NaN as well.
    if (!(clip.w > 0.0f)) return std::nullopt;
    const glm::vec2 ndc(clip.x / clip.w, clip.y / clip.w);
    const glm::vec2 ui = glm::vec2(ndc.x * 0.5f + 0.5f, 0.5f - ndc.y * 0.5f) * view.ui_size;
    // Must stay beside the range test: NaN fails every comparison below and would pass as a point
    // on screen.
    if (!std::isfinite(ui.x) || !std::isfinite(ui.y)) return std::nullopt;
    if (ui.x < 0.0f || ui.y < 0.0f || ui.x > view.ui_size.x || ui.y > view.ui_size.y) return std::nullopt;
    return ui;
}

// The game camera's view and the UI area it draws under, none without a single camera.
std::optional<ViewOf> game_view(engine::World& w) {
    std::optional<ViewOf> out;
    std::size_t cameras = 0;
    const glm::vec2 viewport = w.has_resource<ui_toolkit::UiViewport>() ? w.resource<ui_toolkit::UiViewport>().size
                                                                        : glm::vec2(1280.0f, 720.0f);
    const float scale = w.has_resource<ui_toolkit::UiScale>() ? w.resource<ui_toolkit::UiScale>().factor : 1.0f;
    w.query<const visuals::ChunkViewer, const visuals::Transform, const visuals::CameraVisuals>().each(
        [&](const visuals::ChunkViewer&, const visuals::Transform& t, const visuals::CameraVisuals& v) {
            ++cameras;
            renderer::Perspective p = v.projection;
            // The aspect comes from the UI viewport and not from the stored projection, so
            // projected points match the area the UI covers. A zero height falls back to 1.
            p.aspect = viewport.y > 0.0f ? viewport.x / viewport.y : 1.0f;
            const glm::mat4 world_from_camera = glm::translate(glm::mat4(1.0f), t.translation) * glm::mat4_cast(t.rotation);
            // The eye's transform is inverted to get the view matrix. The UI area is the viewport
            // over the scale: 1920 px wide at scale 1.5 is 1280 UI pixels. The small lower bound
            // keeps a zero scale from dividing by zero.
            out = ViewOf{renderer::projection_matrix(p) * glm::inverse(world_from_camera), t.translation,
                         viewport / std::max(scale, 1e-6f), scale};
        });
    // With several cameras the last one visited would win by chance, so no view is given and the
    // parts are hidden.
    if (cameras != 1) return std::nullopt;
    return out;
}

}  // namespace

bool card_wanted(bool pinned, bool key_held, const std::vector<std::uint8_t>& overlays, bool chat_open, bool admin_open) {
    if (pinned) return true;
    if (!key_held) return false;
    // Kind 8 is the card's own entry in the list. Were it not let through, the open card would
    // count as a blocking overlay and close itself on the next frame, flickering while the key is
    // held. An empty list passes.
    const bool only_passive = std::all_of(overlays.begin(), overlays.end(), [](std::uint8_t k) { return k == 8 || k == 9; });
    return only_passive && !chat_open && !admin_open;
}

void toggle_inspect(engine::World& w) {
    const SupportSpan span(w);
    auto& inspect = w.resource_mut<Inspect>();
    // The open request is used up once: it pins the card, and the resource is removed so it is not
    // read again. Nothing in this function clears the pin.
    if (const auto* request = w.get_resource<ui::UiOpenRequest>(); request && *request == ui::UiOpenRequest::Inspect) {
        inspect.pinned = true;
        w.commands().remove_resource<ui::UiOpenRequest>();
    }
    bool key_held = false;
    if (const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>()) {
        for (std::int32_t k : {SDLK_LALT, SDLK_RALT, SDLK_c}) key_held = key_held || keys->pressed.contains({k});
    }
    const auto& overlays = w.resource<ui::Overlays>();
    const auto* chat = w.get_resource<chat::ChatInput>();
    const bool wanted = card_wanted(inspect.pinned, key_held, overlays.kinds, chat && chat->open(), admin_panel_open(w));
    // Returning when the list already agrees leaves Overlays unmodified on quiet frames and keeps
    // the kind from being pushed twice.
    if (wanted == holds_kind(overlays, OVERLAY_KIND)) return;
    auto& kinds = w.resource_mut<ui::Overlays>().kinds;
    if (wanted)
        kinds.push_back(OVERLAY_KIND);
    else
        std::erase(kinds, OVERLAY_KIND);
}

// Runs each frame in steps: collect a finished probe, choose the target, try the support view for
// an instant answer, then prepare and start a probe. Where an input is missing it returns with the
// request still set, and the next frame goes on from there.
void update_inspect_probe(engine::World& w) {
    const SupportSpan span(w);
    auto& in = w.resource_mut<Inspect>();
    // 1: a finished probe answers its own target only; its job comes back either way.
    if (in.task.valid() && in.task.is_finished()) {
        if (auto done = in.task.poll()) {
            // The aim may have moved while the probe ran. The comparison covers the cell and the
            // block id, so an answer for a block since replaced in the same cell is dropped too.
            if (in.target.present && done->target == in.target) {
                const auto s = support_view::support_of(*done->job, in.target.cell);
                in.status = s.status;
                in.holds = s.holds;
                ++in.results;
            }
            // The job is taken back even from a stale answer; without it the test for in.job below
            // would hold up further probes.
            in.job = std::move(done->job);
        }
    }
    // 2: the new target.
    const auto* world = w.get_resource<game::mirror::ClientWorld>();
    if (!world) {
        in.target.present = false;
        return;
    }
    InspectTarget next;
    const auto* overlays = w.get_resource<ui::Overlays>();
    const auto* aim = w.get_resource<Target>();
    // The target exists just while the card is in the overlay list, so closing the card drops it
    // and opening it again starts from Pending.
    if (overlays && holds_kind(*overlays, OVERLAY_KIND) && aim && aim->hit) {
        if (const auto block = world->block_at(aim->hit->cell)) next = {true, aim->hit->cell, *block};
    }
    // 3: a new target is pending until its probe answers.
    if (!(next.present && next == in.target)) {
        // Equality also compares cell and block, so two absent targets may differ; this stops them
        // from counting as a change.
        if (!next.present && !in.target.present) return;
        in.target = next;
        in.status = SupportStatus::Pending;
        // An absent target copied here also withdraws a request that was still waiting.
        in.request = next;
        if (!next.present) return;
    }
    // The support view's last built cube answers at once for a cell well inside it.
    if (const auto* view = w.get_resource<support_view::SupportView>();
        view && view->job && !view->task.valid() && view->state != support_view::ViewState::Off && view->meshes_built > 0) {
        // Widened to 64 bits so that the subtraction cannot overflow for far coordinates.
        const auto& o = view->job->grid.origin;
        const std::array<std::int64_t, 3> local{std::int64_t{in.target.cell.x} - o[0], std::int64_t{in.target.cell.y} - o[1],
                                                std::int64_t{in.target.cell.z} - o[2]};
        // Local coordinates 1 to 62 are accepted on each axis. With an origin of 100, cells 101 to
        // 162 are answered here, while 100 and 163 go to a probe.
        if (std::all_of(local.begin(), local.end(), [](std::int64_t v) { return v >= 1 && v <= 62; })) {
            const auto s = support_view::support_of(*view->job, in.target.cell);
            in.status = s.status;
            in.holds = s.holds;
            // The request is dropped because the view has answered. This branch runs on unchanged
            // targets too, so the status follows the view as it is rebuilt.
            in.request.present = false;
            return;
        }
    }
    // A null job means a probe is still running; the request waits until the job is back.
    if (!in.request.present || !in.job) return;
    const voxel_core::BlockPos c = in.request.cell;
    // Rows are gathered once per cell. While column tops are missing this step is reached again on
    // later frames, and the flag saves copying the chunks each time.
    if (!in.gathered || in.gathered_cell != c) {
        // The probe's 32-block cube runs from 16 below the cell to 15 above it on each axis: for x
        // = 100 that is 84 to 115.
        in.job->rows.origin = {c.x - 16, c.y - 16, c.z - 16};
        const std::size_t n = support_view::support_view_chunks(in.job->rows.origin, support_view::PROBE_SIDE, in.entries);
        for (std::size_t i = 0; i < n; ++i) support_view::fill_support_rows(in.job->rows, *world, in.entries[i]);
        in.gathered = true;
        in.gathered_cell = c;
    }
    auto* tops = w.get_resource_mut<game::mirror::ColumnTops>();
    if (!tops) return;
    // Unless the tops can be filled, the missing ones are requested for the chunk columns under
    // the cube, and the request and gathered rows stay for another try.
    if (!support_view::fill_support_tops(in.job->rows, *world, *tops, support_view::PROBE_SIDE)) {
        support_view::request_missing_tops(*tops, voxel_core::chunk_coord_of(c.x - 16), voxel_core::chunk_coord_of(c.x + 15),
                                           voxel_core::chunk_coord_of(c.z - 16), voxel_core::chunk_coord_of(c.z + 15));
        return;
    }
    // 4: the probe runs on the async compute pool and owns its job until it hands it back.
    const InspectTarget target = in.request;
    // Both flags are cleared before the job leaves: the request is now being served, and the
    // gathered rows go away with the job.
    in.request.present = false;
    in.gathered = false;
    auto& pool = w.resource_mut<engine::TaskPools>().async_compute;
    // The task holds the job and a copy of the target and does not touch the world, which the main
    // thread goes on changing. The lambda is mutable so that it can move the job out into the
    // result.
    in.task = pool.spawn([job = std::move(in.job), target]() mutable {
        support_view::mark_support_grid(*job, support_view::PROBE_SIDE);
        return ProbeResult{std::move(job), target};
    });
}

// Rewrites the card's text when what it shows would change, by comparing the target with the
// block, status and holds of the last fill. The cell is not compared: two blocks of one kind with
// the same status read the same.
void UpdateInspectCard::operator()(engine::World& w) {
    const SupportSpan span(w);
    const auto& in = w.resource<Inspect>();
    // Nodes built while the card is closed (the next game's HUD) are filled when it opens.
    fields_added_ = fields_added_ || any_added<Field>(w);
    // Leaves before the flag for new nodes is cleared, so nodes built while there is no target are
    // still filled later.
    if (!in.target.present) return;
    const bool new_fields = std::exchange(fields_added_, false);
    const auto status = static_cast<std::int16_t>(in.status);
    // True when the last fill showed Pending, whatever the status is now.
    const bool pending = status_ == static_cast<std::int16_t>(SupportStatus::Pending);
    bool refresh = status_ < 0 || in.target.block != block_;
    if (!refresh && !pending) {
        // A settled card is refilled when the status changes, including back to Pending for a new
        // target. A different holds count matters unless the block is Ground.
        refresh = status != status_ || (in.holds != holds_ && in.status != SupportStatus::Ground) || new_fields;
    } else if (!refresh) {
        // A card showing Pending waits for a settled status and ignores holds until then; new
        // nodes are filled at once.
        refresh = new_fields || in.status != SupportStatus::Pending;
    }
    if (!refresh) return;
    block_ = in.target.block;
    status_ = status;
    holds_ = in.holds;
    const shell::BlockFacts f = shell::block_facts(in.target.block, static_cast<std::uint16_t>(in.status), in.holds);
    const Color white = Color::srgba(1.0f, 1.0f, 1.0f, 1.0f);
    for (engine::Entity e : entities_with<Field>(w)) {
        switch (*w.get<Field>(e)) {
            case Field::Name: set_text(w, e, f.name); set_text_color(w, e, white); break;
            case Field::Kind: set_text(w, e, f.material); set_text_color(w, e, white.with_alpha(0.8f)); break;
            case Field::Mass: set_text(w, e, f.mass); set_text_color(w, e, white); break;
            case Field::Reach: set_text(w, e, "\u2014"); set_text_color(w, e, white); break;
            case Field::Friction: set_text(w, e, f.friction); set_text_color(w, e, white); break;
            case Field::Toughness: set_text(w, e, f.impact); set_text_color(w, e, white); break;
            case Field::Support: set_text(w, e, f.support); set_text_color(w, e, f.support_color); break;
        }
    }
}

// Lays out a flat box centred on the midpoint, to be turned about its centre until its ends meet a
// and b. From (0, 0) to (30, 40) with a pixel of 1: length 50, left top (-10, 19.5), size (50, 1),
// rotation about 0.927. Equal points give a box of no length and no turn.
LineBox line_between(glm::vec2 a, glm::vec2 b, float physical_pixel) {
    const glm::vec2 d = b - a;
    const float length = glm::length(d);
    const float thickness = std::max(1.0f, physical_pixel);
    return {{(a.x + b.x - length) / 2.0f, (a.y + b.y - thickness) / 2.0f}, {length, thickness}, std::atan2(d.y, d.x)};
}

std::optional<PartsPlacement> place_parts(const ViewOf& view, voxel_core::BlockPos cell, glm::vec2 card_size,
                                          glm::vec2 marker_size) {
    const glm::vec3 c = glm::vec3(static_cast<float>(cell.x), static_cast<float>(cell.y), static_cast<float>(cell.z)) + 0.5f;
    // The larger horizontal distance decides which side of the block faces the viewer; a tie goes
    // to the x side.
    const float dx = view.eye.x - c.x, dz = view.eye.z - c.z;
    glm::vec3 p1, p2;
    // The facing side's top edge, its middle and its end on the viewer's right.
    if (std::abs(dz) <= std::abs(dx)) {
        // For cell (10, 5, 10) and an eye at x = 20.5, z = 10.5, dx is 10 and s is 1, so p1 is
        // (11, 6, 10.5) and p2 is (11, 6, 10). Looking towards -x, the viewer's right is -z, hence
        // the minus sign that the z case does not have.
        const float s = dx < 0.0f ? -1.0f : 1.0f;
        p1 = {c.x + 0.5f * s, static_cast<float>(cell.y) + 1.0f, c.z};
        p2 = p1 + glm::vec3(0.0f, 0.0f, -0.5f * s);
    } else {
        const float s = dz < 0.0f ? -1.0f : 1.0f;
        p1 = {c.x, static_cast<float>(cell.y) + 1.0f, c.z + 0.5f * s};
        p2 = p1 + glm::vec3(0.5f * s, 0.0f, 0.0f);
    }
    const auto a = project(view, p1), b = project(view, p2);
    // Both points are needed, so a block with one of them off screen gets no parts at all.
    if (!a || !b) return std::nullopt;
    PartsPlacement out;
    out.edge_middle = *a;
    out.corner = *b;
    // The card stands right of the corner and above the edge, then is pushed inside the screen.
    // With a = (600, 400), b = (640, 390), a 1280 by 720 area and a 300 by 200 card it lands at
    // (808, 299).
    out.card = {clamp_edge(b->x + 168.0f, view.ui_size.x, card_size.x), clamp_edge(a->y - 101.0f, view.ui_size.y, card_size.y)};
    out.marker = {clamp_edge(a->x - 32.5f, view.ui_size.x, marker_size.x),
                  clamp_edge(a->y - 49.0f, view.ui_size.y, marker_size.y)};
    return out;
}

// Places the three kinds of part from one shared result, so card, marker and line agree within a
// frame.
void place_inspect_parts(engine::World& w) {
    const auto parts = entities_with<Part>(w);
    const auto& in = w.resource<Inspect>();
    const auto view = game_view(w);
    const auto logical_size = [&](Part which) {
        for (engine::Entity e : parts) {
            if (*w.get<Part>(e) != which) continue;
            // Computed sizes are in physical pixels and are scaled to UI pixels here. This system
            // is scheduled before layout, so they come from the last layout; a part without one
            // counts as zero in size.
            if (const auto* n = w.get<ui_toolkit::ComputedNode>(e)) return n->size * n->inverse_scale_factor;
        }
        return glm::vec2(0.0f);
    };
    std::optional<PartsPlacement> at;
    if (view && in.target.present) at = place_parts(*view, in.target.cell, logical_size(Part::Card), logical_size(Part::Marker));
    for (engine::Entity e : parts) {
        const Part which = *w.get<Part>(e);
        // Without a single camera, a target or a visible edge the parts are hidden and their
        // offsets stay as they were.
        if (!at) {
            set_visibility(w, e, ui_toolkit::Visibility::Hidden);
            continue;
        }
        ui_toolkit::UiTransform turn;
        if (which == Part::Line) {
            const auto* cn = w.get<ui_toolkit::ComputedNode>(e);
            // The line starts from the card's position after clamping, so it stays attached when
            // the card is pushed in from a screen edge.
            const LineBox line = line_between(at->card + glm::vec2(0.0f, 43.0f), at->corner, cn ? cn->inverse_scale_factor : 1.0f);
            set_node_px(w, e, &ui_toolkit::Node::left, line.left_top.x);
            set_node_px(w, e, &ui_toolkit::Node::top, line.left_top.y);
            set_node_px(w, e, &ui_toolkit::Node::width, line.size.x);
            set_node_px(w, e, &ui_toolkit::Node::height, line.size.y);
            turn.rotation = line.rotation;
        } else {
            const glm::vec2 p = which == Part::Card ? at->card : at->marker;
            set_node_px(w, e, &ui_toolkit::Node::left, p.x);
            set_node_px(w, e, &ui_toolkit::Node::top, p.y);
        }
        // Card and marker get the default transform, with no turn; equal values are not written
        // again.
        put_if_changed(w, e, turn, [](const ui_toolkit::UiTransform& a, const ui_toolkit::UiTransform& b) { return a == b; });
        // Shown after the offsets are set, so a part coming back does not appear at its old place.
        set_visibility(w, e, ui_toolkit::Visibility::Inherited);
    }
}

}  // namespace client::hud::inspect
