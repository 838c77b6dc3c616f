#include <gtest/gtest.h>

#include "ui_toolkit/layout.hpp"

namespace ui_toolkit {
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

}  // namespace
}  // namespace ui_toolkit
