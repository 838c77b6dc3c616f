/*
 * Runs the modal dialog that asks for the player's name, driven by two resources. NamePrompt
 * requests the dialog and holds the name as typed; once the fonts are ready, name_dialog spawns
 * the nodes and inserts NameDialogShown, which keeps it from building a second one. Meanwhile
 * hold_name_focus keeps the keyboard on the field, and name_dialog_input copies the field's text
 * into the prompt. Enter or the OK button leads to confirm_player_name, Escape or the other button
 * to cancel, and close_name_dialog removes both resources.
 */
#include "client/frontend/name_dialog.hpp"

#include <utility>

#include "client/frontend/panel_kit.hpp"
#include "client/order/frame_order.hpp"
#include "client/shell/flow.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/settings_store.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/text_utils.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/conditions.hpp"
#include "engine/stages.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::frontend {
namespace {

using engine::Entity;
using ui_toolkit::Color;
using ui_toolkit::Val;

constexpr std::int32_t KEY_RETURN = 13;
constexpr std::int32_t KEY_KP_ENTER = 0x40000058;  // the keypad's Enter submits as the main one does
constexpr std::int32_t KEY_ESCAPE = 27;
constexpr Color HINT_NEUTRAL = Color::srgba(1.0f, 1.0f, 1.0f, 0.8f);
constexpr Color HINT_INVALID = Color::srgb_u8(255, 180, 168, 1.0f);
constexpr std::string_view HINT_TEXT = "1-16 letters, digits, _ or -";

// An empty name counts as not yet typed, so an empty field does not show the warning colour.
Color hint_colour(std::string_view name) {
    return name.empty() || shell::valid_player_name(name) ? HINT_NEUTRAL : HINT_INVALID;
}

// The argument only carries the marker's type. No match and several matches both give nullopt, so
// callers act only when exactly one such entity exists.
std::optional<Entity> single(engine::World& w, auto marker) {
    using M = decltype(marker);
    const auto* s = w.storage<M>();
    if (!s || s->entities().size() != 1) return std::nullopt;
    return s->entities().front();
}

bool in_dialog(const engine::World& w, Entity e) {
    for (; !e.is_none(); e = w.parent(e))
        if (w.has<PromptRoot>(e)) return true;
    return false;
}

void confirm_player_name(engine::World& w) {
    // Copied, since close_name_dialog takes the resource away while the queued step still needs
    // the name and address. Callers check the name with valid_player_name first; nothing here
    // does.
    const NamePrompt prompt = w.resource<NamePrompt>();
    const auto* file = w.get_resource<shell::SettingsFile>();
    if (file && file->path) shell::save_player_name(std::vector<std::filesystem::path>{*file->path}, prompt.name);
    close_name_dialog(w);
    // Queued behind the close's own commands, so the flow goes on with the dialog already gone. It
    // does so even when there was no path to save the name to.
    w.commands().add([name = prompt.name, target = prompt.join_addr](engine::World& world) {
        shell::continue_after_name(world, name, target);
    });
}

// A required name cannot be skipped: refusing it exits the program instead of closing the dialog.
void cancel(engine::World& w) {
    if (w.resource<NamePrompt>().required) w.send(engine::AppExit::success());
    else close_name_dialog(w);
}

}  // namespace

