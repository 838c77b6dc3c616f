#include "client/singleplayer/loading_view.hpp"

#include <SDL2/SDL_keycode.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/json/reader.hpp"
#include "client/frontend/key_art.hpp"
#include "client/shell/flow_types.hpp"
#include "client/singleplayer/local_server.hpp"
#include "client/singleplayer/quit.hpp"
#include "client/ui/builtin_texts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/text_utils.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/conditions.hpp"
#include "engine/hierarchy.hpp"
#include "engine/log.hpp"
#include "engine/state.hpp"
#include "engine/time.hpp"
#include "game/client_net/config.hpp"
#include "game/mirror/session.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::singleplayer {
using engine::Entity;
using engine::World;
using ui::UiFamily;
using ui_toolkit::Color;
using ui_toolkit::Node;
using ui_toolkit::Val;

std::string base_upper(std::string_view s);

namespace {

constexpr Color LIGHT = Color::srgba(0.953f, 0.945f, 0.925f, 1.0f);
constexpr Color ORANGE = Color::srgba(0.949f, 0.651f, 0.353f, 1.0f);
constexpr Color VEIL = Color::srgba(0.0196f, 0.0314f, 0.0549f, 0.7f);
constexpr Color CARD = Color::srgba(0.0314f, 0.0431f, 0.0706f, 0.62f);
constexpr Color DIM_SEGMENT = Color::srgba(1.0f, 1.0f, 1.0f, 0.16f);

// The view as drawn in a window laid out 1080 high and at least 1220 wide, in logical pixels.
constexpr float MARGIN = 80.0f;         // the left and right edges of the content
constexpr float HEADER_RIGHT = 300.0f;  // the header keeps clear of the Cancel button
constexpr float TITLE_PX = 96.0f;
constexpr float LOWER_BOTTOM = 172.0f;  // the stage list's and the tip card's feet
constexpr float STAGES_WIDTH = 560.0f;
constexpr float STAGES_HEIGHT = 266.0f;
constexpr float TIP_WIDTH = 460.0f;
constexpr float TIP_HEIGHT = 246.7f;
// Narrowed, the list and the card keep this much apart, and the card this far under the header.
constexpr float NARROW_GAP = 40.0f;
constexpr float UNDER_HEADER = 24.0f;
// A card narrower than this would wrap its title and its tip a few words a line: it is left out.
constexpr float TIP_MIN_WIDTH = 260.0f;
// The counter, a title line and two lines of tip within the card's padding take some 200 units:
// where the room under the header is less, the card would be cut in its tip's first lines and
// is left out too.
constexpr float TIP_MIN_HEIGHT = 200.0f;
// The widest detail a stage row shows, in the detail's monospaced face.
constexpr std::string_view WIDEST_DETAIL = "continues in game";

constexpr Color with_alpha(Color c, float a) {
    c.a = a;
    return c;
}

Node absolute(std::optional<float> left, std::optional<float> top, std::optional<float> right, std::optional<float> bottom) {
    Node n;
    n.position_type = ui_toolkit::PositionType::Absolute;
    if (left) n.left = Val::px(*left);
    if (top) n.top = Val::px(*top);
    if (right) n.right = Val::px(*right);
    if (bottom) n.bottom = Val::px(*bottom);
    return n;
}

void set_id(engine::Commands& c, Entity e, std::string_view id) { c.entity(e).insert(ui::UiId{std::string(id)}); }

Entity text(engine::Commands& c, Entity parent, std::string s, const ui::UiFonts& fonts, UiFamily family,
            std::uint16_t weight, float size, Color color) {
    return ui::spawn_text({c, parent}, std::move(s), ui::kit_font(fonts, family, weight, size), color);
}

void set_text_color(World& w, Entity e, Color c) {
    if (auto* t = w.get_mut<ui_toolkit::TextColor>(e); t && !(t->color == c)) t->color = c;
}

void set_weight(World& w, Entity e, std::uint16_t weight) {
    if (auto* f = w.get_mut<ui_toolkit::TextFont>(e); f && f->weight != weight) f->weight = weight;
}

void set_background(World& w, Entity e, Color c) {
    if (auto* b = w.get_mut<ui_toolkit::BackgroundColor>(e); b && !(b->color == c)) b->color = c;
}

// The real-time clock, as every UI motion: the app's own clock caps each step, so on a slow
// loading frame (a second or more on a loaded machine) its 8 s of a tip would last half a minute.
// Kept in double: a float of the uptime moves in sixteenths of a second within a week (the pulse
// and the icons judder) and in whole seconds after three months (a tip could turn a second early).
double elapsed_secs(const World& w) {
    if (const auto* real = w.get_resource<engine::RealTime>()) return real->elapsed_secs();
    const auto* t = w.get_resource<engine::Time>();
    return t ? t->elapsed_secs() : 0.0;
}

void show_loading_screen(World& w) {
    const auto* fonts = w.get_resource<ui::UiFonts>();
    // Before the faces have loaded a text would take the stand-in face and keep it: a client
    // started straight into a join waits the fonts' load for its view, as the other screens do.
    if (!fonts || !w.has_resource<ui::FontsReady>()) return;
    if (const auto* roots = w.storage<LoadingRoot>(); roots && !roots->entities().empty()) return;
    std::optional<game::net::SocketAddr> address;
    if (const auto* target = w.get_resource<shell::ConnectTarget>()) address = target->address;
    std::optional<std::string> name;
    if (const auto* n = w.get_resource<shell::ConnectName>()) name = n->name;
    std::optional<std::uint64_t> seed;
    if (const auto* start = w.get_resource<LocalStart>()) seed = start->seed;
    LoadProgress initial;
    if (w.has_resource<LocalStart>()) initial.server = ServerStarting{};
    if (const auto* cfg = w.get_resource<game::client_net::ClientNetConfig>(); cfg && cfg->lod_horizon_m > 0)
        initial.far = FarPart{0, std::min<std::uint32_t>(cfg->lod_horizon_m, MAX_FAR_RADIUS_M)};
    const ui::UiFonts fonts_copy = *fonts;
    const std::optional<std::string> no_world;  // the header names a world only in the fixture
    spawn_loading_screen(w, fonts_copy, w.get_resource<ui::IconSet>(), loading_header_text(address, name, no_world, seed),
                         initial);
    w.insert_resource(TipCycle{parse_tips(ui::TIPS_TEXT), 0, elapsed_secs(w)});
}

void tear_down_loading_view(World& w) {
    if (const auto* roots = w.storage<LoadingRoot>()) {
        const std::vector<Entity> all(roots->entities().begin(), roots->entities().end());
        for (const Entity e : all) w.despawn(e);
    }
    w.remove_resource<LoadingUi>();
    w.remove_resource<TipCycle>();
}

// Set by the first cancel. Esc and a click on Cancel can land in one frame (a slow loading
// frame most of all), and each would start a client of its own.
struct LoadingCancelled {};

void cancel_loading(World& w) {
    if (w.has_resource<LoadingCancelled>()) return;
    w.insert_resource(LoadingCancelled{});
    w.queue([](World& world) { leave_for(world, shell::RelaunchMenu{}); });
}

void cancel_loading_on_esc(World& w) {
    const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    if (!keys || !keys->just_pressed.contains(ui_toolkit::KeyCode{SDLK_ESCAPE})) return;
    const auto* overlays = w.get_resource<ui::Overlays>();
    if (overlays && !overlays->kinds.empty()) return;
    cancel_loading(w);
}

void on_loading_button(World& w) {
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>()) {
        const auto* id = w.is_alive(a.entity) ? w.get<ui::UiId>(a.entity) : nullptr;
        if (!id) continue;
        if (id->text == "loading.cancel") cancel_loading(w);
        if (id->text == "loading.next_tip") next_tip(w);
    }
}

