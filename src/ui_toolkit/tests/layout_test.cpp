#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "ui_toolkit/layout.hpp"

namespace ui_toolkit::layout_test {
namespace {

Node px_box(float w, float h) {
    Node n;
    n.width = Val::px(w);
    n.height = Val::px(h);
    return n;
}

TEST(FlexLayout, RowGrowShrinkJustifyAndAlign) {
    struct Case {
        const char* name;
        JustifyContent justify;
        AlignItems align;
        float grow;
        std::array<float, 3> xs;
        float first_y;
    };
    const Case cases[] = {
        {"start", JustifyContent::Start, AlignItems::Start, 0.0f, {10, 70, 130}, 10},
        {"end", JustifyContent::End, AlignItems::End, 0.0f, {110, 170, 230}, 70},
        {"center", JustifyContent::Center, AlignItems::Center, 0.0f, {60, 120, 180}, 40},
        {"between", JustifyContent::SpaceBetween, AlignItems::Start, 0.0f, {10, 120, 230}, 10},
        {"grow", JustifyContent::Start, AlignItems::Start, 1.0f, {10, 103.3333f, 196.6667f}, 10},
    };
    for (const Case& c : cases) {
        Node root = px_box(300, 100);
        root.padding = UiRect::all(Val::px(10));
        root.justify_content = c.justify;
        root.align_items = c.align;
        Node child = px_box(40, 20);
        child.flex_grow = c.grow;
        child.margin = UiRect::axes(Val::px(10), Val::px(0));
        LayoutTree t;
        const auto r = t.add(&root);
        std::uint32_t kids[3];
        for (auto& k : kids) {
            k = t.add(&child);
            t.add_child(r, k);
        }
        t.compute(r, {1920, 1080});
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.box(kids[i]).position.x, c.xs[i] + 10.0f, 0.01f) << c.name << " " << i;
        EXPECT_FLOAT_EQ(t.box(kids[0]).position.y, c.first_y) << c.name;
    }
}

TEST(FlexLayout, ColumnAutoSizeStretchAutoMarginAndAbsolute) {
    Node card;
    card.flex_direction = FlexDirection::Column;
    card.width = Val::px(520);
    card.min_height = Val::px(240);
    card.padding = UiRect::all(Val::px(24));
    card.border = UiRect::all(Val::px(1));
    card.row_gap = Val::px(12);
    Node title = px_box(100, 30);
    title.width = Val::automatic();
    Node row;
    row.margin.top = Val::automatic();
    row.height = Val::px(56);
    Node abs;
    abs.position_type = PositionType::Absolute;
    abs.left = Val::px(3);
    abs.top = Val::px(3);
    abs.width = Val::px(24);
    abs.height = Val::px(24);
    LayoutTree t;
    const auto c = t.add(&card);
    const auto ti = t.add(&title);
    const auto ro = t.add(&row);
    const auto ab = t.add(&abs);
    t.add_child(c, ti);
    t.add_child(c, ro);
    t.add_child(c, ab);
    t.compute(c, {1920, 1080});
    EXPECT_FLOAT_EQ(t.box(c).size.x, 520);
    EXPECT_FLOAT_EQ(t.box(c).size.y, 240);  // content 30 + 12 + 56 + 50 < min height
    EXPECT_FLOAT_EQ(t.box(ti).size.x, 520 - 50);  // stretched across
    EXPECT_FLOAT_EQ(t.box(ti).position.y, 25);
    EXPECT_FLOAT_EQ(t.box(ro).position.y, 240 - 25 - 56);  // the auto margin sinks it
    EXPECT_FLOAT_EQ(t.box(ab).position.x, 4);  // padding box origin is inside the border
    EXPECT_FLOAT_EQ(t.box(ab).position.y, 4);
}

TEST(FlexLayout, NegativeMarginsAndPercentages) {
    Node root = px_box(400, 200);
    Node a;
    a.width = Val::percent(50);
    a.height = Val::percent(100);
    Node b = px_box(50, 50);
    b.margin.left = Val::px(-20);
    LayoutTree t;
    const auto r = t.add(&root);
    const auto ia = t.add(&a);
    const auto ib = t.add(&b);
    t.add_child(r, ia);
    t.add_child(r, ib);
    t.compute(r, {1920, 1080});
    EXPECT_FLOAT_EQ(t.box(ia).size.x, 200);
    EXPECT_FLOAT_EQ(t.box(ia).size.y, 200);
    EXPECT_FLOAT_EQ(t.box(ib).position.x, 180);
}

// A box held to a maximum width lays its content out at that width: a text that wraps there
// makes the box as tall as its lines, and the box after it starts below them.
TEST(FlexLayout, AMaximumWidthWrapsTheContentAndTheHeightFollows) {
    // 600 px of words, 20 px a line.
    const MeasureFn words = [](std::optional<float> width) {
        const float w = width ? std::min(*width, 600.0f) : 600.0f;
        return Measured{{w, 20.0f * std::ceil(600.0f / std::max(w, 1.0f))}, 14.0f};
    };
    for (const Val max : {Val::px(200), Val::percent(20)}) {
        Node column = px_box(1000, 600);
        column.flex_direction = FlexDirection::Column;
        column.align_items = AlignItems::Center;
        Node card;
        card.flex_direction = FlexDirection::Column;
        card.max_width = max;
        card.padding = UiRect::all(Val::px(10));
        Node text;
        LayoutTree t;
        const auto c = t.add(&column);
        const auto first = t.add(&card);
        const auto line = t.add(&text, words);
        const auto second = t.add(&card);
        t.add_child(c, first);
        t.add_child(first, line);
        t.add_child(c, second);
        t.compute(c, {1920, 1080});
        EXPECT_FLOAT_EQ(t.box(first).size.x, 200);
        EXPECT_FLOAT_EQ(t.box(line).size.x, 180);
        EXPECT_FLOAT_EQ(t.box(line).size.y, 80);  // four lines of 180 px
        EXPECT_FLOAT_EQ(t.box(first).size.y, 100);
        EXPECT_FLOAT_EQ(t.box(second).position.y, 100);
    }
}

// A box with an aspect ratio takes its automatic side from the one it is given, whether by its
// own length, a percentage of its parent or its parent's stretch, and within its limits; in a
// grid cell it follows the column's width as the grid narrows.
TEST(FlexLayout, AnAspectRatioGivesTheAutomaticSide) {
    struct Case {
        const char* name;
        Val width, height, max_height;
        AlignItems align;
        float ratio;
        glm::vec2 size;
    };
    const Val a = Val::automatic();
    const Case cases[] = {
        {"width given", Val::px(200), a, a, AlignItems::Start, 2.0f, {200, 100}},
        {"height given", a, Val::px(60), a, AlignItems::Start, 1.5f, {90, 60}},
        {"percent width", Val::percent(50), a, a, AlignItems::Start, 1.0f, {150, 150}},
        {"stretched", a, a, a, AlignItems::Stretch, 4.0f, {300, 75}},
        {"held to its maximum", Val::px(200), a, Val::px(120), AlignItems::Start, 1.0f, {200, 120}},
        {"both sides given", Val::px(100), Val::px(40), a, AlignItems::Start, 1.0f, {100, 40}},
        {"no ratio", Val::px(100), a, a, AlignItems::Start, 0.0f, {100, 0}},
    };
    for (const Case& c : cases) {
        Node column = px_box(300, 1000);
        column.flex_direction = FlexDirection::Column;
        column.align_items = c.align;
        Node box;
        box.width = c.width;
        box.height = c.height;
        box.max_height = c.max_height;
        box.aspect_ratio = c.ratio;
        Node after = px_box(10, 10);
        LayoutTree t;
        const auto r = t.add(&column);
        const auto b = t.add(&box);
        const auto n = t.add(&after);
        t.add_child(r, b);
        t.add_child(r, n);
        t.compute(r, {1920, 1080});
        EXPECT_FLOAT_EQ(t.box(b).size.x, c.size.x) << c.name;
        EXPECT_FLOAT_EQ(t.box(b).size.y, c.size.y) << c.name;
        EXPECT_FLOAT_EQ(t.box(n).position.y, c.size.y) << c.name << ": the next box starts below it";
    }
    for (const float width : {1000.0f, 400.0f}) {
        Node grid = px_box(width, 800);
        grid.display = Display::Grid;
        grid.grid_template_columns = {GridTrack::fr(1), GridTrack::fr(1)};
        grid.align_items = AlignItems::Start;
        Node cell;
        cell.padding = UiRect::all(Val::px(5));
        Node picture;
        picture.width = Val::percent(100);
        picture.aspect_ratio = 1.0f;
        LayoutTree t;
        const auto g = t.add(&grid);
        std::vector<std::uint32_t> pictures;
        for (int i = 0; i < 3; ++i) {
            const auto k = t.add(&cell);
            t.add_child(g, k);
            pictures.push_back(t.add(&picture));
            t.add_child(k, pictures.back());
        }
        t.compute(g, {1920, 1080});
        const float side = width / 2.0f - 10.0f;
        for (const auto p : pictures) {
            EXPECT_FLOAT_EQ(t.box(p).size.x, side) << width;
            EXPECT_FLOAT_EQ(t.box(p).size.y, side) << width;
        }
    }
}

TEST(GridLayout, FixedAutoAndFractionColumns) {
    Node grid = px_box(500, 300);
    grid.display = Display::Grid;
    grid.grid_template_columns = {GridTrack::px(100), GridTrack::automatic(), GridTrack::fr(1), GridTrack::fr(3)};
    grid.column_gap = Val::px(10);
    grid.row_gap = Val::px(5);
    Node cell = px_box(60, 20);
    cell.width = Val::automatic();
    Node wide = px_box(80, 30);
    LayoutTree t;
    const auto g = t.add(&grid);
    std::vector<std::uint32_t> cells;
    for (int i = 0; i < 8; ++i) {
        cells.push_back(t.add(i == 1 ? &wide : &cell));
        t.add_child(g, cells.back());
    }
    t.compute(g, {1920, 1080});
    // 500 - 100 - 80 - 30 gaps = 290 for 4 fr.
    EXPECT_FLOAT_EQ(t.box(cells[1]).position.x, 110);
    EXPECT_FLOAT_EQ(t.box(cells[2]).position.x, 200);
    EXPECT_FLOAT_EQ(t.box(cells[3]).position.x, 200 + 72.5f + 10);
    EXPECT_FLOAT_EQ(t.box(cells[3]).size.x, 217.5f);
    EXPECT_FLOAT_EQ(t.box(cells[4]).position.y, 35);  // row one is as tall as its tallest cell
}

// A screen of three panels side by side, each a column of rows of a label
// (a measured leaf) and two buttons. Built from one description, so a tree
// that was edited and relaid out can be checked against one laid out fresh.
struct Screen {
    Node root, panel, row, label, button, grow_panel;
    std::vector<float> label_widths = std::vector<float>(3 * 4, 60.0f);
    static constexpr int PANELS = 3, ROWS = 4;

