/*
 * Builds the audio, controls and gameplay pages of the settings panel and carries their widgets'
 * changes to the running game and the settings file. The spawn functions fill a page from the
 * document in the context and give the widgets string ids; the init functions put saved values
 * into live resources or queue them for the sound engine. The sync systems pick up changed widgets
 * by id, update the live values and hold a whole json section in their saver. Activations reach
 * the selections in choice_behaviour first, so the syncs see a click in the same pass.
 */
#include "client/frontend/settings_pages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "client/frontend/graphics_page.hpp"
#include "client/frontend/music_page.hpp"
#include "client/frontend/name_dialog.hpp"
#include "client/frontend/settings_io.hpp"
#include "client/frontend/settings_screen.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/play/input.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/settings_sections.hpp"
#include "client/shell/settings_store.hpp"
#include "client/sound/commands.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound/voices.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/text_utils.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/conditions.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::frontend {
namespace {

using engine::Entity;
using ui_toolkit::Color;
using ui_toolkit::Node;
using ui_toolkit::Val;
namespace json = base::json;

// Rows appear in this order. The entries "/" and "or" are drawn as plain text between the keycaps,
// so {"Alt", "or", "C"} gives a cap, a word and a cap.
constexpr KeyRow KEYS[] = {
    {{"W", "A", "S", "D"}, "Move"},
    {{"Space"}, "Hold/release: spring leap; fly/swim up"},
    {{"Q"}, "Open / fold glider in the air"},
    {{"Mouse"}, "Look around; gliding uses keyboard steering"},
    {{"W", "/", "S"}, "Gliding: dive / brake"},
    {{"A", "/", "D"}, "Gliding: bank left / right"},
    {{"Shift"}, "Fly down"},
    {{"LMB", "/", "RMB"}, "Blocks: break / place"},
    {{"LMB", "/", "RMB"}, "Objects: place / remove"},
    {{"G"}, "Use object; open / close door"},
    {{"R"}, "Rotate object preview"},
    {{"1\u20139"}, "Hotbar slot"},
    {{"Wheel"}, "Cycle the hotbar"},
    {{"T"}, "Chat"},
    {{"Tab"}, "Players (hold)"},
    {{"E"}, "Blocks"},
    {{"Alt", "or", "C"}, "Inspect (hold)"},
    {{"V"}, "Support view"},
    {{"B"}, "Boat (hold)"},
    {{"F1"}, "Photo mode"},
    {{"F2"}, "Admin panel"},
    {{"F3"}, "Stats"},
    {{"Esc"}, "Pause"},
};

// Ties a slider's id to the setting it edits. The id with ".value" appended names the text that
// shows the percentage.
struct Level {
    std::string_view id, label;
    float shell::AudioSettings::*field;
};
// The order carries meaning: entry 0 is the master, which goes to OutputOptions::volume, and entry
// i after it drives bus i - 1. World is thus bus 0 and Interface bus 4; a new or moved entry
// shifts the buses of those behind it.
constexpr Level LEVELS[] = {
    {"settings.audio.master", "Master", &shell::AudioSettings::master},
    {"settings.audio.world", "World", &shell::AudioSettings::world},
    {"settings.audio.water", "Water", &shell::AudioSettings::water},
    {"settings.audio.ambience", "Ambience", &shell::AudioSettings::ambience},
    {"settings.audio.players", "Players", &shell::AudioSettings::players},
    {"settings.audio.ui", "Interface", &shell::AudioSettings::ui},
};

// Null when the document lacks the section; the section readers take null and answer with their
// defaults.
const json::Value* section_of(const json::Value& doc, std::string_view key) { return doc.find(key); }

void divider(engine::Commands& c, Entity parent) {
    Node n;
    n.height = Val::px(1);
    // Without this a column short of room could squeeze the one-pixel rule away.
    n.flex_shrink = 0.0f;
    const Entity d = ui::spawn_node({c, parent}, n);
    c.entity(d).insert(ui_toolkit::BackgroundColor{ui::swatch::W20});
}

Entity page_root(engine::Commands& c, Entity pane, std::string_view id) {
    Node n;
    n.flex_direction = ui_toolkit::FlexDirection::Column;
    n.row_gap = Val::px(28);
    const Entity root = ui::spawn_node({c, pane}, n);
    c.entity(root).insert(ui::UiId{std::string(id)});
    return root;
}

// The sliders with one of the ids whose value changed since the system last ran.
template <typename F>
void changed_sliders(engine::World& w, F&& fn) {
    w.query<const ui_toolkit::Slider, const ui::UiId>().changed<ui_toolkit::Slider>().each(
        [&](const ui_toolkit::Slider& s, const ui::UiId& id) { fn(id.text, s.value); });
}
template <typename F>
void changed_selections(engine::World& w, F&& fn) {
    // Reports both directions: picking another option in a group calls fn with false for the one
    // cleared and true for the one picked.
    w.query<const ui::Selected, const ui::UiId>().changed<ui::Selected>().each(
        [&](const ui::Selected& s, const ui::UiId& id) { fn(id.text, s.value != 0); });
}

// ---- audio

void spawn_audio_page(engine::Commands& c, Entity pane, const SettingsPageContext& ctx) {
    // The page shows what the context's document holds, not the sound engine's live values.
    const shell::AudioSettings a = shell::read_audio_settings(section_of(ctx.settings, "audio"));
    const Entity root = page_root(c, pane, "settings.audio");
    const auto row = [&](Entity parent, const Level& l) {
        const float v = a.*l.field;
        slider_row(c, parent, ctx.fonts, {l.id, l.label, 0.0f, 1.0f, 0.05f, v, percent_text(v)});
    };
    // The master stands alone above the divider; the loop below starts at 1 to leave it out of the
    // grid.
    row(root, LEVELS[0]);
    divider(c, root);
    const Entity grid = settings_grid(c, root, "settings.audio.grid");
    for (std::size_t i = 1; i < std::size(LEVELS); ++i) row(grid, LEVELS[i]);
    const ui::Item outputs[] = {{"settings.audio.output.speakers", "Speakers"},
                                {"settings.audio.output.headphones", "Headphones"},
                                {"settings.audio.output.mono", "Mono"}};
    // An index into outputs above, so the two must keep the same order; Speakers is the fallback
    // at 0.
    const std::size_t out = a.output == shell::AudioOutput::Mono ? 2 : a.output == shell::AudioOutput::Headphones ? 1 : 0;
    ui::choices({c, control_row(c, grid, ctx.fonts, "Output")}, ctx.fonts, "settings.audio.output", outputs, out, 128, 36);
    const ui::Item dynamics[] = {{"settings.audio.dynamics.comfortable", "Comfortable"},
                                 {"settings.audio.dynamics.cinematic", "Cinematic"}};
    ui::choices({c, control_row(c, grid, ctx.fonts, "Dynamics")}, ctx.fonts, "settings.audio.dynamics", dynamics,
                a.cinematic ? 1 : 0, 136, 36);
}

// The audio page's values in force.
struct AudioPageState {
    // Empty until SyncAudioPage first runs with a settings file present; afterwards the baseline
    // that widget changes are compared with.
    std::optional<shell::AudioSettings> values;
};

// The channel levels after the master, on the engine's category buses in their order.
constexpr std::size_t FIRST_CHANNEL = 1;

// Queues the gain of each channel whose level in `now` differs from `was`'s.
void queue_bus_gains(engine::World& w, const shell::AudioSettings& was, const shell::AudioSettings& now) {
    auto* commands = w.get_resource_mut<sound::AudioCommands>();
    if (!commands) return;
    for (std::size_t i = FIRST_CHANNEL; i < std::size(LEVELS); ++i) {
        const float level = now.*LEVELS[i].field;
        // Exact comparison is enough here: an untouched level is a plain copy of the old one, so
        // it queues no command.
        if (level == was.*LEVELS[i].field) continue;
        // Water, at index 2 in LEVELS, goes to bus 1, its level turned into decibels first.
        commands->queue.push_back(sound::set_bus_gain(static_cast<std::uint8_t>(i - FIRST_CHANNEL), sound::level_gain_db(level)));
    }
}

// Puts the fields that changed into the sound engine's live settings, touching only those
// that differ so that the engine sees no change that is not one.
void apply_audio_live(engine::World& w, const shell::AudioSettings& was, const shell::AudioSettings& now) {
    if (const auto* live = w.get_resource<sound::OutputOptions>()) {
        // Edits a copy, so a field whose setting did not move keeps whatever the live options
        // hold.
        sound::OutputOptions o = *live;
        if (now.master != was.master) o.volume = now.master;
        if (now.output != was.output) {
            // Both flags are set together, since leaving one mode must clear its flag; Speakers is
            // the case with both false.
            o.mono = now.output == shell::AudioOutput::Mono;
            o.headphones = now.output == shell::AudioOutput::Headphones;
        }
        if (!(o == *live)) w.resource_mut<sound::OutputOptions>() = o;
    }
    if (now.cinematic != was.cinematic) {
        // Without a Dynamics resource nothing is created, and one that already agrees is not
        // written.
        if (const auto* d = w.get_resource<sound::Dynamics>(); d && d->cinematic != now.cinematic) {
            w.resource_mut<sound::Dynamics>().cinematic = now.cinematic;
        }
    }
    queue_bus_gains(w, was, now);
}

// The buses start at 0 dB: the saved channel levels below full are set once at start.
void init_audio_page(engine::World& w) {
    const auto doc = read_settings_doc(w.get_resource<shell::SettingsFile>());
    // The baseline is a default-constructed AudioSettings, so a channel saved at its default
    // queues nothing. The master, the output and the dynamics are not applied here.
    queue_bus_gains(w, shell::AudioSettings{}, shell::read_audio_settings(doc ? doc->find("audio") : nullptr));
}

// Gathers the widgets' changes into a copy of the held settings, then applies, stores, shows and
// saves the difference in one go. The held copy, not the file, is the reference after the first
// run.
class SyncAudioPage {
public:
    void operator()(engine::World& w) {
        // Without the resource the whole system rests: the sliders move, but nothing is applied or
        // saved.
        if (!w.has_resource<shell::SettingsFile>()) return;
        // Read from disk once only; later runs build on the values in memory.
        if (!state_.values) {
            const auto doc = read_settings_doc(w.get_resource<shell::SettingsFile>());
            state_.values = shell::read_audio_settings(doc ? doc->find("audio") : nullptr);
        }
        shell::AudioSettings next = *state_.values;
        changed_sliders(w, [&](const std::string& id, float v) {
            // Ids of other pages' sliders match no entry and fall through. The clamp keeps a
            // stored level within 0 to 1 whatever the widget reports.
            for (const Level& l : LEVELS)
                if (id == l.id) next.*l.field = std::clamp(v, 0.0f, 1.0f);
        });
        changed_selections(w, [&](const std::string& id, bool on) {
            // The option being cleared reports false in the same pass; only the one switched on
            // decides the value.
            if (!on) return;
            if (id == "settings.audio.output.speakers") next.output = shell::AudioOutput::Speakers;
            else if (id == "settings.audio.output.headphones") next.output = shell::AudioOutput::Headphones;
            else if (id == "settings.audio.output.mono") next.output = shell::AudioOutput::Mono;
            else if (id == "settings.audio.dynamics.comfortable") next.cinematic = false;
            else if (id == "settings.audio.dynamics.cinematic") next.cinematic = true;
        });
        // A widget reported as changed but holding the value already in force ends here, with no
        // command and no save.
        if (!(next == *state_.values)) {
            // Must come before the assignment below: it finds what to send by comparing the old
            // values with the new.
            apply_audio_live(w, *state_.values, next);
            state_.values = next;
            // Rewrites the texts of all levels, moved or not, which spares tracking which slider
            // changed.
            for (const Level& l : LEVELS) set_text_by_id(w, fmt::format("{}.value", l.id), percent_text(next.*l.field));
            saver_.hold(shell::audio_settings_json(next));
        }
        // Outside the branch above, so that the saver gets its turn in runs without a change too.
        saver_.flush(w);
    }

private:
    AudioPageState state_;
    SectionSaver saver_{"audio", "client::frontend::settings::audio", "audio settings"};
};

// ---- controls

// The key list's grid, whose two columns give way to one when a column cannot hold a row's keys
// and some words of its action.
struct KeyGrid {};
// A key row's keys part, fixed wide, and the gap after it, in logical pixels.
constexpr float KEYS_PART = 140.0f;
// Enters both the row's layout and the width test in fit_key_grid, so the two cannot drift apart.
constexpr float KEYS_GAP = 12.0f;
// The least width an action keeps beside its keys: its longest word, with some air.
constexpr float ACTION_ROOM = 120.0f;

void spawn_controls_page(engine::Commands& c, Entity pane, const SettingsPageContext& ctx) {
    // Passes no notes, so a bad saved value is replaced quietly here; init_mouse_sensitivity is
    // where it gets logged.
    const float v = read_mouse_sensitivity(section_of(ctx.settings, "controls"));
    const Entity root = page_root(c, pane, "settings.controls");
    const Entity mouse = settings_grid(c, root, "settings.mouse");
    slider_row(c, mouse, ctx.fonts, {"settings.sensitivity", "Mouse sensitivity", 0.25f, 4.0f, 0.05f, v, sensitivity_text(v)});
    divider(c, root);
    Node bn;
    bn.flex_direction = ui_toolkit::FlexDirection::Column;
    bn.row_gap = Val::px(14);
    const Entity block = ui::spawn_node({c, root}, bn);
    ui::CaptionSpan head = ui::caps_text(ctx.fonts, "Keys", 24, 600);
    ui::spawn_text({c, block}, std::move(head.text), head.font, Color::white(), head.spacing.px);
    const Entity grid = settings_grid(c, block, "settings.keys");
    // The mark by which fit_key_grid finds this grid among the others.
    c.entity(grid).insert(KeyGrid{});
    for (const KeyRow& k : KEYS) {
        Node rn;
        rn.align_items = ui_toolkit::AlignItems::Center;
        rn.column_gap = Val::px(KEYS_GAP);
        const Entity row = ui::spawn_node({c, grid}, rn);
        Node kn;
        kn.width = Val::px(KEYS_PART);
        // Keeps the keys part at its full width in a narrow row, so that the actions of all rows
        // start at the same offset.
        kn.flex_shrink = 0.0f;
        kn.column_gap = Val::px(6);
        kn.align_items = ui_toolkit::AlignItems::Center;
        const Entity keys = ui::spawn_node({c, row}, kn);
        for (const std::string_view key : k.keys) {
            // A row with fewer keys than the list has room for leaves empty entries at its end.
            if (key.empty()) continue;
            if (key == "/" || key == "or")
                ui::spawn_text({c, keys}, std::string(key), ui::kit_font(ctx.fonts, ui::UiFamily::Sans, 500, 14.0f),
                               Color::srgba(1, 1, 1, 0.8f));
            else ui::keycap({c, keys}, ctx.fonts, "settings.key", key);
        }
        const Entity action = ui::spawn_text({c, row}, std::string(k.action),
                                             ui::kit_font(ctx.fonts, ui::UiFamily::Sans, 400, 16.0f), Color::white());
        // Narrowed with its column (a 4:3 window, a large interface scale), the action wraps
        // rather than keep its one line's width and run under the panel's edge.
        Node an;
        an.min_width = Val::px(0);
        c.entity(action).insert(an);
    }
}

// Two columns of key rows at a large interface scale on a 4:3 or 5:4 window leave a column
// hardly wider than its keys part, and the actions beside it run out of the panel: there the list
// takes one column, and two again once they fit. It reads the frame before's layout, and the
// grid's width does not hang on its columns, so it settles without flicker.
void fit_key_grid(engine::World& w) {
    // Changes are collected first and written after the query, so no Node is modified while the
    // query walks over them.
    std::vector<std::pair<Entity, std::size_t>> changes;
    w.query<const KeyGrid, const Node, const ui_toolkit::ComputedNode>().each(
        [&](Entity e, const KeyGrid&, const Node& n, const ui_toolkit::ComputedNode& box) {
            // A grid not yet laid out has no usable width; taking it as zero would drop the list
            // to one column for no reason.
            if (!box.in_layout || box.size.x <= 0.0f) return;
            // The box is in physical pixels and is scaled to logical ones; the gap's number is
            // used as logical pixels. The width is that of one of two columns whatever the grid
            // has now, so the answer does not depend on the last choice.
            const float column = (box.size.x * box.inverse_scale_factor - n.column_gap.value) / 2.0f;
            // The threshold is 140 + 12 + 120 = 272. A grid 600 wide with a gap of 40 gives
            // columns of 280 and keeps two; at 580 they would be 270, and it takes one.
            const std::size_t want = column < KEYS_PART + KEYS_GAP + ACTION_ROOM ? 1 : 2;
            // Only a grid whose count is wrong is written, so a settled layout is left alone.
            if (n.grid_template_columns.size() != want) changes.emplace_back(e, want);
        });
    for (const auto& [e, columns] : changes)
        w.get_mut<Node>(e)->grid_template_columns.assign(columns, ui_toolkit::GridTrack::fr(1));
}

// Puts the saved sensitivity in force and logs what had to be replaced or clamped, one warning per
// note.
void init_mouse_sensitivity(engine::World& w) {
    const auto doc = read_settings_doc(w.get_resource<shell::SettingsFile>());
    std::vector<std::string> notes;
    w.insert_resource(play::MouseSensitivity{read_mouse_sensitivity(doc ? doc->find("controls") : nullptr, &notes)});
    for (const std::string& note : notes) engine::log::warn(shell::SETTINGS_LOG, "{}", note);
}

// The MouseSensitivity resource itself is the baseline here, so no separate copy of the value is
// kept. A slider that reports the value already in force causes no write.
class SyncMouseSensitivity {
public:
    void operator()(engine::World& w) {
        float v = w.resource<play::MouseSensitivity>().value;
        changed_sliders(w, [&](const std::string& id, float value) {
            if (id == "settings.sensitivity") v = value;
        });
        if (v != w.resource<play::MouseSensitivity>().value) {
            w.resource_mut<play::MouseSensitivity>().value = v;
            set_text_by_id(w, "settings.sensitivity.value", sensitivity_text(v));
            // The section is replaced as a whole on saving, and sensitivity is the one key this
            // system puts in it.
            json::Value section = json::Value::object();
            section.set("sensitivity", two_decimals(v));
            saver_.hold(std::move(section));
        }
        saver_.flush(w);
    }

private:
    SectionSaver saver_{"controls", "client::frontend::settings::controls", "mouse sensitivity"};
};

// ---- gameplay

void spawn_gameplay_page(engine::Commands& c, Entity pane, const SettingsPageContext& ctx) {
    const shell::UiSettings u = shell::read_ui_settings(section_of(ctx.settings, "ui"));
    const Entity root = page_root(c, pane, "settings.gameplay");
    const Entity grid = settings_grid(c, root, "settings.gameplay.grid");
    const Entity name_row = control_row(c, grid, ctx.fonts, "Player name");
    Node hn;
    hn.align_items = ui_toolkit::AlignItems::Center;
    hn.column_gap = Val::px(12);
    const Entity holder = ui::spawn_node({c, name_row}, hn);
    // The dash stands for a name not set, the same as in sync_name_text, which rewrites this text
    // by the id given below.
    const Entity name = ui::spawn_text({c, holder}, ctx.player_name.value_or("-"),
                                       ui::kit_font(ctx.fonts, ui::UiFamily::Mono, 500, 16.0f), Color::white());
    c.entity(name).insert(ui::UiId{"settings.name.value"});
    ui::text_button({c, holder}, ctx.fonts, {"settings.change_name", ui::Look::Secondary}, "Change name", {40, 16, 16, 600},
                    false);
    slider_row(c, grid, ctx.fonts, {"settings.ui_scale", "UI scale", 0.8f, 1.5f, 0.05f, u.scale, percent_text(u.scale)});
    ui::toggle({c, control_row(c, grid, ctx.fonts, "Key hints")}, "settings.key_hints", u.key_hints);
}

// Puts the saved scale and key hints in force. A resource is inserted only when missing or
// different, so one that already agrees is not replaced.
void init_gameplay_page(engine::World& w) {
    const auto doc = read_settings_doc(w.get_resource<shell::SettingsFile>());
    const shell::UiSettings u = shell::read_ui_settings(doc ? doc->find("ui") : nullptr);
    if (const auto* s = w.get_resource<ui::UserScale>(); !s || s->value != u.scale) w.insert_resource(ui::UserScale{u.scale});
    if (const auto* k = w.get_resource<hud::KeyHints>(); !k || k->shown != u.key_hints)
        w.insert_resource(hud::KeyHints{u.key_hints});
}

// Watches the scale slider and the key hints toggle, which share the "ui" section: a change to
// either one saves both.
class SyncUiPage {
public:
    void operator()(engine::World& w) {
        // init_resource creates a missing resource, so the plain resource calls further down have
        // something to return even if init_gameplay_page has not run.
        float m = w.init_resource<ui::UserScale>().value;
        bool b = w.init_resource<hud::KeyHints>().shown;
        changed_sliders(w, [&](const std::string& id, float v) {
            if (id == "settings.ui_scale") m = v;
        });
        changed_selections(w, [&](const std::string& id, bool on) {
            if (id == "settings.key_hints") b = on;
        });
        const bool scale_moved = !(m == w.resource<ui::UserScale>().value);
        if (scale_moved || b != w.resource<hud::KeyHints>().shown) {
            // Each resource is taken for writing only if its own value moved; flipping the key
            // hints leaves UserScale untouched.
            if (scale_moved) w.resource_mut<ui::UserScale>().value = m;
            if (b != w.resource<hud::KeyHints>().shown) w.resource_mut<hud::KeyHints>().shown = b;
            set_text_by_id(w, "settings.ui_scale.value", percent_text(m));
            // The new section replaces the old one entirely, and reduce_motion has no widget on
            // this page. It is read back from the file and carried over; left out, a change of
            // scale would drop it.
            const auto doc = read_settings_doc(w.get_resource<shell::SettingsFile>());
            const shell::UiSettings held = shell::read_ui_settings(doc ? doc->find("ui") : nullptr);
            json::Value section = json::Value::object();
            section.set("scale", two_decimals(m));
            section.set("key_hints", b);
            section.set("reduce_motion", held.reduce_motion);
            saver_.hold(std::move(section));
        }
        saver_.flush(w);
    }

private:
    SectionSaver saver_{"ui", "client::frontend::settings::gameplay", "UI settings"};
};

// Compares nothing and sets the text on each run, so a new name shows up whichever way it was set.
// A missing resource and an unset name both give the dash.
void sync_name_text(engine::World& w) {
    const auto* s = w.get_resource<shell::NameSetting>();
    set_text_by_id(w, "settings.name.value", s && s->name ? *s->name : "-");
}

void on_change_name(engine::World& w) {
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>()) {
        // The activated entity may have been despawned before its message is read here, hence the
        // check before its id is looked up.
        const auto* id = w.is_alive(a.entity) ? w.get<ui::UiId>(a.entity) : nullptr;
        if (id && id->text == "settings.change_name") open_change_name(w);
    }
}

}  // namespace

