#pragma once
#include <optional>
#include <string>

// The open state of the panels over the game that every play gate reads (the
// HUD's clicks and rows, the play keys, the spring cues). Their own folders
// draw and toggle them; the records live here so that the readers below those
// folders can see them.
namespace client::ui {

// Resource: the admin panel (F2).
struct AdminPanel {
    bool open = false;
    bool offline = false;
    // Opening released a grabbed cursor: closing grabs it again.
    bool restore_grab = false;
};

// Resource: the players tab (held with Tab).
struct PlayersTab {
    bool open = false;
    bool restore_cursor_lock = false;  // the cursor was grabbed when the tab opened
};

// Resource: the chat line (T): closed, or open holding the text typed so far.
struct ChatInput {
    std::optional<std::string> text;
    bool open() const { return text.has_value(); }
};

}  // namespace client::ui
