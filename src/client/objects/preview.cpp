/*
 * Shows a tinted ghost of the held object at the tool's candidate. sync_placement_preview keeps at
 * most one ghost root and moves it with the candidate. When its scene is ready, mark_preview_parts
 * hides each mesh part and records its material; update_placement_preview then swaps in a tinted
 * copy and shows the part. PreviewMaterials keeps the tinted pairs, so they outlive the individual
 * ghosts.
 */
#include "client/objects/preview.hpp"

#include <vector>

#include "client/hud/hud_plugin.hpp"
#include "client/hud/object_tool.hpp"
#include "client/objects/objects.hpp"
#include "client/render/draw.hpp"
#include "client/shell/flow_types.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/query.hpp"
#include "engine/state.hpp"
#include "game/client_net/prediction.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/loader/asset_loader.hpp"
#include "ui_toolkit/input.hpp"

namespace client::objects {

using renderer::hierarchy::Transform;
using renderer::hierarchy::Visibility;

namespace {

// The generation fills the high 32 bits, so a reused index with a new generation gets its own
// entry: generation 1, index 5 gives 4294967301.
std::uint64_t id_key(renderer::MaterialId id) { return (std::uint64_t{id.generation} << 32) | id.index; }

}  // namespace

// Red and green keep some of the source's variation, while blue and alpha are fixed. A white
// source becomes (0.9, 0.26, 0.04) when blocked and (0.25, 0.75, 0.6) when free.
renderer::lit::LitMaterial tinted(renderer::lit::LitMaterial m, bool blocked) {
    const float r = m.base_color.r, g = m.base_color.g;
    if (blocked) {
        m.base_color = {0.5f + 0.4f * r, 0.06f + 0.2f * g, 0.04f, 0.42f};
        m.emissive = {0.35f, 0.025f, 0.01f};
    } else {
        m.base_color = {0.05f + 0.2f * r, 0.35f + 0.4f * g, 0.6f, 0.42f};
        m.emissive = {0.015f, 0.18f, 0.3f};
    }
    // Without blending, the 0.42 alpha would not make the ghost see-through.
    m.alpha = renderer::lit::AlphaMode::Blend;
    m.unlit = false;
    return m;
}

bool object_input_allowed(const engine::World& w) {
    // With no screen state resource, neither the screen nor the player is required.
    if (const auto* s = w.get_resource<engine::State<shell::Screen>>()) {
        if (s->current != shell::Screen::Playing) return false;
        if (!w.has_resource<game::client_net::PredictedPlayer>()) return false;
    }
    // Overlay kinds 8 and 9 leave the tool visible; a single overlay of another kind hides it.
    if (const auto* overlays = w.get_resource<ui::Overlays>())
        for (const std::uint8_t kind : overlays->kinds)
            if (kind != 8 && kind != 9) return false;
    if (const auto* chat = w.get_resource<hud::chat::ChatInput>(); chat && chat->open()) return false;
    if (hud::admin_panel_open(w) || hud::players_tab_open(w)) return false;
    // Hides the tool in the very frame the key goes down, without waiting for a menu to register
    // as open.
    if (const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>())
        for (const std::int32_t key : {27, 116, 101, 9, 0x4000003A, 0x4000003B})  // Escape, T, E, Tab, F1, F2
            if (keys->just_pressed.contains(ui_toolkit::KeyCode{key})) return false;
    return true;
}

void sync_placement_preview(engine::World& w) {
    const auto* tool = w.get_resource<hud::ObjectTool>();
    std::vector<std::pair<engine::Entity, std::uint16_t>> roots;
    // Roots are copied out first, so that entities are not despawned or spawned while the query is
    // running.
    w.query<const PlacementPreview>().each([&](engine::Entity e, const PlacementPreview& p) { roots.emplace_back(e, p.kind); });
    // The candidate's kind must match the held kind, so a candidate left from a different held
    // object shows no ghost.
    const bool wanted = tool != nullptr && tool->holding && tool->candidate && tool->candidate->kind == tool->kind && tool->kind < 4 &&
                        object_input_allowed(w);
    if (!wanted) {
        for (const auto& [e, kind] : roots) w.despawn(e);
        return;
    }
    const auto& c = *tool->candidate;
    const Transform target = object_transform(c.kind, {c.x, c.y, c.z}, c.rotation);
    std::optional<engine::Entity> kept;
    for (const auto& [e, kind] : roots) {
        // The first root of the right kind is reused; any duplicate or root of another kind is
        // despawned.
        if (!kept && kind == c.kind) {
            kept = e;
            if (!(*w.get<Transform>(e) == target)) *w.get_mut<Transform>(e) = target;
        } else {
            w.despawn(e);
        }
    }
    auto* loader = w.get_resource_mut<renderer::loader::AssetLoader>();
    // With no loader nothing is spawned, and the next run tries again.
    if (kept || loader == nullptr) return;
    const auto scene = object_model_handle(w.resource_mut<ObjectModels>(), *loader, c.kind, false);
    w.spawn(renderer::hierarchy::Name{"Placement preview"}, PlacementPreview{c.kind}, renderer::loader::SceneRoot{scene}, target, Visibility{true});
}

void mark_preview_parts(engine::World& w, engine::Entity root) {
    if (!w.has<PlacementPreview>(root)) return;
    // An explicit stack walks the whole subtree, since meshes may sit at any depth below the root.
    std::vector<engine::Entity> stack(w.children(root).begin(), w.children(root).end());
    std::vector<std::pair<engine::Entity, renderer::MaterialId>> parts;
    while (!stack.empty()) {
        const engine::Entity e = stack.back();
        stack.pop_back();
        for (const engine::Entity c : w.children(e)) stack.push_back(c);
        if (const auto* d = w.get<renderer::hierarchy::MeshDraw>(e)) parts.emplace_back(e, d->material);
    }
    for (const auto& [e, material] : parts) {
        w.insert(e, render::NoShadow{});
        // The source material is saved because the mesh's own material is replaced later; tinting
        // from the mesh would then start from an already tinted copy.
        w.insert(e, PreviewPart{material});
        // Hidden until its tint is in place, so the plain model does not flash up first.
        w.insert(e, Visibility{false});
    }
}

void update_placement_preview(engine::World& w) {
    const auto* tool = w.get_resource<hud::ObjectTool>();
    const auto* loader = w.get_resource<renderer::loader::AssetLoader>();
    const auto* renderer = w.get_resource<renderer::loader::SceneRenderer>();
    if (tool == nullptr || loader == nullptr || renderer == nullptr || !renderer->add_material) return;
    const bool blocked = tool->blocked.has_value();
    std::vector<std::pair<engine::Entity, renderer::MaterialId>> parts;
    w.query<const PreviewPart>().each([&](engine::Entity e, const PreviewPart& p) { parts.emplace_back(e, p.source); });
    if (parts.empty()) return;
    auto& made = w.resource_mut<PreviewMaterials>();
    for (const auto& [e, source_id] : parts) {
        auto it = made.by_source.find(id_key(source_id));
        if (it == made.by_source.end()) {
            const renderer::lit::LitMaterial* source = loader->lit_of(source_id);
            // The source material is not available yet; the part is left as it is and tried again
            // on the next run.
            if (source == nullptr) continue;
            // Both tints are made together, so a change between free and blocked only swaps
            // material ids.
            it = made.by_source
                     .emplace(id_key(source_id), std::pair{renderer->add_material(tinted(*source, false)), renderer->add_material(tinted(*source, true))})
                     .first;
        }
        const renderer::MaterialId want = blocked ? it->second.second : it->second.first;
        if (const auto* d = w.get<renderer::hierarchy::MeshDraw>(e); d != nullptr && !(d->material == want))
            w.get_mut<renderer::hierarchy::MeshDraw>(e)->material = want;
        // Comes after the material swap, so a part is first shown already tinted.
        if (const auto* v = w.get<Visibility>(e); v != nullptr && !v->visible) w.get_mut<Visibility>(e)->visible = true;
    }
}

}  // namespace client::objects