// A missing section or key gives 1 without a note, since nothing was wrongly set. A value that is
// no finite number gives 1 with a note, and one out of range is clamped with a note: 9 becomes 4,
// 0.1 becomes 0.25.
float read_mouse_sensitivity(const json::Value* section, std::vector<std::string>* notes) {
    const json::Value* v = section && section->is_object() ? section->find("sensitivity") : nullptr;
    const auto d = v ? v->as_f64() : std::nullopt;
    // Not-a-number has to be caught before the clamp, whose comparisons it would pass unchanged.
    if (!d || !std::isfinite(*d)) {
        if (v && notes) notes->push_back(shell::setting_value_warning("controls", "sensitivity", *v, "is not a number", "1"));
        return 1.0f;
    }
    // Clamped as read: a double past a float's range has no float to narrow to.
    const double used = std::clamp(*d, 0.25, 4.0);
    if (notes && used != *d)
        notes->push_back(shell::setting_value_warning("controls", "sensitivity", *v, "is outside 0.25..4", fmt::format("{}", used)));
    return static_cast<float>(used);
}

// Two decimals and a multiplication sign: 1.5 reads "1.50×".
std::string sensitivity_text(float value) { return fmt::format("{:.2f}\u00d7", value); }

std::span<const KeyRow> key_rows() { return KEYS; }