void show_tip(World& w) {
    const auto* cycle = w.get_resource<TipCycle>();
    const auto* ui = w.get_resource<LoadingUi>();
    if (!cycle || !ui || cycle->tips.empty()) return;
    if (!w.resource_changed<TipCycle>() && !w.resource_added<LoadingUi>()) return;
    const Tip& tip = cycle->tips[cycle->index % cycle->tips.size()];
    const LoadingUi copy = *ui;
    ui::set_text_if_changed(w, copy.tip_counter, fmt::format("TIP {} OF {}", cycle->index + 1, cycle->tips.size()));
    ui::set_text_if_changed(w, copy.tip_title, base_upper(tip.title));
    ui::set_text_if_changed(w, copy.tip_body, tip.body);
}

void animate_loading_view(World& w) {
    const auto* ui = w.get_resource<LoadingUi>();
    const auto* p = w.get_resource<LoadProgress>();
    if (!ui || !p) return;
    const double t = elapsed_secs(w);
    const std::uint64_t n = segments_of(p->fraction);
    if (n < SEGMENTS) {
        const float alpha = std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(t - std::floor(t))) * 0.25f + 0.75f;
        set_background(w, ui->segments[n], with_alpha(ORANGE, alpha));
    }
    // The active rows' icons turn once every 1.6 s; the others stand still.
    const float turn = 2.0f * std::numbers::pi_v<float> * static_cast<float>(t / ICON_TURN_SECONDS - std::floor(t / ICON_TURN_SECONDS));
    for (const StageRow& row : ui->rows) {
        const float want = row.drawn == static_cast<std::uint8_t>(StageState::Active) ? turn : 0.0f;
        const auto* tf = w.get<ui_toolkit::UiTransform>(row.icon);
        if (tf && tf->rotation == want) continue;
        ui_toolkit::UiTransform next = tf ? *tf : ui_toolkit::UiTransform{};
        next.rotation = want;
        w.insert(row.icon, next);
    }
}

