/*
 * Wires the toolkit into an app: build puts the shared resources into the world, then registers
 * the systems that work on them in three schedules. Within a schedule, engine::chain fixes the
 * order, so each system can rely on what the ones before it wrote. The resources go in first, so
 * they exist before any of these systems runs.
 */
#include "ui_toolkit/plugin.hpp"

#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"
#include "ui_toolkit/ui_layout.hpp"

namespace ui_toolkit {

void UiToolkitPlugin::build(engine::App& app) const {
    engine::World& w = app.world();
    add_input(w);
    add_interaction(w);
    w.init_resource<UiScale>();
    w.init_resource<UiViewport>();
    w.init_resource<TextContext>();
    // The system clipboard unless the app brought its own (an in-memory one in tests): without
    // one, copy, cut and paste did nothing and every copy button said it could not copy.
    if (!w.has_resource<Clipboard>()) w.insert_resource(Clipboard::sdl());
    app.add_systems(engine::PreUpdate, engine::chain(engine::system("ui_toolkit::update_input_state", update_input_state),
                                                     engine::system("ui_toolkit::update_interaction", update_interaction),
                                                     engine::system("ui_toolkit::scroll_on_wheel", scroll_on_wheel),
                                                     engine::system("ui_toolkit::handle_focus_keys", handle_focus_keys)));
    // Queueing comes before applying, so an edit queued in this pass is applied in the same pass
    // and not one frame late.
    app.add_systems(engine::Update, engine::chain(engine::system("ui_toolkit::queue_text_edits", QueueTextEdits{}),
                                                  engine::system("ui_toolkit::apply_text_edits", apply_text_edits),
                                                  engine::system("ui_toolkit::blink_carets", blink_carets)));
    // The three sets are ordered here, but build fills only the middle one. A system placed in
    // LAYOUT_PREPARE runs before the whole compute chain, and one in LAYOUT_FINISH runs after it,
    // once the boxes are final.
    app.configure_sets(engine::PostUpdate, engine::chain_sets(LAYOUT_PREPARE, LAYOUT_COMPUTE, LAYOUT_FINISH));
    app.add_systems(engine::PostUpdate,
                    engine::chain(engine::system("ui_toolkit::propagate_visibility", propagate_visibility),
                                  engine::system("ui_toolkit::compute_ui_layout", compute_ui_layout),
                                  engine::system("ui_toolkit::keep_carets_in_view", keep_carets_in_view))
                        .in_set(LAYOUT_COMPUTE));
}

}  // namespace ui_toolkit
