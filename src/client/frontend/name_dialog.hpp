#pragma once
// The player-name prompt: a modal dialog that any screen opens by inserting
// a NamePrompt, which owns the keyboard while it is open and, on a valid
// name, stores it and joins the waiting server, if any.
#include <optional>
#include <string>
#include <string_view>

#include "engine/app.hpp"
#include "engine/world.hpp"
#include "game/net/address.hpp"

namespace client::frontend {

// Resource: its insertion opens the dialog.
struct NamePrompt {
    std::string name;
    std::optional<game::net::SocketAddr> join_addr;
    bool required = false;
};

// Markers: the dialog's root, its field's editor and the hint line.
struct PromptRoot {};
struct NameField {
    bool change_mode = false;
};
struct NameHint {};
// Resource present while the dialog of the current prompt is built.
struct NameDialogShown {
    // What held the keyboard focus before the dialog took it; it has it back once the dialog
    // closes, so the field or button the player was on still takes their keys.
    engine::Entity before = engine::Entity::none();
};

// The field's filter: exactly the characters a valid name may hold.
bool is_name_char(char32_t c);

// The dialog's systems, once however the app was assembled.
struct NameDialogPlugin {
    std::string_view name() const { return "client::frontend::NameDialogPlugin"; }
    void build(engine::App& app) const;
};
void add_name_dialog_plugin(engine::App& app);

// Started with a server to join and no name: asks first.
struct NamePromptPlugin {
    std::optional<game::net::SocketAddr> join_addr;
    std::string_view name() const { return "client::frontend::NamePromptPlugin"; }
    void build(engine::App& app) const;
};

// Opens the change-name dialog unless a prompt is open.
void open_change_name(engine::World& world);
void close_name_dialog(engine::World& world);

// Systems, for the tests.
void name_dialog(engine::World& world);
void hold_name_focus(engine::World& world);
void name_dialog_input(engine::World& world);
void on_name_dialog_button(engine::World& world);

}  // namespace client::frontend
