/*
 * Loads the client's fonts in the background and builds the fallback chains for text.
 * load_ui_fonts queues one read per row and weight and stores two resources, UiFonts and
 * FontLoads, whose vectors share one index. rebuild_font_collection then moves finished bytes into
 * the collection, call by call, until no read is pending; only then does it set the chains, drop
 * FontLoads and insert FontsReady. After that it just checks that the chains still hold. ui_font
 * and hint_text read UiFonts to choose a face.
 */
#include "client/ui/fonts.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/materials/asset_limits.hpp"
#include "engine/log.hpp"
#include "engine/tasks.hpp"
#include "platform/asset_root.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::ui {
namespace {

using ui_toolkit::text::FamilyId;
using ui_toolkit::text::FontCollection;
using ui_toolkit::text::FontId;

using Read = base::Result<std::vector<std::uint8_t>>;

// The UI face of the Mono family.
constexpr std::size_t MONO_ROW = 2;

// A face leaves Pending once and does not return to it. Only Pending faces are polled, so the
// result of a finished read is taken a single time.
enum class LoadState : std::uint8_t { Pending, Loaded, Failed };

// The reads in flight, one per face of UiFonts.
struct FontLoads {
    std::vector<engine::Task<Read>> reads;
    std::vector<LoadState> states;
    std::vector<std::string> errors;
};

}  // namespace

FontId ui_font(const UiFonts& fonts, UiFamily family, std::uint16_t weight) {
    const LoadedFace* best = nullptr;
    int best_diff = 0;
    for (const LoadedFace& f : fonts.faces) {
        if (f.row >= FONT_FACE_COUNT || f.row > 2) continue;
        const FontFace& row = FONT_FACES[f.row];
        if (row.kind != FaceKind::UiFace || row.family != family) continue;
        const int diff = std::abs(int(f.weight) - int(weight));
        // The strict comparison keeps the first of two equally near weights: Caps has 600 and 700,
        // so a request for 650 gives 600.
        if (!best || diff < best_diff) {
            best = &f;
            best_diff = diff;
        }
    }
    return best ? best->font : FontId{};
}

std::vector<std::string> apply_font_fallbacks(FontCollection& collection) {
    // Parallel to FONT_FACES. An empty entry means the collection has no family of that name, and
    // the row is left out of the chains.
    std::vector<std::optional<FamilyId>> exists;
    for (const FontFace& row : FONT_FACES) exists.push_back(collection.family(row.family_name));
    std::vector<std::string> scripts{"Latn"};
    for (const FontFace& row : FONT_FACES)
        for (std::string_view s : row.scripts) scripts.emplace_back(s);
    // The ISO codes for common, inherited and unknown scripts. No row lists them, so their chains
    // hold just the generic faces and the Mono face.
    scripts.insert(scripts.end(), {"Zyyy", "Zinh", "Zzzz"});
    // unique drops only neighbouring repeats, hence the sort. Latn comes in twice, by hand and
    // from the Sans row, and Hani from two rows.
    std::sort(scripts.begin(), scripts.end());
    scripts.erase(std::unique(scripts.begin(), scripts.end()), scripts.end());
    collection.clear_fallbacks();
    for (const std::string& script : scripts) {
        if (script.size() < 4) {
            engine::log::error("ui", "script code {:?} is shorter than four letters", script);
            continue;
        }
        // With all families present, Hani gets Noto Sans SC, Noto Sans TC, the five generic
        // families and then IBM Plex Mono. Script faces go first so that they are preferred over
        // the generic ones.
        std::vector<FamilyId> chain;
        for (std::size_t i = 0; i < FONT_FACES.size(); ++i) {
            const FontFace& row = FONT_FACES[i];
            if (row.kind == FaceKind::GenericFallback || !exists[i]) continue;
            if (std::find(row.scripts.begin(), row.scripts.end(), script) != row.scripts.end()) chain.push_back(*exists[i]);
        }
        for (std::size_t i = 0; i < FONT_FACES.size(); ++i)
            if (FONT_FACES[i].kind == FaceKind::GenericFallback && exists[i]) chain.push_back(*exists[i]);
        // None of the generic faces has the box-drawing block (U+2500-257F); the UI's monospace
        // face has all of it, so it closes every chain and those cells are drawn, not boxed.
        if (exists[MONO_ROW]) chain.push_back(*exists[MONO_ROW]);
        collection.set_fallbacks(script, std::move(chain));
    }
    if (!collection.set_generic(ui_toolkit::text::Generic::Emoji, "Noto Emoji"))
        engine::log::warn("ui", "no Noto Emoji family for the emoji generic");
    std::vector<std::string> missing;
    for (std::size_t i = 3; i < FONT_FACES.size(); ++i)
        if (!exists[i]) missing.emplace_back(FONT_FACES[i].family_name);
    return missing;
}

void hint_text(engine::Commands& commands, const UiFonts& fonts, engine::Entity text, ui_toolkit::Color color) {
    commands.entity(text).insert(ui_toolkit::TextFont{
        ui_toolkit::text::FontSelector::of_face(ui_font(fonts, UiFamily::Mono, 400)), ui_toolkit::FontSize::px(16.0f), 400});
    commands.entity(text).insert(ui_toolkit::TextColor{color});
}