// A connected start has no menu to load the key art, so the loading screen asks for it itself.
void load_loading_art(World& w) {
    const auto* art = w.get_resource<frontend::KeyArtImage>();
    if (!art || (!art->task && !art->image)) frontend::load_key_art(w);
}

void show_loading_art(World& w) {
    frontend::show_key_art(w);
    frontend::fit_key_art(w);
}

}  // namespace

void next_tip(World& w) {
    auto* cycle = w.get_resource_mut<TipCycle>();
    if (!cycle || cycle->tips.empty()) return;
    cycle->index = (cycle->index + 1) % cycle->tips.size();
    cycle->switched_at = elapsed_secs(w);
}

void rotate_tips(World& w) {
    const auto* cycle = w.get_resource<TipCycle>();
    if (cycle && !cycle->tips.empty() && elapsed_secs(w) - cycle->switched_at >= TIP_SECONDS) next_tip(w);
}


std::vector<Tip> parse_tips(std::string_view text) {
    auto doc = base::json::parse(text);
    if (!doc) {
        engine::log::warn("loading", "assets/ui/tips.json: {}", doc.error().message);
        return {};
    }
    const auto* format = doc->find("format");
    const auto* tips = doc->find("tips");
    if (!doc->is_object() || !format || format->as_i64() != 1 || !tips || !tips->as_array()) return {};
    std::vector<Tip> out;
    for (const auto& t : *tips->as_array()) {
        const auto* title = t.find("title");
        const auto* body = t.find("body");
        // One broken entry voids the list: an empty card tells of a broken text, some of the tips would not.
        if (!title || !title->as_string() || !body || !body->as_string()) return {};
        out.push_back({*title->as_string(), *body->as_string()});
    }
    return out;
}

std::string loading_header_text(const std::optional<game::net::SocketAddr>& address, const std::optional<std::string>& name,
                                const std::optional<std::string>& world, const std::optional<std::uint64_t>& seed) {
    std::string s = "Joining";
    if (address) s += fmt::format(" {}", address->to_string());
    if (name) s += fmt::format(" as {}", *name);
    if (world) s += fmt::format(" \xC2\xB7 world {}", *world);
    if (seed) s += fmt::format(" \xC2\xB7 seed {}", *seed);
    return s;
}