bool is_name_char(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void close_name_dialog(engine::World& w) {
    engine::Commands c = w.commands();
    if (const auto* s = w.storage<PromptRoot>())
        for (Entity e : s->entities()) c.entity(e).despawn();
    c.remove_resource<NamePrompt>();
    const auto* shown = w.get_resource<NameDialogShown>();
    const Entity before = shown ? shown->before : Entity::none();
    c.remove_resource<NameDialogShown>();
    // After the despawns: the focus then names the gone field, unless the close moved it.
    c.add([before](engine::World& world) {
        auto* focus = world.get_resource_mut<ui_toolkit::InputFocus>();
        if (!focus || before.is_none() || !world.is_alive(before)) return;
        if (focus->entity.is_none() || !world.is_alive(focus->entity)) focus->entity = before;
    });
}

void open_change_name(engine::World& w) {
    // A prompt already open keeps what the player has typed so far.
    if (w.has_resource<NamePrompt>()) return;
    const auto* setting = w.get_resource<shell::NameSetting>();
    NamePrompt prompt;
    if (setting && setting->name) prompt.name = *setting->name;
    w.commands().insert_resource(std::move(prompt));
}

void name_dialog(engine::World& w) {
    const NamePrompt& prompt = w.resource<NamePrompt>();
    const ui::UiFonts& fonts = w.resource<ui::UiFonts>();
    // Required with an address gives Join and Quit, required without one Save and Quit, and a
    // voluntary change Save and Cancel.
    const std::string_view ok = prompt.required && prompt.join_addr ? "Join" : "Save";
    const std::string_view no = prompt.required ? "Quit" : "Cancel";
    engine::Commands c = w.commands();
    const DialogNodes nodes = spawn_dialog(c, Entity::none(), fonts, "name.dialog", "Player name");
    c.entity(nodes.root).insert(ui_toolkit::GlobalZIndex{100});
    c.entity(nodes.root).insert(PromptRoot{});
    const Entity panel = nodes.panel;
    const Entity field = ui::text_field({c, panel}, fonts, "name.field", prompt.name, 470, 16);
    ui::ends_line_on_enter(c, field);
    const bool change_mode = !prompt.required && !prompt.name.empty();
    // Queued because the field's children exist only once the spawn commands have run. The
    // editable text sits on a child of the field, so that child gets the filter, the marker and
    // the focus; hold_name_focus later compares the focus with this same entity.
    c.add([field, change_mode](engine::World& world) {
        if (!world.is_alive(field)) return;
        for (Entity child : world.children(field)) {
            auto* ed = world.get_mut<ui_toolkit::EditableText>(child);
            if (!ed) continue;
            ed->filter = is_name_char;
            world.insert(child, NameField{change_mode});
            if (auto* focus = world.get_resource_mut<ui_toolkit::InputFocus>()) focus->entity = child;
        }
    });
    const Entity hint = ui::spawn_text({c, panel}, std::string(HINT_TEXT), ui::kit_font(fonts, ui::UiFamily::Sans, 400, 14.0f),
                                       hint_colour(prompt.name));
    c.entity(hint).insert(NameHint{});
    ui_toolkit::Node row;
    row.column_gap = Val::px(12);
    row.justify_content = ui_toolkit::JustifyContent::End;
    const Entity buttons = ui::spawn_node({c, panel}, row);
    ui::button({c, buttons}, fonts, "name.cancel", prompt.required ? ui::Look::Danger : ui::Look::Warning, no, 160);
    ui::button({c, buttons}, fonts, "name.ok", ui::Look::Primary, ok, 160);
    // Read before the queued step above moves the focus, so this is the entity to return it to on
    // close.
    const auto* focus = w.get_resource<ui_toolkit::InputFocus>();
    c.insert_resource(NameDialogShown{focus ? focus->entity : Entity::none()});
}

void hold_name_focus(engine::World& w) {
    // Emptied on each frame with a prompt, so code reading these resources later in the frame sees
    // no held keys or clicks. The dialog itself works from struck keys and Activate messages.
    if (auto* keys = w.get_resource_mut<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>()) *keys = {};
    if (auto* mouse = w.get_resource_mut<ui_toolkit::ButtonInput<ui_toolkit::MouseButton>>()) *mouse = {};
    const auto field = single(w, NameField{});
    auto* focus = w.get_resource_mut<ui_toolkit::InputFocus>();
    if (!field || !focus || focus->entity == *field) return;
    // A screen under the dialog that took the focus meanwhile (a form's start focus) gets it
    // back on close; a button of the dialog's own does not.
    auto* shown = w.get_resource_mut<NameDialogShown>();
    if (shown && !focus->entity.is_none() && w.is_alive(focus->entity) && !in_dialog(w, focus->entity))
        shown->before = focus->entity;
    // Also taken back from the dialog's own buttons, so typing still reaches the field after a
    // click on one.
    focus->entity = *field;
}

void name_dialog_input(engine::World& w) {
    if (const auto field = single(w, NameField{}); field && w.is_changed<ui_toolkit::EditableText>(*field)) {
        const auto& ed = *w.get<ui_toolkit::EditableText>(*field);
        std::string text = ed.text;
        // Text still being composed by an input method is part of ed.text but not yet of the name.
        // With "Bobka" and a composition from 3 to 5, two bytes go and "Bob" is left.
        if (ed.composition) text.erase(ed.composition->first, ed.composition->second - ed.composition->first);
        if (w.resource<NamePrompt>().name != text) w.resource_mut<NamePrompt>().name = std::move(text);
    }
    if (const auto hint = single(w, NameHint{})) {
        const Color want = hint_colour(w.resource<NamePrompt>().name);
        const auto* colour = w.get<ui_toolkit::TextColor>(*hint);
        if (colour && !(colour->color == want)) w.get_mut<ui_toolkit::TextColor>(*hint)->color = want;
    }
    // Only the keys struck in the dialog: not the Enter that pressed "Change name" and opened
    // it, nor that Enter's repeats while it is held on.
    for (const auto& [k, on] : ui_toolkit::read_struck_keys(w)) {
        if (!k.pressed || !w.is_alive(on) || !in_dialog(w, on)) continue;
        if (k.keycode == KEY_RETURN || k.keycode == KEY_KP_ENTER) {
            if (!shell::valid_player_name(w.resource<NamePrompt>().name)) continue;
            confirm_player_name(w);
            // Stop here: the prompt goes only when the commands are applied, so a second Enter in
            // the same batch would confirm twice.
            return;
        }
        if (k.keycode == KEY_ESCAPE) {
            cancel(w);
            return;
        }
    }
}

void on_name_dialog_button(engine::World& w) {
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>()) {
        const auto* id = w.is_alive(a.entity) ? w.get<ui::UiId>(a.entity) : nullptr;
        // This system has no run condition, so it checks for the prompt itself before reading it.
        // Activations of entities that are gone or carry no id are passed over.
        if (!id || !w.has_resource<NamePrompt>()) continue;
        if (id->text == "name.ok" && shell::valid_player_name(w.resource<NamePrompt>().name)) {
            confirm_player_name(w);
            return;
        }
        if (id->text == "name.cancel") {
            cancel(w);
            return;
        }
    }
}