void load_ui_fonts(engine::World& w) {
    // Without the task pools neither resource is inserted, so rebuild_font_collection returns at
    // its first test.
    engine::TaskPools* pools = w.get_resource_mut<engine::TaskPools>();
    if (!pools) {
        engine::log::error("ui", "load_ui_fonts: Resource does not exist: engine::TaskPools");
        return;
    }
    const std::filesystem::path root =
        w.has_resource<FontRoot>() ? w.resource<FontRoot>().path : platform::asset_root();
    UiFonts fonts;
    FontLoads loads;
    for (std::size_t row = 0; row < FONT_FACES.size(); ++row)
        for (std::uint16_t weight : FONT_FACES[row].weights) {
            fonts.faces.push_back({row, weight, {}});
            const std::string path = (root / font_path(row, weight)).string();
            // The path is captured by value because the task can run after this loop step has
            // ended.
            loads.reads.push_back(pools->io.spawn([path]() -> Read { return ui_toolkit::text::read_font_file(path, FONT_MAX_BYTES); }));
            loads.states.push_back(LoadState::Pending);
            loads.errors.emplace_back();
        }
    // Read after the loop, so the time spent queuing is not counted. The end time in
    // rebuild_font_collection picks its clock the same way, which keeps the difference meaningful.
    fonts.started = w.has_resource<engine::Clock>() ? w.resource<engine::Clock>().now() : std::chrono::steady_clock::now();
    w.insert_resource(std::move(fonts));
    w.insert_resource(std::move(loads));
}

void rebuild_font_collection(engine::World& w) {
    if (!w.has_resource<UiFonts>()) return;
    ui_toolkit::TextContext* ctx = w.get_resource_mut<ui_toolkit::TextContext>();
    if (!ctx) {
        engine::log::error("ui", "rebuild_font_collection: Resource does not exist: ui_toolkit::TextContext");
        return;
    }
    FontCollection& collection = *ctx->fonts;
    if (w.has_resource<FontsReady>()) {
        // The Latn chain serves as a sample for the rest: if it is gone or empty, or its first
        // family cannot be found by name, all the chains are set again.
        const auto* chain = collection.fallbacks("Latn");
        const bool intact = chain && !chain->empty() && collection.family(collection.family_name(chain->front()));
        if (!intact) {
            (void)apply_font_fallbacks(collection);
            engine::log::warn("ui", "font collection rebuilt; fallbacks re-applied");
        }
        return;
    }
    FontLoads* loads = w.get_resource_mut<FontLoads>();
    if (!loads) return;
    UiFonts& fonts = w.resource_mut<UiFonts>();
    // File every read that has finished, in table order; stop at the first still pending.
    for (std::size_t i = 0; i < fonts.faces.size(); ++i) {
        if (loads->states[i] != LoadState::Pending) continue;
        auto done = loads->reads[i].poll();
        // Faces before this one are already marked, so the next call resumes here. If face 5 is
        // pending, face 6 waits even when its bytes are ready, which keeps the order of adding
        // fonts independent of which read ends first.
        if (!done) return;
        LoadedFace& face = fonts.faces[i];
        const std::string path = font_path(face.row, face.weight);
        if (!*done) {
            loads->states[i] = LoadState::Failed;
            loads->errors[i] = done->error().message;
            continue;
        }
        // FreeType's verdict comes back as a value here; a bad file fails its face only.
        const std::string family(FONT_FACES[face.row].family_name);
        // Filing under the table's name lets apply_font_fallbacks find the family even when the
        // file declares another one, which only earns a warning below.
        auto id = collection.add_font(std::move(**done), path, family);
        if (!id) {
            loads->states[i] = LoadState::Failed;
            loads->errors[i] = id.error().message;
            continue;
        }
        if (const std::string declared = collection.declared_family(*id); declared != family)
            engine::log::warn("ui", "font {} declares family {:?}; filed as {:?}", path, declared, family);
        face.font = *id;
        loads->states[i] = LoadState::Loaded;
    }
    for (std::size_t i = 0; i < fonts.faces.size(); ++i)
        if (loads->states[i] == LoadState::Failed)
            engine::log::error("ui", "font {} failed to load", font_path(fonts.faces[i].row, fonts.faces[i].weight));
    // Reached only when no face is pending. Run earlier, this would leave out families whose files
    // had yet to arrive.
    const std::vector<std::string> missing = apply_font_fallbacks(collection);
    if (!missing.empty()) engine::log::error("ui", "font families not in the collection: {}", missing);
    const engine::Instant now =
        w.has_resource<engine::Clock>() ? w.resource<engine::Clock>().now() : std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - fonts.started);
    // Whole seconds and the remainder are converted apart: 1,234,567,890 ns gives 1 x 1000 +
    // 234.56789 = 1234.56789 ms.
    const double ms = double(elapsed.count() / 1'000'000'000) * 1000.0 + double(elapsed.count() % 1'000'000'000) / 1e6;
    std::size_t total = 0;
    for (const LoadedFace& f : fonts.faces) total += collection.face_bytes(f.font);
    const double mb = double(total) / 1048576.0;
    engine::log::info("startup", "fonts_ms={:.1f} ({} faces, {:.1f} MB)", ms, fonts.faces.size(), mb);
    w.remove_resource<FontLoads>();
    w.insert_resource(FontsReady{ms});
}

}  // namespace client::ui
