// Layout of a 500-node tree like the kit's screens, and shaping a chat page.
#include <benchmark/benchmark.h>
#include <hb.h>

#include "engine/app.hpp"
#include "ui_toolkit/layout.hpp"
#include "ui_toolkit/plugin.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"
#include "ui_toolkit/ui_layout.hpp"

namespace ui_toolkit {
namespace {

constexpr const char* NOTO = "/usr/share/fonts/truetype/noto/";

void load(text::FontCollection& fc, const char* file) {
    auto data = text::read_font_file(std::string(NOTO) + file);
    if (data) (void)fc.add_font(std::move(*data), file);
}

void setup_fonts(text::FontCollection& fc) {
    for (const char* f : {"NotoSans-Regular.ttf", "NotoSansArabic-Regular.ttf", "NotoSansDevanagari-Regular.ttf",
                          "NotoSansHebrew-Regular.ttf", "NotoSansThai-Regular.ttf"})
        load(fc, f);
    auto fam = [&](const char* n) { return *fc.family(n); };
    fc.set_fallbacks("Latn", {fam("Noto Sans")});
    fc.set_fallbacks("Cyrl", {fam("Noto Sans")});
    fc.set_fallbacks("Grek", {fam("Noto Sans")});
    fc.set_fallbacks("Arab", {fam("Noto Sans Arabic")});
    fc.set_fallbacks("Deva", {fam("Noto Sans Devanagari")});
    fc.set_fallbacks("Hebr", {fam("Noto Sans Hebrew")});
    fc.set_fallbacks("Thai", {fam("Noto Sans Thai")});
}

// A screen: a column of 20 rows, each a row of 5 buttons (node, text) with a
// label text before them: 1 + 20 x (1 + 1 + 5 x 4) = 461 nodes, plus a
// header of 39 more.
struct KitTree {
    std::vector<Node> styles;
    std::vector<std::pair<int, int>> edges;
    std::vector<bool> text;

    int add(Node n, int parent, bool is_text = false) {
        styles.push_back(std::move(n));
        text.push_back(is_text);
        if (parent >= 0) edges.push_back({parent, int(styles.size() - 1)});
        return int(styles.size() - 1);
    }
    KitTree() {
        styles.reserve(600);
        Node root;
        root.width = Val::percent(100);
        root.height = Val::percent(100);
        root.flex_direction = FlexDirection::Column;
        root.padding = UiRect::all(Val::px(32));
        root.row_gap = Val::px(8);
        const int r = add(root, -1);
        Node header;
        header.column_gap = Val::px(12);
        const int h = add(header, r);
        for (int i = 0; i < 19; ++i) add(Node{}, add(Node{}, h), true);
        for (int row = 0; row < 20; ++row) {
            Node line;
            line.column_gap = Val::px(16);
            line.align_items = AlignItems::Center;
            const int l = add(line, r);
            add(Node{}, l, true);
            for (int b = 0; b < 5; ++b) {
                Node btn;
                btn.width = Val::px(180);
                btn.height = Val::px(40);
                btn.border = UiRect::all(Val::px(1));
                btn.justify_content = JustifyContent::Center;
                btn.align_items = AlignItems::Center;
                const int bn = add(btn, l);
                Node inner;
                inner.flex_direction = FlexDirection::Column;
                const int in = add(inner, bn);
                add(Node{}, in, true);
                add(Node{}, in, true);
            }
        }
    }
};

void BM_LayoutTree500(benchmark::State& state) {
    KitTree kit;
    std::uint64_t runs = 0;
    for (auto _ : state) {
        LayoutTree t;
        t.reserve(kit.styles.size());
        for (std::size_t i = 0; i < kit.styles.size(); ++i)
            t.add(&kit.styles[i], kit.text[i] ? MeasureFn([](std::optional<float>) { return Measured{{84.0f, 19.2f}, 15.0f}; })
                                               : MeasureFn{});
        for (auto [p, c] : kit.edges) t.add_child(std::uint32_t(p), std::uint32_t(c));
        t.compute(0, {1920, 1080});
        benchmark::DoNotOptimize(t.box(1));
        runs = 0;
        for (std::uint32_t i = 0; i < t.size(); ++i) runs += t.runs(i);
    }
    state.counters["nodes"] = double(kit.styles.size());
    state.counters["runs"] = double(runs);
}
BENCHMARK(BM_LayoutTree500)->Unit(benchmark::kMicrosecond);

// The kit tree as entities of an app with the toolkit, its texts in Noto Sans.
struct KitWorld {
    KitTree kit;
    engine::App app;
    engine::World& w = app.world();
    std::vector<engine::Entity> texts;