    Screen() {
        root.width = Val::percent(100);
        root.height = Val::percent(100);
        root.padding = UiRect::all(Val::px(8));
        root.column_gap = Val::px(10);
        root.align_items = AlignItems::Start;
        panel.flex_direction = FlexDirection::Column;
        panel.padding = UiRect::all(Val::px(4));
        panel.row_gap = Val::px(6);
        grow_panel = panel;
        grow_panel.flex_grow = 1.0f;
        row.column_gap = Val::px(4);
        row.align_items = AlignItems::Center;
        button = px_box(40, 24);
        button.border = UiRect::all(Val::px(1));
    }

    struct Ids {
        std::uint32_t root;
        std::vector<std::uint32_t> panels;
        std::vector<std::vector<std::uint32_t>> in_panel;  // every node under each panel
        std::vector<std::uint32_t> labels;
    };
    // The third panel grows into what the others leave.
    Ids build(LayoutTree& t) const {
        Ids ids;
        ids.root = t.add(&root);
        for (int p = 0; p < PANELS; ++p) {
            ids.panels.push_back(t.add(p == 2 ? &grow_panel : &panel));
            t.add_child(ids.root, ids.panels.back());
            ids.in_panel.emplace_back();
            for (int r = 0; r < ROWS; ++r) {
                const auto ro = t.add(&row);
                t.add_child(ids.panels.back(), ro);
                ids.labels.push_back(t.add(&label, measure(p * ROWS + r)));
                t.add_child(ro, ids.labels.back());
                ids.in_panel.back().insert(ids.in_panel.back().end(), {ro, ids.labels.back()});
                for (int b = 0; b < 2; ++b) {
                    ids.in_panel.back().push_back(t.add(&button));
                    t.add_child(ro, ids.in_panel.back().back());
                }
            }
        }
        return ids;
    }
    MeasureFn measure(int i) const {
        const float* w = &label_widths[std::size_t(i)];
        return [w](std::optional<float>) { return Measured{{*w, 18.0f}, 14.0f}; };
    }
};

void expect_same_boxes(const LayoutTree& a, const LayoutTree& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::uint32_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a.box(i).position, b.box(i).position) << "node " << i;
        EXPECT_EQ(a.box(i).size, b.box(i).size) << "node " << i;
        EXPECT_EQ(a.box(i).content_size, b.box(i).content_size) << "node " << i;
        EXPECT_EQ(a.box(i).baseline, b.box(i).baseline) << "node " << i;
    }
}

