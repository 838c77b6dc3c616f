/*
 * Shows the updater's progress on the menu's cards and turns presses of their button into
 * messages. UpdateStateCopy brings the updater's states into the UpdateState resource one per
 * frame; update_card rebuilds the cards when that resource changes or a card is new. The download
 * percentage travels apart from it in UpdatePct, so that ProgressRefresh can move the bar and its
 * caption without a rebuild. Pressing the button only sends UpdatePress and changes no state here.
 */
#include "client/frontend/update_card.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.hpp"
#include "client/frontend/main_menu.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/app.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::frontend {
namespace {

using engine::Entity;
using ui_toolkit::Color;
using ui_toolkit::Node;
using ui_toolkit::Val;

constexpr Color ACCENT = Color::srgba(1.0f, 0.835f, 0.604f, 1.0f);
constexpr Color ERROR_INK = Color::srgba(1.0f, 0.761f, 0.478f, 1.0f);
constexpr Color SOFT = Color::srgba(1.0f, 1.0f, 1.0f, 0.8f);
constexpr Color TRACK = Color::srgba(1.0f, 1.0f, 1.0f, 0.2f);
constexpr float BUTTON_WIDTH = 370.0f;

enum class Action { Button, Bar, Error };

// The release pointer points into the UpdateState the plan was made from, so a plan must be used
// up before that resource is replaced.
struct CardPlan {
    std::string header;
    Action action = Action::Button;
    std::string caption;
    bool outlined = false;
    bool enabled = true;
    const Release* release = nullptr;
};

// What the card shows for a state; none leaves the card as it is.
std::optional<CardPlan> plan_for(const UpdateState& s) {
    // Without a release there is nothing to name or describe, whatever the kind.
    if (!s.release) return std::nullopt;
    CardPlan p;
    p.release = &*s.release;
    switch (s.kind) {
        case UpdateKind::Available: p.header = "Update available", p.caption = "Update"; break;
        case UpdateKind::Downloading: p.header = "Update available", p.action = Action::Bar; break;
        case UpdateKind::Ready: p.header = "Update ready", p.caption = "Restart to update", p.outlined = true; break;
        case UpdateKind::Waiting:
            p.header = "Update ready";
            // The same wait has two causes, and the caption tells the player which one applies.
            p.caption = s.other_window ? "Close the other game window" : "Saving your world\u2026";
            p.enabled = false;
            break;
        case UpdateKind::Applying: p.header = "Update ready", p.caption = "Restarting\u2026", p.enabled = false; break;
        case UpdateKind::Failed:
            // The header goes back to what the card said before the failure: a failed download is
            // still only available, while a failed or busy apply already has its files ready.
            // Failures at other stages leave the card alone.
            if (s.stage == updater::FailStage::Download) p.header = "Update available";
            else if (s.stage == updater::FailStage::Apply || s.stage == updater::FailStage::Busy) p.header = "Update ready";
            else return std::nullopt;
            p.action = Action::Error;
            p.caption = "Try again";
            break;
        default: return std::nullopt;
    }
    return p;
}

// Takes the line height in pixels and hands it on as a ratio of the font size: 17 over 13 gives
// about 1.31.
Entity text(ui::Parent p, const ui::UiFonts& fonts, std::string s, ui::UiFamily family, std::uint16_t weight, float size,
            float line, Color colour, float spacing = 0.0f) {
    return ui::spawn_text(p, std::move(s), ui::kit_font(fonts, family, weight, size), colour, spacing, line / size);
}

std::string progress_caption(std::uint8_t pct) { return fmt::format("Downloading\u2026 {} %", pct); }

// Replaces the whole content of a card. The scroll position of the notes goes with the old
// children, which is why callers should rebuild only on a real change.
void rebuild(engine::Commands& c, engine::World& w, Entity card, const CardPlan& plan, const UpdateState& state,
             std::uint8_t pct, const ui::UiFonts& fonts) {
    for (Entity child : w.children(card)) c.despawn(child);
    // Set here because update_card gets this far only when there is something to show.
    c.entity(card).insert(ui_toolkit::VisibilityC{ui_toolkit::Visibility::Inherited});
    const Release& r = *plan.release;
    spawn_caps_line(c, card, fonts, plan.header + " \u00b7 " + r.version, ACCENT);
    // A single release puts its notes straight on the card. Several, as when versions were
    // skipped, go into one list of limited height, each under its own version line; no notes at
    // all gives an empty list.
    if (r.notes.size() == 1) {
        const updater::ReleaseNotes& n = r.notes.front();
        if (n.released) spawn_caps_line(c, card, fonts, "Released " + *n.released, SOFT);
        spawn_notes_block(c, card, fonts, n.title, n.bullets, 28, 34);
    } else {
        Node col;
        col.flex_direction = ui_toolkit::FlexDirection::Column;
        col.width = Val::percent(100);
        col.max_height = Val::px(440);
        col.row_gap = Val::px(18);
        // Keeps the layout from squeezing the list when the card is short of room; past 440 px the
        // content is clipped and reached by scrolling.
        col.flex_shrink = 0.0f;
        col.overflow = ui_toolkit::Overflow::Clip;
        const Entity list = ui::spawn_node({c, card}, col);
        c.entity(list).insert(ui::UiId{"update.notes"});
        c.entity(list).insert(ui_toolkit::ScrollPosition{});
        for (const updater::ReleaseNotes& n : r.notes) {
            Node item;
            item.flex_direction = ui_toolkit::FlexDirection::Column;
            item.row_gap = Val::px(8);
            const Entity block = ui::spawn_node({c, list}, item);
            text({c, block}, fonts, n.released ? n.version + " \u00b7 " + *n.released : n.version, ui::UiFamily::Mono, 500, 13,
                 17, SOFT, 2.08f);
            spawn_notes_block(c, block, fonts, n.title, n.bullets, 22, 28);
        }
    }
    text({c, card}, fonts, size_text(r.size), ui::UiFamily::Mono, 500, 13, 17, SOFT);
    if (plan.action == Action::Bar) {
        Node bar;
        bar.flex_direction = ui_toolkit::FlexDirection::Column;
        bar.height = Val::px(56);
        bar.row_gap = Val::px(10);
        bar.justify_content = ui_toolkit::JustifyContent::Center;
        const Entity column = ui::spawn_node({c, card}, bar);
        const Entity label = text({c, column}, fonts, progress_caption(pct), ui::UiFamily::Sans, 500, 16, 23, Color::white());
        // ProgressText here and ProgressFill below are the marks by which ProgressRefresh finds
        // what to update.
        c.entity(label).insert(ProgressText{});
        Node track;
        track.height = Val::px(8);
        track.width = Val::percent(100);
        const Entity t = ui::spawn_node({c, column}, track);
        c.entity(t).insert(ui::UiId{"update.progress"});
        c.entity(t).insert(ui_toolkit::BorderRadius::all(4));
        c.entity(t).insert(ui_toolkit::BackgroundColor{TRACK});
        Node fill;
        fill.width = Val::percent(float(pct));
        fill.height = Val::percent(100);
        const Entity f = ui::spawn_node({c, t}, fill);
        c.entity(f).insert(ProgressFill{});
        c.entity(f).insert(ui_toolkit::BorderRadius::all(4));
        c.entity(f).insert(ui_toolkit::BackgroundColor{ACCENT});
        // A running download offers no button, so menu_card_focus reports "progress" for this
        // card.
        return;
    }
    // The error line does not end the card: the button follows, here with the caption "Try again".
    if (plan.action == Action::Error) {
        const Entity line = text({c, card}, fonts, "Update failed: " + std::string(cut_message(state.message)), ui::UiFamily::Sans,
                                 500, 16, 23, ERROR_INK);
        // Wraps inside the card rather than running past it, a word wider than the card (a
        // digest, a file name) cut between its characters.
        Node wrap;
        wrap.width = Val::percent(100);
        wrap.min_width = Val::px(0);
        c.entity(line).insert(wrap);
        c.entity(line).insert(ui_toolkit::BreakLongWords{});
    }
    // The id is the same for every caption, so on_update_button needs no knowledge of the state.
    const Entity b = ui::button({c, card}, fonts, "update.button", ui::Look::Primary, plan.caption, BUTTON_WIDTH);
    // A card narrowed beside the menu's entries (a 4:3 or 5:4 window at a large interface scale)
    // squeezes the button to its own width.
    w.queue([b](engine::World& world) {
        if (auto* n = world.get_mut<Node>(b)) n->max_width = Val::percent(100);
    });
    if (plan.outlined) c.entity(b).insert(ui_toolkit::Outline{2.0f, 3.0f, ACCENT});
    // Waiting and Applying keep the button in view as a status line that cannot be pressed.
    if (!plan.enabled) ui::set_widget_enabled(c, b, false);
}

}  // namespace