    KitWorld() {
        app.add_plugin(UiToolkitPlugin{});
        setup_fonts(*w.resource<TextContext>().fonts);
        w.insert_resource(UiViewport{{1920, 1080}});
        std::vector<engine::Entity> es;
        for (std::size_t i = 0; i < kit.styles.size(); ++i) {
            es.push_back(w.spawn(kit.styles[i]));
            if (kit.text[i]) {
                w.insert(es.back(), Text{"Label " + std::to_string(i)});
                w.insert(es.back(), TextFont{text::FontSelector::of_family("Noto Sans"), FontSize::px(16), 400});
                texts.push_back(es.back());
            }
        }
        for (auto [p, c] : kit.edges) w.set_parent(es[std::size_t(c)], es[std::size_t(p)]);
    }
};

// The whole layout system over entities, texts shaped through the run cache.
void BM_LayoutSystem500(benchmark::State& state) {
    KitWorld k;
    engine::World& w = k.w;
    compute_ui_layout(w);
    float width = 1920.0f;
    for (auto _ : state) {
        width = width == 1920.0f ? 1919.0f : 1920.0f;  // a new viewport forces the full relayout
        w.resource_mut<UiViewport>().size.x = width;
        compute_ui_layout(w);
    }
    state.counters["nodes"] = double(k.kit.styles.size());
}
BENCHMARK(BM_LayoutSystem500)->Unit(benchmark::kMicrosecond);

// One label of the same tree changes its text each update: the tree is kept
// and only that label's chain and what it moves are laid out again. Timed is
// the whole update (visibility, input, interaction and the layout systems).
void BM_LayoutSystem500OneTextEdited(benchmark::State& state) {
    KitWorld k;
    engine::World& w = k.w;
    engine::App& app = k.app;
    const std::vector<engine::Entity>& texts = k.texts;
    app.update();
    const engine::Entity edited = texts[texts.size() / 2];
    bool longer = false;
    for (auto _ : state) {
        longer = !longer;
        w.get_mut<Text>(edited)->text = longer ? "A longer label" : "Label";
        app.update();
    }
    state.counters["nodes"] = double(k.kit.styles.size());
}
BENCHMARK(BM_LayoutSystem500OneTextEdited)->Unit(benchmark::kMicrosecond);

// A change of the font collection under the same tree, timed in the layout system run as the
// app runs it (so it sees only this update's changes). The sans face named again, as a font load
// does, leaves every text's faces alone: each text is only checked, none is shaped or laid out
// again. With the texts asking for the sans itself and the sans moving between two families,
// every text is re-faced, shaped again and the tree laid out again: the dearest font change.
void BM_LayoutSystem500AfterAFontChange(benchmark::State& state) {
    const bool refaced = state.range(0) != 0;
    KitWorld k;
    engine::World& w = k.w;
    if (refaced)
        for (const engine::Entity e : k.texts) w.get_mut<TextFont>(e)->font = text::FontSelector{};
    text::FontCollection& fonts = *w.resource<TextContext>().fonts;
    const engine::SystemId layout = w.register_system("bench::compute_ui_layout", compute_ui_layout);
    if (!w.run_system(layout)) state.SkipWithError("the layout system did not run");
    bool hebrew = false;
    for (auto _ : state) {
        state.PauseTiming();
        hebrew = refaced && !hebrew;
        if (!fonts.set_generic(text::Generic::SansSerif, hebrew ? "Noto Sans Hebrew" : "Noto Sans"))
            state.SkipWithError("a sans family is missing");
        state.ResumeTiming();
        if (!w.run_system(layout)) state.SkipWithError("the layout system did not run");
    }
    state.counters["nodes"] = double(k.kit.styles.size());
    state.counters["texts"] = double(k.texts.size());
    state.SetLabel(refaced ? "every text re-faced" : "no text re-faced");
}
BENCHMARK(BM_LayoutSystem500AfterAFontChange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The floor of a font change that re-faces nothing: resolving the faces of the tree's texts, the
// least that tells which of them the change touches.
void BM_ResolveFacesOfTheTreesTexts(benchmark::State& state) {
    KitWorld k;
    engine::World& w = k.w;
    const text::FontCollection& fonts = *w.resource<TextContext>().fonts;
    std::vector<std::vector<text::TextSpan>> texts;
    for (const engine::Entity e : k.texts) {
        const TextFont& f = *w.get<TextFont>(e);
        texts.push_back({{w.get<Text>(e)->text, {f.font, f.size.pixels(), f.weight, 0.0f}}});
    }
    for (auto _ : state)
        for (const auto& spans : texts) benchmark::DoNotOptimize(text::resolve_faces(fonts, spans));
    state.counters["texts"] = double(texts.size());
}
BENCHMARK(BM_ResolveFacesOfTheTreesTexts)->Unit(benchmark::kMicrosecond);

std::vector<text::TextSpan> chat_page() {
    const std::string pieces[] = {"hello everyone, ", "\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 ",
                                  "\u043F\u0440\u0438\u0432\u0435\u0442 ", "\u03B3\u03B5\u03B9\u03B1 ",
                                  "\u0928\u092E\u0938\u094D\u0924\u0947 ", "\u05E9\u05DC\u05D5\u05DD ",
                                  "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35 "};
    std::vector<text::TextSpan> lines;
    for (int l = 0; l < 8; ++l) {
        std::string s;
        for (int k = l; s.size() < 256; ++k) s += pieces[k % 7];
        while (s.size() > 256) s.pop_back();
        while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
        if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
        lines.push_back({s, {text::FontSelector::of_family("Noto Sans"), 16.0f, 400, 0.0f}});
    }
    return lines;
}

void BM_ShapeChatPage(benchmark::State& state) {
    text::FontCollection fc;
    setup_fonts(fc);
    const auto lines = chat_page();
    const bool cached = state.range(0) != 0;
    text::RunCache cache;
    for (auto _ : state) {
        if (!cached) cache.clear();
        for (const auto& line : lines) benchmark::DoNotOptimize(text::layout_text(fc, &cache, std::span(&line, 1), {}, 600.0f));
    }
    state.SetLabel(cached ? "cached" : "cold");
}
BENCHMARK(BM_ShapeChatPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// HarfBuzz alone on the same page: the bare library's time.
void BM_HarfBuzzOnly(benchmark::State& state) {
    text::FontCollection fc;
    setup_fonts(fc);
    const auto lines = chat_page();
    hb_blob_t* blob = hb_blob_create_from_file((std::string(NOTO) + "NotoSans-Regular.ttf").c_str());
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    for (auto _ : state)
        for (const auto& line : lines) {
            hb_buffer_t* buf = hb_buffer_create();
            hb_buffer_add_utf8(buf, line.text.data(), int(line.text.size()), 0, int(line.text.size()));
            hb_buffer_guess_segment_properties(buf);
            hb_shape(font, buf, nullptr, 0);
            benchmark::DoNotOptimize(hb_buffer_get_length(buf));
            hb_buffer_destroy(buf);
        }
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
}
BENCHMARK(BM_HarfBuzzOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ui_toolkit