void NameDialogPlugin::build(engine::App& app) const {
    using engine::system;
    // The prompt stays in place while the dialog is open, so the last condition is what limits
    // this to one build per prompt.
    app.add_systems(engine::Update, system("client::frontend::name_dialog", name_dialog)
                                        .in_set(ui::UI_SET)
                                        .run_if(engine::resource_exists<NamePrompt>())
                                        .run_if(engine::resource_exists<ui::FontsReady>())
                                        .run_if([](engine::World& w) { return !w.has_resource<NameDialogShown>(); }));
    // Before the keys go to the focus, so that each of them is struck on the field.
    app.add_systems(engine::PreUpdate, system("client::frontend::hold_name_focus", hold_name_focus)
                                           .after("ui_toolkit::update_interaction")
                                           .before("ui_toolkit::handle_focus_keys")
                                           .before_if_present(frame_order::TRACK_WINDOW_FOCUS)
                                           .run_if(engine::resource_exists<NamePrompt>()));
    app.add_systems(engine::PostUpdate, system("client::frontend::name_dialog_input", name_dialog_input)
                                            .run_if(engine::resource_exists<NameDialogShown>()));
    app.add_systems(engine::Update, system("client::frontend::on_name_dialog_button", on_name_dialog_button)
                                        .after("ui_toolkit::apply_text_edits"));
}

void add_name_dialog_plugin(engine::App& app) {
    // Lets several plugins ask for the dialog without its systems being registered twice.
    if (!app.is_added(NameDialogPlugin{}.name())) app.add_plugin(NameDialogPlugin{});
}

void NamePromptPlugin::build(engine::App& app) const {
    add_name_dialog_plugin(app);
    // An empty name with required set: the dialog opens once the fonts are ready, and cancelling
    // it quits.
    app.insert_resource(NamePrompt{{}, join_addr, true});
}

}  // namespace client::frontend
