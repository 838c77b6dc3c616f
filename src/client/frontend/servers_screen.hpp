#pragma once
// The server list panel: the address bar, the table of saved servers with
// their live status, the buttons, the add, edit and remove dialogs, and the
// join of a typed address or the selected row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/frontend/lookups.hpp"
#include "client/frontend/status_query.hpp"
#include "client/ui/fonts.hpp"
#include "engine/app.hpp"
#include "engine/commands.hpp"
#include "engine/world.hpp"
#include "ui_toolkit/style/color.hpp"

namespace client::frontend {

struct ServerRow {
    std::size_t index = 0;
};
struct ServersRoot {};
struct Placeholder {};
// On a dialog's root: the row edited or removed; none for the add dialog.
struct ServerDialog {
    std::optional<std::size_t> row;
};
struct AddrHint {};

struct ServerRowNodes {
    engine::Entity row, title, subtitle, world, players, dot, ping, version;
};

// Resource, while the panel is open.
struct ServersScreen {
    std::optional<std::size_t> selected;
    bool rows_built = false;
    std::uint64_t rows_revision = 0;
    std::uint64_t shown_revision = 0;
    std::vector<ServerRowNodes> rows;
    engine::Entity root, table, join, add, edit, remove;
};

// Resource, while a join waits for its lookup.
struct PendingJoin {
    std::string host;
    std::uint16_t port = 0;
    HostLookup lookup;
};

struct RowView {
    std::string title, subtitle, world, players, ping, version;
    ui_toolkit::Color dot = ui_toolkit::Color::transparent();
    float alpha = 1.0f;
    bool incompatible = false;
};
RowView server_row_view(const ServerEntry& entry, const RowStatus& status);
// "host:port", with the host in brackets when it holds a colon.
std::string join_target_text(std::string_view host, std::uint16_t port);

// Starts a join of a typed address; refusals come back as toasts.
void begin_join(engine::World& world, std::string_view address);
// Replaces the status queries with a fresh round over the saved list.
void restart_status_queries(engine::World& world);

// One-shot systems: open the panel (closing the menu), and Back.
void open_servers(engine::World& world);
void servers_back(engine::World& world);

// Systems.
void rebuild_server_rows(engine::World& world);
void sync_server_rows(engine::World& world);
void highlight_server_rows(engine::World& world);
void poll_pending_join(engine::World& world);
void sync_address_placeholder(engine::World& world);
void on_servers_button(engine::World& world);
void on_server_dialog_button(engine::World& world);
void sync_server_dialog(engine::World& world);
void close_servers_on_exit(engine::World& world);
void update_servers_hint(engine::World& world);

struct ServersPlugin {
    std::string_view name() const { return "client::frontend::ServersPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::frontend