// Runs after update_card in the chain. shown_ holds the last percentage drawn, so frames without
// progress stop early; a card rebuilt in between is still right, since rebuild draws the current
// percentage itself.
void ProgressRefresh::operator()(engine::World& w) {
    const auto* state = w.get_resource<UpdateState>();
    if (!state || state->kind != UpdateKind::Downloading) return;
    const std::uint8_t pct = std::min<std::uint8_t>(w.resource<UpdatePct>().value, 100);
    if (shown_ == pct) return;
    shown_ = pct;
    w.query<const ProgressFill, Node>().each([&](Entity, const ProgressFill&, Node& n) { n.width = Val::percent(float(pct)); });
    // The entities are copied out first, so the loop does not walk the component storage while the
    // world is being changed.
    std::vector<Entity> texts;
    if (const auto* s = w.storage<ProgressText>()) texts.assign(s->entities().begin(), s->entities().end());
    for (Entity e : texts) ui::set_text_if_changed(w, e, progress_caption(pct));
}

static std::uint32_t inserted_generation(engine::World& w) {
    const auto* g = w.get_resource<UpdateStateGeneration>();
    return g ? g->value : 0;
}

// Does nothing without an UpdaterLink. seen_ is the generation last taken over; it starts from the
// one recorded for the inserted state and moves on only through next_state_after.
void UpdateStateCopy::operator()(engine::World& w) {
    const auto* link = w.get_resource<UpdaterLink>();
    if (!link) return;
    // The state inserted this frame is shown for a frame before the next one replaces it.
    if (w.resource_added<UpdateState>() && !seen_) {
        seen_ = inserted_generation(w);
        return;
    }
    if (!seen_) seen_ = inserted_generation(w);
    if (*seen_ != link->generation()) {
        // One state a frame, oldest first, so the card and the report see each state in turn.
        auto [generation, snap] = updater::next_state_after(*link->handle.shared, seen_);
        seen_ = generation;
        // Applying ends the program with a success exit, so the state must be taken over from the
        // link for the update to go on to that exit.
        if (snap.kind == UpdateKind::Applying && snap.release) {
            engine::log::info("update", "update applies {}; exiting", snap.release->version);
            w.send(engine::AppExit::success());
        }
        if (snap.kind == UpdateKind::Failed) {
            engine::log::warn("update", "{} failed: {}", updater::fail_stage_name(snap.stage), snap.message);
            // Only a failed apply also raises a toast; failures at other stages are just logged
            // here, and plan_for decides whether the card shows them.
            if (snap.stage == updater::FailStage::Apply)
                w.send(ui::Toast{"Update failed: " + std::string(cut_message(snap.message)), ui::ToastKind::Error});
        }
        const auto* current = w.get_resource<UpdateState>();
        // Inserting marks the resource as changed and makes update_card rebuild, so a state that
        // would look the same is not stored again. The snapshot is moved from here, so anything
        // that reads it must come before.
        if (!current || !same_update_state(*current, snap)) w.insert_resource(std::move(snap));
    }
    // Looked up again because the insert above may have replaced the state.
    const auto* state = w.get_resource<UpdateState>();
    const std::uint8_t pct = w.resource<UpdaterLink>().percent();
    if (state && state->kind == UpdateKind::Downloading && w.resource<UpdatePct>().value != pct)
        w.resource_mut<UpdatePct>().value = pct;
}

