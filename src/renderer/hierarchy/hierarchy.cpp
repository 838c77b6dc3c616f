/*
 * Gathers the parentless entities, then recurses through their children, handing down a matrix in
 * one walk and a visible flag in the other. Nothing is kept between runs: results live in
 * components, and each is compared with the fresh value before mutable access is taken. Neither
 * walk reads what the other writes, so the results do not depend on which runs first.
 */
#include "renderer/hierarchy/hierarchy.hpp"

#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/hierarchy.hpp"
#include "engine/stages.hpp"

namespace renderer::hierarchy {
namespace {

void place(engine::World& w, engine::Entity e, const glm::mat4& parent, bool parent_moved) {
    glm::mat4 global = parent;
    bool moved = parent_moved;
    if (const Transform* t = w.get<Transform>(e)) {
        // The parent's matrix stands on the left: a child at x = 1 under an unmoved parent scaled
        // by 2 lands at x = 2.
        global = parent * matrix_of(*t);
        const GlobalTransform* g = w.get<GlobalTransform>(e);
        if (g == nullptr) {
            w.insert(e, GlobalTransform{global});
            moved = true;
        } else if (g->matrix != global) {
            w.get_mut<GlobalTransform>(e)->matrix = global;
            moved = true;
        }
    }
    for (const engine::Entity child : w.children(e)) place(w, child, global, moved);
}

// Unlike place, this leaves a result on every entity it reaches, taking a missing Visibility as
// visible. It goes on below a hidden entity, so that descendants whose own flag is true are
// recorded as hidden too.
void show(engine::World& w, engine::Entity e, bool parent_visible) {
    const Visibility* own = w.get<Visibility>(e);
    const bool visible = parent_visible && (own == nullptr || own->visible);
    const InheritedVisibility* seen = w.get<InheritedVisibility>(e);
    if (seen == nullptr)
        w.insert(e, InheritedVisibility{visible});
    else if (seen->visible != visible)
        w.get_mut<InheritedVisibility>(e)->visible = visible;
    for (const engine::Entity child : w.children(e)) show(w, child, visible);
}

template <typename C>
std::vector<engine::Entity> roots_with(engine::World& w) {
    std::vector<engine::Entity> roots;
    w.query<const C>().template without<engine::ChildOf>().each([&](engine::Entity e, const C&) { roots.push_back(e); });
    return roots;
}

}  // namespace

// Scale applies first, then rotation, then translation: with scale 2, a quarter turn about z and
// translation (0, 0, 5), the point (1, 0, 0) becomes (2, 0, 0), (0, 2, 0), then (0, 2, 5).
glm::mat4 matrix_of(const Transform& t) {
    return glm::translate(glm::mat4(1.0f), t.translation) * glm::mat4_cast(t.rotation) * glm::scale(glm::mat4(1.0f), t.scale);
}

void propagate_transforms(engine::World& w) {
    // Inserting a first GlobalTransform is structural, so the roots are gathered before the walk.
    for (const engine::Entity root : roots_with<Transform>(w)) place(w, root, glm::mat4(1.0f), false);
}

void propagate_visibility(engine::World& w) {
    for (const engine::Entity root : roots_with<Visibility>(w)) show(w, root, true);
    // A root with a Transform but no Visibility still shows its hidden descendants' state.
    for (const engine::Entity root : roots_with<Transform>(w))
        if (!w.has<Visibility>(root)) show(w, root, true);
}

void HierarchyPlugin::build(engine::App& app) const {
    app.add_systems(engine::PostUpdate,
                    engine::chain(engine::system("renderer::hierarchy::propagate_transforms", propagate_transforms),
                                  engine::system("renderer::hierarchy::propagate_visibility", propagate_visibility))
                        .in_set(PROPAGATE));
}

}  // namespace renderer::hierarchy
