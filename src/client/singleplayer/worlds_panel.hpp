#pragma once
// The worlds panel of the menu: the player's worlds newest first, the selected world's
// detail with Play, Edit and Delete, the create form, and the rename and delete dialogs. It
// is the shell's "worlds" screen, so the main menu opens it by name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "client/singleplayer/rows.hpp"
#include "client/singleplayer/store.hpp"
#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "engine/tasks.hpp"

namespace client::singleplayer {

inline constexpr std::string_view WORLDS_SCREEN = "worlds";

// Resource: the listing of the worlds folder.
struct WorldList {
    std::filesystem::path folder;
    std::vector<WorldSummary> rows;
    std::uint64_t generation = 0;
    std::optional<engine::Task<std::vector<WorldSummary>>> job;
    std::uint8_t state = 0;  // 1 once a listing has arrived
};

struct DeleteResult {
    std::filesystem::path folder;
    std::optional<base::Error> error;
};
// Resource: running deletions, oldest first.
struct Deletes {
    std::vector<engine::Task<DeleteResult>> jobs;
};

struct WorldsRoot {};
// Component: the folder of the world a rename or delete dialog is about.
struct WorldDialog {
    std::filesystem::path folder;
};

// Component on a world-name field's frame: the id of the button that may be used only while
// the field holds a valid name ("create.play", "rename.save").
struct NameField {
    std::string confirm;
};
// Markers of the seed field's "empty = random" row and of the text that shows the decimal
// seed a typed seed stands for.
struct SeedHint {};
struct SeedValue {};
// Resource, optional: the seed the create form starts with and its dice puts back, so a
// capture of the form is the same every time.
struct FixedSeed {
    std::uint64_t seed = 0;
};

enum class WorldsBody : std::uint8_t { None, Detail, Create };

// Resource: present while the panel is open.
struct WorldsScreen {
    std::optional<std::size_t> selected;
    std::optional<std::filesystem::path> selected_folder;
    std::optional<std::uint64_t> seen_generation;
    bool create = false;
    WorldsBody body = WorldsBody::None;
    engine::Entity root, list, rows, panel;
    std::uint64_t opened_at = 0;
    std::vector<SlotRecord> slots;
    RowsCache rows_cache;
    float scroll_y = 0.0f;  // logical pixels from the list's top
    bool start_pressed = false;  // a start was asked for this frame; the others in it pass
};

// Starts a listing on the I/O pool (replacing a running one).
void start_listing(engine::World& world);
void collect_world_list(engine::World& world);
void poll_deletes(engine::World& world);

// Opens the panel in place of the main menu (nothing while it is open).
void open_worlds_panel(engine::World& world);
// Takes the panel down, as leaving the menu does.
void close_worlds_panel(engine::World& world);
// Back to the main menu: the panel closes and the menu is built again.
void worlds_back(engine::World& world);
// The count of worlds under the menu's Singleplayer entry, once a listing has arrived.
void update_worlds_hint(engine::World& world);
// Creates the world from the form's fields and starts it.
void create_and_play(engine::World& world);
void play_world(engine::World& world, const std::filesystem::path& folder);
// The dice: a fresh seed (or the fixed one) into the seed field.
void roll_seed(engine::World& world);

// What a key pressed on the focused world list does: the row to select (none: no move) and
// whether to play the selected world.
struct ListKey {
    bool handled = false;
    std::optional<std::size_t> select;
    bool play = false;
};
ListKey list_key(std::int32_t keycode, bool repeat, std::size_t rows, std::optional<std::size_t> selected, float visible_h);
// The list's scroll offset that shows the row whole, moving as little as it can.
float scroll_to_row(std::size_t index, float scroll_y, float visible_h);
// System: the arrow, page, Home and End keys struck on the list move its selection; Enter
// plays the selected world.
void worlds_list_keys(engine::World& world);
// System: the seed field's hint and value, and the confirm buttons of the name fields.
void watch_world_fields(engine::World& world);
// System: Enter in the create form's fields creates the world, in the rename field saves.
void world_field_enter(engine::World& world);
// System: the list takes the focus back when a world dialog closes.
void refocus_after_dialog(engine::World& world);

struct WorldsPanelPlugin {
    std::filesystem::path worlds_folder;
    bool open_at_start = false;  // the menu was asked for its worlds page
    std::string_view name() const { return "client::singleplayer::WorldsPanelPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::singleplayer