// One limit for failure texts, shared by the toast and the card's error line; the log gets the
// full message.
std::string_view cut_message(std::string_view message) { return base::utf8_truncate(message, 80); }

// Rounds up to whole units of 1048576 bytes: 1048577 bytes give "2 MB", 0 gives "0 MB". Testing
// the remainder avoids the overflow that adding before the division could cause.
std::string size_text(std::uint64_t bytes) {
    const std::uint64_t mib = bytes / 1048576 + (bytes % 1048576 ? 1 : 0);
    return fmt::format("{} MB", mib);
}

// Compares only the fields that matter for the kind, so a leftover message or stage outside Failed
// does not force a rebuild. A field newly shown on the card must be added here, or its changes are
// not taken over.
bool same_update_state(const UpdateState& a, const UpdateState& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case UpdateKind::Available:
        case UpdateKind::Downloading:
        case UpdateKind::Ready:
        case UpdateKind::Applying: return a.release == b.release;
        case UpdateKind::Waiting: return a.release == b.release && a.other_window == b.other_window;
        case UpdateKind::Failed: return a.stage == b.stage && a.release == b.release && a.message == b.message;
        default: return true;
    }
}

void update_card(engine::World& w) {
    const auto* state = w.get_resource<UpdateState>();
    if (!state) return;
    bool fresh_card = false;
    std::vector<Entity> cards;
    if (const auto* s = w.storage<Card>()) cards.assign(s->entities().begin(), s->entities().end());
    // A card spawned after the last state change has no content yet, so it has to be filled even
    // though the state stands still.
    for (Entity e : cards) fresh_card = fresh_card || w.is_added<Card>(e);
    if (!w.resource_changed<UpdateState>() && !fresh_card) return;
    const auto plan = plan_for(*state);
    const auto* fonts = w.get_resource<ui::UiFonts>();
    // Without a plan or fonts the cards keep what they last showed.
    if (!plan || !fonts) return;
    engine::Commands c = w.commands();
    for (Entity card : cards) rebuild(c, w, card, *plan, *state, w.resource<UpdatePct>().value, *fonts);
}