std::string stage_detail_text(const LoadProgress& p, LoadStage stage) {
    if (stage_state(p, stage) == StageState::Pending) return {};
    std::string s;
    const auto grouped = [&](std::uint64_t n) { ui::format_grouped_number(s, n, ","); };
    switch (stage) {
        case LoadStage::Starting: {
            std::uint64_t ms = 0;
            if (const auto* st = std::get_if<ServerStarting>(&p.server)) ms = st->server_ms;
            if (const auto* r = std::get_if<ServerReady>(&p.server)) ms = r->server_ms;
            return fmt::format("{} ms", ms);
        }
        case LoadStage::Connecting: return fmt::format("{} ms", p.connect_ms);
        case LoadStage::Materials: return fmt::format("{} PBR sets", p.material_sets);
        case LoadStage::Chunks:
            if (!p.chunks) return "0 / 0";
            grouped(std::min(p.chunks->received, p.chunks->needed));
            s += " / ";
            grouped(p.chunks->needed);
            return s;
        case LoadStage::Meshes: {
            if (!p.chunks) return "0%";
            if (p.chunks->needed == 0) return "100%";
            // In integers: 29 of 100 meshed is 29 %, where the share times 100 in doubles is 28.999...
            __extension__ using u128 = unsigned __int128;
            const u128 meshed = meshed_count(*p.chunks, p.meshes_pending);
            return fmt::format("{}%", static_cast<std::uint64_t>(meshed * 100 / p.chunks->needed));
        }
        case LoadStage::Far:
            if (loading_complete(p)) return "continues in game";
            grouped(p.far ? std::min(p.far->covered_m, p.far->radius_m) : 0);
            s += " / ";
            grouped(p.far ? p.far->radius_m : 0);
            return s + " m";
        case LoadStage::Water: return p.water_pending > 0 ? fmt::format("{} chunks", p.water_pending) : "settled";
    }
    return s;
}

std::uint32_t percent_of(float fraction) {
    const float p = std::floor(fraction * 100.0f + 0.0001f);
    return static_cast<std::uint32_t>(std::clamp(std::isnan(p) ? 0.0f : p, 0.0f, 255.0f));
}

std::uint64_t segments_of(float fraction) {
    const float n = std::floor(fraction * static_cast<float>(SEGMENTS) + 0.0001f);
    if (!(n > 0.0f)) return 0;
    return n >= 1e9f ? 1'000'000'000 : static_cast<std::uint64_t>(n);
}

std::string base_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

