/*
 * Builds the music controls of the settings screen and carries values both ways between them and
 * the sound settings. When a page appears, refresh_music_page copies the current volume and
 * frequency into its controls; after that SyncMusicPage picks up edits, writes them to the live
 * MusicSettings and hands the "music" section to a saver. Both systems find the controls by the
 * text of their UiId. The refresh has to come first, since the controls are spawned with
 * placeholder values.
 */
#include "client/frontend/music_page.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "client/frontend/settings_io.hpp"
#include "client/frontend/settings_screen.hpp"
#include "client/shell/settings_store.hpp"
#include "client/sound/music_context.hpp"
#include "client/sound/music_plugin.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::frontend {
namespace {

using engine::Entity;
using sound::music::MusicFrequency;
using sound::music::MusicSettings;

constexpr std::string_view VOLUME_ID = "music.volume";
constexpr std::string_view VALUE_ID = "music.volume.value";
// The order must match the values of MusicFrequency: frequency_of_id casts the index straight to
// the enum, so "music.frequency.rare" at index 1 becomes the value 1.
constexpr std::array<std::string_view, 4> FREQUENCY_IDS{"music.frequency.off", "music.frequency.rare", "music.frequency.default",
                                                        "music.frequency.frequent"};

std::optional<MusicFrequency> frequency_of_id(std::string_view id) {
    for (std::size_t i = 0; i < FREQUENCY_IDS.size(); ++i) {
        if (FREQUENCY_IDS[i] == id) return static_cast<MusicFrequency>(i);
    }
    return std::nullopt;
}

// The music settings in force: the live ones, else the file's section, else the defaults.
MusicSettings current_music(const engine::World& w) {
    if (const auto* live = w.get_resource<MusicSettings>()) return *live;
    sound::music::MusicOptions o;
    if (const auto doc = read_settings_doc(w.get_resource<shell::SettingsFile>())) {
        if (const base::json::Value* section = doc->find("music")) o.section = *section;
    }
    std::string warning;
    const MusicSettings s = sound::music::music_settings_from(o, &warning);
    if (!warning.empty()) engine::log::warn("client::ui::settings_screen::music", "settings.json music: {}", warning);
    return s;
}

void spawn_music_page(engine::Commands& c, Entity pane, const SettingsPageContext& ctx) {
    ui_toolkit::Node n;
    n.flex_direction = ui_toolkit::FlexDirection::Column;
    n.row_gap = ui_toolkit::Val::px(28);
    const Entity root = ui::spawn_node({c, pane}, n);
    c.entity(root).insert(ui::UiId{"music"});
    c.entity(root).insert(MusicPage{});
    ui_toolkit::Node line;
    line.height = ui_toolkit::Val::px(1);
    line.flex_shrink = 0.0f;
    const Entity divider = ui::spawn_node({c, root}, line);
    c.entity(divider).insert(ui_toolkit::BackgroundColor{ui::swatch::W20});
    const Entity grid = settings_grid(c, root, "music.grid");
    // The 1.0 and its text are only start values; refresh_music_page replaces them with the
    // current volume and marks the right choice below.
    slider_row(c, grid, ctx.fonts, {VOLUME_ID, "Music", 0.0f, 1.0f, 0.05f, 1.0f, percent_text(1.0f)});
    const ui::Item items[] = {{FREQUENCY_IDS[0], "Off"}, {FREQUENCY_IDS[1], "Rare"}, {FREQUENCY_IDS[2], "Default"},
                              {FREQUENCY_IDS[3], "Frequent"}};
    ui::choices({c, control_row(c, grid, ctx.fonts, "Music Frequency")}, ctx.fonts, "music.frequency", items, 2, 104, 36);
}

// A new page takes the live values.
void refresh_music_page(engine::World& w) {
    // The filter matches only a page inserted since this system last ran. On other frames the
    // controls are left alone, so a drag of the slider is not overwritten.
    bool added = false;
    w.query<const MusicPage>().added<MusicPage>().each([&](const MusicPage&) { added = true; });
    if (!added) return;
    const MusicSettings s = current_music(w);
    w.query<ui_toolkit::Slider, const ui::UiId>().each([&](ui_toolkit::Slider& slider, const ui::UiId& id) {
        if (id.text == VOLUME_ID && slider.value != s.volume) slider.value = s.volume;
    });
    set_text_by_id(w, VALUE_ID, percent_text(s.volume));
    w.query<ui::Selected, const ui::UiId>().each([&](ui::Selected& sel, const ui::UiId& id) {
        const auto f = frequency_of_id(id.text);
        if (!f) return;
        // The choice in force gets 1 and the other frequencies 0; a selectable control with any
        // other id was skipped above.
        const std::uint8_t want = *f == s.frequency ? 1 : 0;
        if (sel.value != want) sel.value = want;
    });
}

class SyncMusicPage {
public:
    void operator()(engine::World& w) {
        // Controls made since the last run are the page's construction, not a change.
        std::set<Entity> fresh;
        // A component just added also counts as changed, and refresh_music_page may have just
        // written to it. Without this set, opening the page would look like an edit by the player.
        w.query<const ui_toolkit::Slider>().added<ui_toolkit::Slider>().each([&](Entity e, const ui_toolkit::Slider&) { fresh.insert(e); });
        w.query<const ui::Selected>().added<ui::Selected>().each([&](Entity e, const ui::Selected&) { fresh.insert(e); });
        std::optional<float> volume;
        std::optional<MusicFrequency> frequency;
        w.query<const ui_toolkit::Slider, const ui::UiId>().changed<ui_toolkit::Slider>().each(
            [&](Entity e, const ui_toolkit::Slider& s, const ui::UiId& id) {
                if (id.text == VOLUME_ID && !fresh.contains(e)) volume = std::clamp(s.value, 0.0f, 1.0f);
            });
        w.query<const ui::Selected, const ui::UiId>().changed<ui::Selected>().each(
            [&](Entity e, const ui::Selected& s, const ui::UiId& id) {
                // A switch from Rare to Frequent changes two Selected values, one to 0 and one to
                // 1. Only the one now set names the choice.
                if (s.value != 0 && !fresh.contains(e)) {
                    if (const auto f = frequency_of_id(id.text)) frequency = *f;
                }
            });
        if (volume || frequency) {
            const MusicSettings current = current_music(w);
            MusicSettings next = current;
            if (volume) next.volume = *volume;
            if (frequency) next.frequency = *frequency;
            const bool volume_changed = next.volume != current.volume;
            const bool frequency_changed = next.frequency != current.frequency;
            if (volume_changed || frequency_changed) {
                if (auto* live = w.get_resource_mut<MusicSettings>()) {
                    live->volume = next.volume;
                    live->frequency = next.frequency;
                }
                set_text_by_id(w, VALUE_ID, percent_text(next.volume));
                if (w.has_resource<shell::SettingsFile>()) {
                    base::json::Value section = base::json::Value::object();
                    // An earlier edit may still wait in the saver and be missing from the file. If
                    // volume and then frequency change before the flush, starting from the file
                    // would drop the volume. With nothing pending, the saved section is the base,
                    // so its other keys survive.
                    if (pending_) {
                        section = *pending_;
                    } else if (const auto doc = read_settings_doc(w.get_resource<shell::SettingsFile>())) {
                        if (const base::json::Value* saved = doc->find("music"); saved != nullptr && saved->is_object()) section = *saved;
                    }
                    // Only keys that changed are written: moving just the volume adds no frequency
                    // to a section that lacks it.
                    if (volume_changed) section.set("volume", two_decimals(next.volume));
                    if (frequency_changed) section.set("frequency", std::string(sound::music::frequency_name(next.frequency)));
                    pending_ = section;
                    saver_.hold(std::move(section));
                }
            }
        }
        // Called on runs without an edit too, so a held section can be written later. Once flush
        // returns true, the next edit starts from the file again.
        if (w.has_resource<shell::SettingsFile>() && saver_.flush(w)) pending_.reset();
    }

private:
    std::optional<base::json::Value> pending_;
    SectionSaver saver_{"music", "client::ui::settings_screen::music", "music settings"};
};

}  // namespace

void register_music_page(engine::World& w) { register_settings_page(w, {"music", spawn_music_page, nullptr, 1, 1}); }

void add_music_page_systems(engine::App& app) {
    using engine::system;
    // The chain puts a new page's values in place before the sync looks for changes. The system
    // keeps its SyncMusicPage object between frames, so pending_ and saver_ outlast one run.
    app.add_systems(engine::Update, engine::chain(system("client::frontend::refresh_music_page", refresh_music_page),
                                                  system("client::frontend::sync_music_page", SyncMusicPage{}))
                                        .in_set(ui::UI_SET)
                                        .after("client::frontend::choice_behaviour"));
}

}  // namespace client::frontend
