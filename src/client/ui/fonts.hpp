#pragma once
// The UI fonts: every (row, weight) of the face table read from the asset
// folder without blocking, filed into the text stack's collection, the
// fallback chains set from the table, readiness and its start-up line.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "client/ui/font_faces.hpp"
#include "engine/commands.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "ui_toolkit/style/color.hpp"
#include "ui_toolkit/text/font_collection.hpp"

namespace client::ui {

struct LoadedFace {
    std::uint64_t row = 0;
    std::uint16_t weight = 400;
    ui_toolkit::text::FontId font;  // default until loaded, and for a face that failed
};

struct UiFonts {
    std::vector<LoadedFace> faces;
    engine::Instant started{};
};

// Inserted once every face has loaded or failed.
struct FontsReady {
    double fonts_ms = 0.0;
};

// Where the fonts are read from: the asset root unless set otherwise.
struct FontRoot {
    std::filesystem::path path;
};

// The nearest-weight face of a UI family (ties to the first); the default
// font when none is loaded.
ui_toolkit::text::FontId ui_font(const UiFonts& fonts, UiFamily family, std::uint16_t weight);

// Sets the per-script chains (each closed by the Mono UI face) and the emoji
// generic from the table; returns
// the fallback families (rows 3 to 35) the collection lacks.
std::vector<std::string> apply_font_fallbacks(ui_toolkit::text::FontCollection& collection);

// Restyles an existing text entity in Mono 400 at 16 px with the colour.
void hint_text(engine::Commands& commands, const UiFonts& fonts, engine::Entity text, ui_toolkit::Color color);

// Start-up: queues the reads of every face on the I/O pool.
void load_ui_fonts(engine::World& world);
// Every frame: files finished reads, then readiness; afterwards keeps the
// fallback chains in place.
void rebuild_font_collection(engine::World& world);

}  // namespace client::ui