void on_update_button(engine::World& w) {
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>()) {
        // The entity may have been despawned or disabled between the press and this read, for
        // example by a rebuild.
        if (!w.is_alive(a.entity) || w.has<ui_toolkit::InteractionDisabled>(a.entity)) continue;
        const auto* id = w.get<ui::UiId>(a.entity);
        if (id && id->text == "update.button") w.send(UpdatePress{});
    }
}

std::string menu_card_focus(engine::World& w) {
    bool button = false, progress = false, whats_new = false;
    // Looks through every id in the world and decides only afterwards, so the order of entities
    // does not matter: the button wins over the progress bar, and that over the "menu.whats_new"
    // entry.
    w.each<const ui::UiId>([&](Entity, const ui::UiId& id) {
        button = button || id.text == "update.button";
        progress = progress || id.text == "update.progress";
        whats_new = whats_new || id.text == "menu.whats_new";
    });
    return button ? "update" : progress ? "progress" : whats_new ? "whats_new" : "none";
}

void add_update_card(engine::App& app) {
    using engine::system;
    // Has to exist before the systems run, because they read UpdatePct without checking for it.
    app.world().insert_resource(UpdatePct{});
    app.add_message<UpdatePress>();
    // Presses are read before a rebuild can despawn the button they refer to, and progress is
    // drawn last.
    app.add_systems(engine::Update, engine::chain(system("client::frontend::on_update_button", on_update_button),
                                                  system("client::frontend::update_card", update_card),
                                                  system("client::frontend::update_card_progress", ProgressRefresh{}))
                                        .in_set(ui::UI_SET)
                                        .after("ui_toolkit::apply_text_edits"));
}

}  // namespace client::frontend