void spawn_loading_screen(World& w, const ui::UiFonts& fonts, const ui::IconSet* icons, std::string_view header,
                          const LoadProgress& initial) {
    engine::Commands c = w.commands();
    LoadingUi ui;
    Node full = absolute(0, 0, std::nullopt, std::nullopt);
    full.width = Val::percent(100);
    full.height = Val::percent(100);
    const Entity root = ui::spawn_node({c, Entity::none()}, full);
    c.entity(root).insert(LoadingRoot{});
    ui.root = root;
    c.entity(root).insert(ui_toolkit::GlobalZIndex{50});
    // The key art over a dark ground that shows until the picture is decoded.
    const Entity art = ui::spawn_node({c, root}, full);
    c.entity(art).insert(ui_toolkit::BackgroundColor{Color::srgba(0.09f, 0.12f, 0.16f, 1.0f)});
    set_id(c, art, "loading.art");
    c.entity(ui::spawn_node({c, art}, full)).insert(frontend::KeyArt{});
    const Entity veil = ui::spawn_node({c, art}, full);
    c.entity(veil).insert(ui_toolkit::BackgroundColor{VEIL});

    Node head = absolute(MARGIN, 64, HEADER_RIGHT, std::nullopt);
    head.flex_direction = ui_toolkit::FlexDirection::Column;
    head.row_gap = Val::px(8);
    const Entity header_row = ui::spawn_node({c, veil}, head);
    set_id(c, header_row, "loading.header");
    text(c, header_row, "WORKING TITLE", fonts, UiFamily::Mono, 500, 15, with_alpha(LIGHT, 0.72f));
    ui::CaptionSpan product = ui::caps_text(fonts, "terravell-zint", 96, 700);
    ui.title = ui::spawn_text({c, header_row}, std::move(product.text), product.font, LIGHT, product.spacing.px);
    text(c, header_row, std::string(header), fonts, UiFamily::Mono, 400, 16, with_alpha(LIGHT, 0.78f));

    Node cancel = absolute(std::nullopt, 64, 80, std::nullopt);
    cancel.width = Val::px(140);
    cancel.height = Val::px(48);
    cancel.column_gap = Val::px(10);
    cancel.align_items = ui_toolkit::AlignItems::Center;
    cancel.justify_content = ui_toolkit::JustifyContent::Center;
    cancel.border = ui_toolkit::UiRect::all(Val::px(1));
    const Entity cancel_button = ui::spawn_node({c, veil}, cancel);
    // A pressable button holding the keycap and the word. It carries no kit look, which would
    // paint the keycap's dark label as light as the word.
    c.entity(cancel_button)
        .insert(ui_toolkit::Button{})
        .insert(ui_toolkit::Interaction::None)
        .insert(ui_toolkit::Hovered{false})
        .insert(ui::Activation{5})
        .insert(ui_toolkit::BackgroundColor{ui::swatch::D})
        .insert(ui_toolkit::BorderColor::all(ui::swatch::W20))
        .insert(ui_toolkit::UiTransform{})
        .insert(ui_toolkit::BorderRadius::all(14));
    set_id(c, cancel_button, "loading.cancel");
    ui::keycap({c, cancel_button}, fonts, "loading.esc", "Esc");
    text(c, cancel_button, "Cancel", fonts, UiFamily::Sans, 500, 16, LIGHT);

    Node stages = absolute(MARGIN, std::nullopt, std::nullopt, LOWER_BOTTOM);
    stages.width = Val::px(STAGES_WIDTH);
    stages.height = Val::px(STAGES_HEIGHT);
    stages.flex_direction = ui_toolkit::FlexDirection::Column;
    stages.justify_content = ui_toolkit::JustifyContent::SpaceBetween;
    const Entity list = ui::spawn_node({c, veil}, stages);
    set_id(c, list, "loading.stages");
    ui.stages = list;
    for (std::size_t i = 0; i < STAGE_COUNT; ++i) {
        const auto stage = static_cast<LoadStage>(i);
        if (stage == LoadStage::Starting && std::holds_alternative<ServerNone>(initial.server)) continue;
        if (stage == LoadStage::Far && !initial.far) continue;
        Node r;
        r.align_items = ui_toolkit::AlignItems::Center;
        r.column_gap = Val::px(14);
        const Entity row = ui::spawn_node({c, list}, r);
        StageRow sr;
        sr.stage = stage;
        ui::IconBundle ib = icons ? ui::icon(*icons, ui::UiIcon::Square, 20, LIGHT) : ui::IconBundle{};
        ib.node.width = Val::px(20);
        ib.node.height = Val::px(20);
        sr.icon = ui::spawn_node({c, row}, ib.node);
        if (icons) c.entity(sr.icon).insert(ib.image);
        sr.label = text(c, row, std::string(STAGE_TEXTS[i]), fonts, UiFamily::Sans, 400, 20, LIGHT);
        Node grow;
        grow.flex_grow = 1;
        ui::spawn_node({c, row}, grow);
        sr.detail = text(c, row, "", fonts, UiFamily::Mono, 400, 16, LIGHT);
        ui.rows.push_back(sr);
    }

    Node tip = absolute(std::nullopt, std::nullopt, MARGIN, LOWER_BOTTOM);
    tip.width = Val::px(TIP_WIDTH);
    tip.height = Val::px(TIP_HEIGHT);
    tip.padding = ui_toolkit::UiRect::all(Val::px(22));
    tip.border = ui_toolkit::UiRect::all(Val::px(1));
    tip.flex_direction = ui_toolkit::FlexDirection::Column;
    tip.row_gap = Val::px(10);
    const Entity card = ui::spawn_node({c, veil}, tip);
    c.entity(card).insert(ui_toolkit::BackgroundColor{CARD});
    c.entity(card).insert(ui_toolkit::BorderColor::all(Color::srgba(1, 1, 1, 0.12f)));
    c.entity(card).insert(ui_toolkit::BorderRadius::all(14));
    set_id(c, card, "loading.tip");
    ui.tip = card;
    Node tip_top;
    tip_top.justify_content = ui_toolkit::JustifyContent::SpaceBetween;
    tip_top.align_items = ui_toolkit::AlignItems::Center;
    const Entity top = ui::spawn_node({c, card}, tip_top);
    ui.tip_counter = text(c, top, "", fonts, UiFamily::Mono, 500, 14, ORANGE);
    ui::text_button({c, top}, fonts, {"loading.next_tip", ui::Look::Quiet}, "Next tip", {32.0f, 12.0f, 15, 500}, false);
    ui::CaptionSpan title = ui::caps_text(fonts, "", 34, 700);
    ui.tip_title = ui::spawn_text({c, card}, "", title.font, LIGHT, title.spacing.px);
    ui.tip_body = text(c, card, "", fonts, UiFamily::Sans, 400, 18, with_alpha(LIGHT, 0.88f));

    Node progress = absolute(80, std::nullopt, 80, 88);
    progress.justify_content = ui_toolkit::JustifyContent::SpaceBetween;
    progress.align_items = ui_toolkit::AlignItems::End;
    const Entity prow = ui::spawn_node({c, veil}, progress);
    ui.current = text(c, prow, "", fonts, UiFamily::Sans, 500, 20, LIGHT);
    set_id(c, ui.current, "loading.current");
    ui.percent = text(c, prow, "", fonts, UiFamily::Mono, 500, 28, LIGHT);
    set_id(c, ui.percent, "loading.percent");

    Node bar = absolute(80, std::nullopt, 80, 72);
    bar.height = Val::px(14);
    bar.column_gap = Val::px(6);
    const Entity segs = ui::spawn_node({c, veil}, bar);
    set_id(c, segs, "loading.segments");
    for (std::size_t i = 0; i < SEGMENTS; ++i) {
        Node s;
        s.flex_grow = 1;
        s.flex_basis = Val::px(0);
        ui.segments[i] = ui::spawn_node({c, segs}, s);
        c.entity(ui.segments[i]).insert(ui_toolkit::BackgroundColor{DIM_SEGMENT});
        c.entity(ui.segments[i]).insert(ui_toolkit::BorderRadius::all(3));
    }
    set_id(c, ui.segments[0], "loading.seg.0");
    set_id(c, ui.segments[SEGMENTS - 1], "loading.seg.31");
    w.apply_commands();
    w.insert_resource(std::move(ui));
}