// Marking one node dirty lays out again that node and its ancestors, and
// whatever got a new size from them; every subtree whose questions stayed
// the same keeps its boxes and does no work. The result equals a layout of
// the edited screen from scratch.
TEST(IncrementalLayout, AChangeRelaysOutItsSubtreeAloneAndMatchesAFullLayout) {
    struct Case {
        const char* name;
        std::function<std::uint32_t(Screen&, const Screen::Ids&)> edit;  // returns the node it marks
        std::vector<bool> panels_untouched;  // which panels' subtrees do no work
        bool only_chain = false;  // nothing but the marked node and its ancestors works
    };
    const Case cases[] = {
        // The first panel's label grows: the first panel widens, the grown one gives way
        // (its width changes, so it works), the middle one only moves.
        {"label grows",
         [](Screen& s, const Screen::Ids& ids) {
             s.label_widths[1] = 90.0f;
             return ids.labels[1];
         },
         {false, true, false}},
        // The same width again: nothing moves, only the chain up from the label works.
        {"label unchanged",
         [](Screen&, const Screen::Ids& ids) { return ids.labels[5]; },
         {true, false, true},
         true},
        // A button of the grown panel gets taller: its row and panel grow, the others stand.
        {"button taller",
         [](Screen& s, const Screen::Ids& ids) {
             s.button.height = Val::px(30);  // every button shares the style; only one is marked
             return ids.in_panel[2][2];
         },
         {true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s;
        LayoutTree t;
        const Screen::Ids ids = s.build(t);
        t.compute(ids.root, {1280, 720});
        std::vector<std::uint32_t> runs_before;
        std::vector<LayoutBox> boxes_before;
        for (std::uint32_t i = 0; i < t.size(); ++i) {
            runs_before.push_back(t.runs(i));
            boxes_before.push_back(t.box(i));
        }
        const std::uint32_t marked = c.edit(s, ids);
        t.mark_dirty(marked);
        t.compute(ids.root, {1280, 720});
        EXPECT_GT(t.runs(ids.root), runs_before[ids.root]);
        if (c.only_chain) {
            // The label, its row (added just before it), its panel and the root.
            const std::set<std::uint32_t> chain = {marked, marked - 1, ids.panels[1], ids.root};
            for (std::uint32_t n = 0; n < t.size(); ++n)
                if (!chain.contains(n)) {
                    EXPECT_EQ(t.runs(n), runs_before[n]) << "node " << n;
                }
        }
        for (int p = 0; p < Screen::PANELS; ++p) {
            if (!c.panels_untouched[std::size_t(p)]) continue;
            for (std::uint32_t n : ids.in_panel[std::size_t(p)]) {
                EXPECT_EQ(t.runs(n), runs_before[n]) << "panel " << p << " node " << n;
                EXPECT_EQ(t.box(n).position, boxes_before[n].position) << "panel " << p << " node " << n;
                EXPECT_EQ(t.box(n).size, boxes_before[n].size) << "panel " << p << " node " << n;
            }
        }
        // The style the "button taller" case changed applies to every button in a fresh layout;
        // the tree only learns of the ones marked. Mark the rest so both see the same screen.
        if (std::string(c.name) == "button taller")
            for (const auto& nodes : ids.in_panel)
                for (std::uint32_t n : nodes) t.mark_dirty(n);
        t.compute(ids.root, {1280, 720});
        LayoutTree fresh;
        const Screen::Ids fresh_ids = s.build(fresh);
        fresh.compute(fresh_ids.root, {1280, 720});
        expect_same_boxes(t, fresh);
    }
}

// A new viewport, or a node that uses percentages under a resized parent,
// is worked out again; the result still equals a fresh layout.
TEST(IncrementalLayout, ANewViewportRelaysOutEverything) {
    Screen s;
    LayoutTree t;
    const Screen::Ids ids = s.build(t);
    t.compute(ids.root, {1280, 720});
    const std::uint32_t button_runs = t.runs(ids.in_panel[1][2]);
    t.compute(ids.root, {1000, 600});
    EXPECT_GT(t.runs(ids.in_panel[1][2]), button_runs);
    LayoutTree fresh;
    fresh.compute(s.build(fresh).root, {1000, 600});
    expect_same_boxes(t, fresh);
    // Nothing changed: a compute does no work at all.
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < t.size(); ++i) total += t.runs(i);
    t.compute(ids.root, {1000, 600});
    std::uint32_t again = 0;
    for (std::uint32_t i = 0; i < t.size(); ++i) again += t.runs(i);
    EXPECT_EQ(again, total);
}

}  // namespace
}  // namespace ui_toolkit::layout_test
