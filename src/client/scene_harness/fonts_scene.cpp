/*
 * Checks that the UI's sans face and its fallbacks can draw a fixed set of multilingual lines,
 * then puts those lines on screen for the capture. fonts_scene_step passes a glyph counter to
 * count_tofu, logs the result and requests an error exit if any glyph is missing. The panel is
 * spawned in either case, from the same LINES table that was counted.
 */
#include "client/scene_harness/fonts_scene.hpp"

#include <fmt/format.h>

#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/text_utils.hpp"
#include "engine/app.hpp"
#include "engine/log.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG = "client::scenes::app";

// The array size is fixed by FONT_SAMPLE_LINES: extra entries do not compile, but too few would
// leave empty lines at the end that count as having no tofu. The views point at literals, so they
// stay valid wherever they are handed out.
constexpr std::array<std::string_view, FONT_SAMPLE_LINES> LINES = {
    "Ąčęėįšųūž Ŀŀ · Привет, мир · Γειά σου κόσμε · Xin chào thế giới",
    "مرحبا بالعالم · سلام دنیا · ہیلو دنیا",
    "שלום עולם",
    "नमस्ते दुनिया · नमस्कार जग",
    "สวัสดีชาวโลก",
    "こんにちは · カタカナ · 日本語の文章",
    "안녕하세요 세계",
    "你好世界 · 简体中文 · 繁體中文 · 臺灣",
    "გამარჯობა მსოფლიო",
    "Բարեւ աշխարհ",
    "হ্যালো · નમસ્તે · ਸਤ ਸ੍ਰੀ ਅਕਾਲ · ನಮಸ್ಕಾರ · നമസ്കാരം · ନମସ୍କାର · ආයුබෝවන් · வணக்கம் · నమస్కారం",
    "សួស្តី · ສະບາຍດີ · မင်္ဂလာပါ",
    "ሰላም · އައްސަލާމު ޢަލައިކުމް · བཀྲ་ཤིས་བདེ་ལེགས། · ᠮᠣᠩᠭᠣᠯ · ᎣᏏᏲ · ᐊᐃᓐᖓᐃ",
    "→ ← ↑ ↓ ★ ☀ ♠ ♥ ⚙ ⚠ ∑ ∫ √ ∞ ≠ ≤ ─ │ ┼ ╬ 🙂 👍 🎉 🔥 🌍",
    "ʘ ʭ ꞵ ꟸ ₿ ⅓",
    "Ana: مرحبا 42 friends, שלום! 你好 👋 see you at 18:30",
};

}  // namespace

std::span<const std::string_view, FONT_SAMPLE_LINES> font_sample_lines() { return LINES; }

// Gives "[]" for an empty list and, for two entries, the form [(2, "a"), (1, "b")]. Quotes inside
// a line are not escaped, so this is for reading in a log, not for parsing.
std::string tofu_list_text(const std::vector<std::pair<std::uint32_t, std::string_view>>& tofu) {
    std::string out = "[";
    for (std::size_t i = 0; i < tofu.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("({}, \"{}\")", tofu[i].first, tofu[i].second);
    }
    return out + "]";
}

// The counter is passed in, so this needs no world or fonts. Only lines with a non-zero count are
// kept, in table order.
std::vector<std::pair<std::uint32_t, std::string_view>> count_tofu(const std::function<std::uint32_t(std::string_view)>& missing) {
    std::vector<std::pair<std::uint32_t, std::string_view>> tofu;
    for (const std::string_view line : LINES)
        if (const std::uint32_t n = missing(line); n > 0) tofu.emplace_back(n, line);
    return tofu;
}

void fonts_scene_step(engine::World& w) {
    const auto* ctx = w.get_resource<ui_toolkit::TextContext>();
    const auto* fonts = w.get_resource<ui::UiFonts>();
    // Without both resources the step ends with no verdict, no exit request and no panel.
    if (!ctx || !fonts) return;
    const ui_toolkit::text::FontId face = ui::ui_font(*fonts, ui::UiFamily::Sans, 400);
    // The counter looks fonts up by family name and weight, so the resolved face is turned back
    // into its name; the 400 here must match the weight of the drawn text below, or the check
    // would cover another face.
    const std::string family(ctx->fonts->face_family_name(face));
    const auto tofu = count_tofu([&](std::string_view line) {
        return ui::count_missing_glyphs(*ctx->fonts, ctx->runs.get(), family, 400, line);
    });
    if (!tofu.empty()) {
        engine::log::error(LOG, "scene {}: image check failed: tofu (count, line) {}", "fonts", tofu_list_text(tofu));
        w.send(engine::AppExit::error(3));
    } else {
        engine::log::info(LOG, "scene {}: {} lines, 0 tofu", "fonts", FONT_SAMPLE_LINES);
    }
    // The sample on screen, for the capture.
    engine::Commands c = w.commands();
    ui_toolkit::Node panel;
    panel.position_type = ui_toolkit::PositionType::Absolute;
    panel.left = ui_toolkit::Val::px(24);
    panel.top = ui_toolkit::Val::px(24);
    panel.padding = ui_toolkit::UiRect::all(ui_toolkit::Val::px(16));
    panel.flex_direction = ui_toolkit::FlexDirection::Column;
    panel.row_gap = ui_toolkit::Val::px(6);
    // The panel has no parent and becomes the parent of each text line, which its column layout
    // stacks in table order.
    const engine::Entity e = ui::spawn_node({c, engine::Entity::none()}, panel);
    c.entity(e).insert(ui_toolkit::BackgroundColor{ui_toolkit::Color::srgb_u8(14, 18, 26, 0.78f)});
    for (const std::string_view line : LINES)
        ui::spawn_text({c, e}, std::string(line), ui::kit_font(*fonts, ui::UiFamily::Sans, 400, 18.0f),
                       ui_toolkit::Color::white());
}

}  // namespace client::scene_harness