void refresh_loading_view(World& w) {
    const auto* found = w.get_resource<LoadingUi>();
    const auto* p = w.get_resource<LoadProgress>();
    if (!found || !p) return;
    if (!w.resource_changed<LoadProgress>() && !w.resource_changed<LoadingUi>()) return;
    LoadingUi ui = *found;
    const LoadProgress progress = *p;
    const ui::IconSet* icons = w.get_resource<ui::IconSet>();
    for (StageRow& row : ui.rows) {
        const StageState state = stage_state(progress, row.stage);
        if (static_cast<std::uint8_t>(state) != row.drawn) {
            row.drawn = static_cast<std::uint8_t>(state);
            struct Look {
                ui::UiIcon icon;
                Color tint;
                std::uint16_t weight;
                float label_alpha, detail_alpha;
            };
            const Look look = state == StageState::Done     ? Look{ui::UiIcon::Check, ORANGE, 400, 0.78f, 0.78f}
                              : state == StageState::Active ? Look{ui::UiIcon::Corner, ORANGE, 600, 1.0f, 0.8f}
                                                            : Look{ui::UiIcon::Square, with_alpha(LIGHT, 0.72f), 400, 0.72f, 0.72f};
            if (auto* image = w.get_mut<ui_toolkit::ImageNode>(row.icon)) {
                if (icons) image->image = icons->images[static_cast<std::size_t>(look.icon)];
                image->color = look.tint;
            }
            set_weight(w, row.label, look.weight);
            set_text_color(w, row.label, with_alpha(LIGHT, look.label_alpha));
            set_text_color(w, row.detail, with_alpha(LIGHT, look.detail_alpha));
        }
        ui::set_text_if_changed(w, row.detail, stage_detail_text(progress, row.stage));
    }
    ui::set_text_if_changed(w, ui.current, stage_label(progress));
    ui::set_text_if_changed(w, ui.percent, fmt::format("{}%", percent_of(progress.fraction)));
    const std::uint64_t n = segments_of(progress.fraction);
    const std::uint8_t full = n >= SEGMENTS ? 1 : 0;
    const std::uint64_t count = std::min<std::uint64_t>(n, SEGMENTS);
    if (ui.seg_count != count || ui.seg_full != full) {
        ui.seg_count = count;
        ui.seg_full = full;
        for (std::size_t i = 0; i < SEGMENTS; ++i) {
            const bool lit = i < count || (i == count && !full);
            set_background(w, ui.segments[i], lit ? ORANGE : DIM_SEGMENT);
        }
    }
    // Back in without marking it changed, so the next frame does not refresh for nothing.
    *w.get_resource_mut<LoadingUi>() = std::move(ui);
}