// Turns activations into selection states. An Activation value of 6 flips the entity's own state;
// 3 selects it and clears its siblings; other values are left to other systems.
void choice_behaviour(engine::World& w) {
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>()) {
        if (!w.is_alive(a.entity)) continue;
        const auto* act = w.get<ui::Activation>(a.entity);
        auto* sel = w.get_mut<ui::Selected>(a.entity);
        if (!act || !sel) continue;
        if (act->value == 6) {
            sel->value = sel->value ? 0 : 1;
        } else if (act->value == 3) {
            // Activating the option already chosen writes nothing, so the systems watching
            // Selected are not woken for it.
            if (!sel->value) sel->value = 1;
            const Entity parent = w.parent(a.entity);
            if (parent.is_none()) continue;
            // The group is the parent's children, so two groups of choices must not share a
            // parent. Each sibling is read first and taken for writing only if it is selected,
            // which keeps the others from counting as changed.
            for (const Entity sibling : w.children(parent))
                if (sibling != a.entity)
                    if (const auto* s = w.get<ui::Selected>(sibling); s && s->value) w.get_mut<ui::Selected>(sibling)->value = 0;
        }
    }
}

void register_settings_pages(engine::World& w) {
    // Passes null where the next three pass the init function that puts their saved values in
    // force.
    register_settings_page(w, {"settings.graphics", spawn_graphics_page, nullptr, 0, 0});
    register_settings_page(w, {"settings.audio", spawn_audio_page, init_audio_page, 0, 1});
    register_settings_page(w, {"settings.controls", spawn_controls_page, init_mouse_sensitivity, 0, 2});
    register_settings_page(w, {"settings.gameplay", spawn_gameplay_page, init_gameplay_page, 0, 3});
    register_music_page(w);
}