namespace {

// A text's width on one line, in logical pixels, in its node's face; `size` and `weight` in
// place of the node's own where given, the letter spacing scaled with the size.
float one_line_width(const World& w, Entity e, std::optional<std::string_view> text = std::nullopt,
                     std::optional<float> size = std::nullopt, std::optional<std::uint16_t> weight = std::nullopt) {
    const auto* ctx = w.get_resource<ui_toolkit::TextContext>();
    const auto* font = w.get<ui_toolkit::TextFont>(e);
    const auto* own = w.get<ui_toolkit::Text>(e);
    if (!ctx || !font || !own) return 0.0f;
    const float px = font->size.pixels();
    const float spacing = w.has<ui_toolkit::LetterSpacing>(e) ? w.get<ui_toolkit::LetterSpacing>(e)->px : 0.0f;
    ui_toolkit::text::TextSpan span{std::string(text.value_or(own->text)), {}};
    span.style.font = font->font;
    span.style.size = size.value_or(px);
    span.style.weight = weight.value_or(font->weight);
    span.style.letter_spacing = px > 0.0f ? spacing * span.style.size / px : 0.0f;
    return ui_toolkit::text::layout_text(*ctx->fonts, ctx->runs.get(), std::span(&span, 1), {}, std::nullopt).size.x;
}

void set_node(World& w, Entity e, const Node& want) {
    if (const auto* n = w.get<Node>(e); n && !(*n == want)) *w.get_mut<Node>(e) = want;
}

}  // namespace

void fit_loading_view(World& w) {
    const auto* found = w.get_resource<LoadingUi>();
    if (!found) return;
    const auto* root = w.get<ui_toolkit::ComputedNode>(found->root);
    const auto* header = w.get<ui_toolkit::ComputedNode>(w.parent(found->title));
    if (!root || !header || root->size.x <= 0.0f) return;
    const glm::vec2 window = root->size * root->inverse_scale_factor;
    const float header_bottom = 64.0f + header->size.y * header->inverse_scale_factor;
    if (window.x == found->fitted_width && window.y == found->fitted_height && header_bottom == found->fitted_header) return;
    LoadingUi ui = *found;
    ui.fitted_width = window.x;
    ui.fitted_height = window.y;
    ui.fitted_header = header_bottom;
    // The room under the header down to the stage list's and the card's feet: in a window laid out
    // under some 700 high (a short window at the smallest interface scale) the list closes up its
    // rows, and the card shortens or is left out, rather than running up over the header.
    const float under = window.y - LOWER_BOTTOM - header_bottom - UNDER_HEADER;

    // The title on one line: its defined size where that fits the header, else the size that does.
    if (auto* font = w.get<ui_toolkit::TextFont>(ui.title)) {
        const float full = one_line_width(w, ui.title, std::nullopt, TITLE_PX);
        const float room = window.x - MARGIN - HEADER_RIGHT;
        const float px = full > room && full > 0.0f ? std::max(1.0f, std::floor(TITLE_PX * room / full)) : TITLE_PX;
        if (font->size.pixels() != px) {
            const float spacing = w.has<ui_toolkit::LetterSpacing>(ui.title) ? w.get<ui_toolkit::LetterSpacing>(ui.title)->px : 0.0f;
            const float was = font->size.pixels();
            w.get_mut<ui_toolkit::TextFont>(ui.title)->size = ui_toolkit::FontSize::px(px);
            if (spacing != 0.0f) w.get_mut<ui_toolkit::LetterSpacing>(ui.title)->px = spacing * px / was;
        }
    }

    // The stage list gives up its spare width first, down to its widest row with the widest detail
    // (an active row's bolder label counted, so a row turning active does not run wider).
    float rows = 0.0f;
    for (const StageRow& row : ui.rows)
        rows = std::max(rows, 20.0f + 3.0f * 14.0f + one_line_width(w, row.label, std::nullopt, std::nullopt, 600) +
                                  one_line_width(w, row.detail, WIDEST_DETAIL));
    const float room = window.x - 2.0f * MARGIN;
    float stages = STAGES_WIDTH, tip = TIP_WIDTH;
    if (room < STAGES_WIDTH + NARROW_GAP + TIP_WIDTH) {
        stages = std::clamp(room - NARROW_GAP - TIP_WIDTH, std::min(std::ceil(rows), STAGES_WIDTH), STAGES_WIDTH);
        tip = std::min(TIP_WIDTH, room - NARROW_GAP - stages);
    }
    if (auto* n = w.get<Node>(ui.stages)) {
        Node want = *n;
        want.width = Val::px(stages);
        want.height = Val::px(std::clamp(under, 0.0f, STAGES_HEIGHT));
        set_node(w, ui.stages, want);
    }
    if (auto* n = w.get<Node>(ui.tip)) {
        Node want = *n;
        want.display = tip >= TIP_MIN_WIDTH && under >= TIP_MIN_HEIGHT ? ui_toolkit::Display::Flex : ui_toolkit::Display::None;
        want.width = Val::px(std::max(tip, 0.0f));
        if (tip >= TIP_WIDTH && under >= TIP_HEIGHT) {
            want.height = Val::px(TIP_HEIGHT);
            want.min_height = want.max_height = Val{};
            want.overflow = ui_toolkit::Overflow::Visible;
        } else {
            // Narrowed, its texts wrap onto more lines: it grows upwards, up to the header, and
            // cuts what still does not fit; under a header lower than its own top it is as tall
            // as the room there.
            want.height = Val{};
            want.min_height = Val::px(std::min(TIP_HEIGHT, under));
            want.max_height = Val::px(std::max(under, 0.0f));
            want.overflow = ui_toolkit::Overflow::Clip;
        }
        set_node(w, ui.tip, want);
    }
    *w.get_resource_mut<LoadingUi>() = std::move(ui);
}

LoadProgress loading_fixture_progress() {
    LoadProgress p;
    p.chunks = ChunkCounts{2823, 3528};
    p.connect_ms = 12;
    p.connected = true;
    p.server = ServerReady{840};
    p.material_sets = 21;
    p.meshes_pending = 1411;
    p.water_pending = 37;
    p.far = FarPart{1024, 4096};
    p.fraction = std::max(0.0f, loading_fraction(p));
    return p;
}

void loading_fixture(World& w) {
    const auto* fonts = w.get_resource<ui::UiFonts>();
    if (!fonts) return;
    const LoadProgress p = loading_fixture_progress();
    const ui::UiFonts copy = *fonts;
    spawn_loading_screen(w, copy, w.get_resource<ui::IconSet>(),
                         loading_header_text(game::net::SocketAddr::v4(127, 0, 0, 1, 5000), "player", "terrain-v4", 42), p);
    w.insert_resource(p);
    w.insert_resource(TipCycle{parse_tips(ui::TIPS_TEXT), 0, 0.0f});
}

void add_loading_view(engine::App& app) {
    using engine::system;
    app.add_systems(engine::Startup, system("client::singleplayer::load_loading_art", load_loading_art));
    app.add_systems(engine::Update, system("client::singleplayer::show_loading_art", show_loading_art)
                                        .run_if(engine::resource_exists<LoadingUi>())
                                        .in_set(ui::UI_SET));
    app.add_systems(engine::Update, system("client::singleplayer::fit_loading_view", fit_loading_view)
                                        .run_if(engine::resource_exists<LoadingUi>())
                                        .in_set(ui::UI_SET));
    app.add_systems(engine::Update, engine::chain(system("client::singleplayer::refresh_loading_view", refresh_loading_view),
                                                  system("client::singleplayer::show_tip", show_tip),
                                                  system("client::singleplayer::animate_loading_view", animate_loading_view)
                                                      .run_if(engine::in_state(shell::Screen::Loading)))
                                        .in_set(ui::UI_SET));
    app.add_systems(engine::Update, system("client::singleplayer::show_loading_screen", show_loading_screen).run_if(engine::in_state(shell::Screen::Loading)));
    app.add_systems(engine::on_exit(shell::Screen::Loading),
                    system("client::singleplayer::tear_down_loading_view", tear_down_loading_view));
    app.add_systems(engine::Update, system("client::singleplayer::cancel_loading_on_esc", cancel_loading_on_esc)
                                        .run_if(engine::in_state(shell::Screen::Loading))
                                        .before(ui::UI_SET));
    app.add_systems(engine::Update, system("client::singleplayer::rotate_tips", rotate_tips).run_if(engine::in_state(shell::Screen::Loading)));
    app.add_systems(engine::Update, system("client::singleplayer::on_loading_button", on_loading_button));
}

}  // namespace client::singleplayer