void add_settings_page_systems(engine::App& app) {
    using engine::system;
    add_music_page_systems(app);
    // SyncMouseSensitivity takes this resource unchecked, so a default must exist before its first
    // run. A value already there is kept.
    if (!app.world().has_resource<play::MouseSensitivity>()) app.insert_resource(play::MouseSensitivity{});
    // The chain fixes the order: choice_behaviour writes the selections that the audio and UI
    // syncs read after it, and the graphics draft is updated before its page is synced. The three
    // systems with savers carry no run condition, so they still flush while no panel is open. Each
    // is an object that keeps its state between runs.
    app.add_systems(engine::Update,
                    engine::chain(system("client::frontend::choice_behaviour", choice_behaviour),
                                  system("client::frontend::sync_audio_page", SyncAudioPage{}),
                                  system("client::frontend::sync_mouse_sensitivity", SyncMouseSensitivity{}),
                                  system("client::frontend::fit_key_grid", fit_key_grid),
                                  system("client::frontend::fit_preset_strip", fit_preset_strip),
                                  system("client::frontend::sync_ui_page", SyncUiPage{}),
                                  system("client::frontend::sync_name_text", sync_name_text)
                                      .run_if(engine::resource_exists<SettingsScreen>()),
                                  system("client::frontend::on_change_name", on_change_name),
                                  system("client::frontend::update_graphics_draft", update_graphics_draft)
                                      .run_if(engine::resource_exists<GraphicsDraft>()),
                                  system("client::frontend::sync_graphics_page", sync_graphics_page)
                                      .run_if(engine::resource_exists<GraphicsDraft>()),
                                  system("client::frontend::on_graphics_action", on_graphics_action))
                        .in_set(ui::UI_SET)
                        .after("client::frontend::sync_settings_tabs"));
}

}  // namespace client::frontend
