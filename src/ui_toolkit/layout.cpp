#include "ui_toolkit/layout.hpp"

#include <algorithm>
#include <cmath>

namespace ui_toolkit {
namespace {

using Opt = std::optional<float>;

float or_zero(Opt v) { return v ? *v : 0.0f; }

Insets resolve_insets(const UiRect& r, Opt base) {
    return {or_zero(r.left.resolve(base)), or_zero(r.right.resolve(base)), or_zero(r.top.resolve(base)),
            or_zero(r.bottom.resolve(base))};
}

float clamp_size(float v, Opt lo, Opt hi) {
    if (hi) v = std::min(v, *hi);
    if (lo) v = std::max(v, *lo);
    return std::max(v, 0.0f);
}

Opt clamp_opt(Opt v, Opt lo, Opt hi) {
    if (!v) return v;
    return clamp_size(*v, lo, hi);
}

AlignItems effective_align(const Node& parent, const Node& child) {
    switch (child.align_self) {
        case AlignSelf::Auto: return parent.align_items;
        case AlignSelf::Stretch: return AlignItems::Stretch;
        case AlignSelf::Start: return AlignItems::Start;
        case AlignSelf::End: return AlignItems::End;
        case AlignSelf::Center: return AlignItems::Center;
        case AlignSelf::Baseline: return AlignItems::Baseline;
    }
    return AlignItems::Stretch;
}

bool in_flow(const Node& s) { return s.display != Display::None && s.position_type == PositionType::Relative; }

}  // namespace

std::uint32_t LayoutTree::add(const Node* style, MeasureFn measure) {
    nodes_.push_back({style, std::move(measure), {}, {}});
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

void LayoutTree::compute(std::uint32_t root, glm::vec2 viewport) {
    viewport_ = viewport;
    for (Entry& e : nodes_) e.memo[0].valid = e.memo[1].valid = false;
    const Node& s = *nodes_[root].style;
    Opt w = s.width.resolve(viewport.x);
    Opt h = s.height.resolve(viewport.y);
    const Sized sized = layout(root, w, h, viewport, true);
    LayoutBox& b = nodes_[root].box;
    b.size = sized.size;
    const Insets m = resolve_insets(s.margin, viewport.x);
    b.position = {or_zero(s.left.resolve(viewport.x)) + m.left, or_zero(s.top.resolve(viewport.y)) + m.top};
    if (s.left.is_auto() && !s.right.is_auto())
        b.position.x = viewport.x - or_zero(s.right.resolve(viewport.x)) - m.right - b.size.x;
    if (s.top.is_auto() && !s.bottom.is_auto())
        b.position.y = viewport.y - or_zero(s.bottom.resolve(viewport.y)) - m.bottom - b.size.y;
}

LayoutTree::Sized LayoutTree::layout(std::uint32_t n, Opt w, Opt h, glm::vec2 parent, bool perform) {
    Entry& e = nodes_[n];
    const Node& s = *e.style;
    if (s.display == Display::None) {
        if (perform) e.box = {};
        return {{0.0f, 0.0f}, 0.0f};
    }
    const Opt pw = std::isnan(parent.x) ? Opt{} : Opt{parent.x};
    const Opt ph = std::isnan(parent.y) ? Opt{} : Opt{parent.y};
    const Opt min_w = s.min_width.resolve(pw), max_w = s.max_width.resolve(pw);
    const Opt min_h = s.min_height.resolve(ph), max_h = s.max_height.resolve(ph);
    if (!w) w = s.width.resolve(pw);
    if (!h) h = s.height.resolve(ph);
    w = clamp_opt(w, min_w, max_w);
    h = clamp_opt(h, min_h, max_h);

    if (perform && (!w || !h)) {
        const Sized probe = layout(n, w, h, parent, false);
        return layout(n, probe.size.x, probe.size.y, parent, true);
    }
    if (!perform)
        for (const Entry::Memo& m : e.memo)
            if (m.valid && m.w == w && m.h == h) return {m.size, m.baseline};

    const Insets border = resolve_insets(s.border, pw);
    const Insets padding = resolve_insets(s.padding, pw);
    const float ix = border.left + border.right + padding.left + padding.right;
    const float iy = border.top + border.bottom + padding.top + padding.bottom;
    const Opt inner_w = w ? Opt{std::max(*w - ix, 0.0f)} : Opt{};
    const Opt inner_h = h ? Opt{std::max(*h - iy, 0.0f)} : Opt{};

    Sized content{{0.0f, 0.0f}, 0.0f};
    if (e.measure) {
        const Measured m = e.measure(inner_w);
        content = {m.size, m.baseline};
    } else if (s.display == Display::Grid) {
        content = grid(e, inner_w, inner_h, perform);
    } else {
        content = flex(e, inner_w, inner_h, perform);
    }
    const glm::vec2 size{w ? *w : clamp_size(content.size.x + ix, min_w, max_w),
                         h ? *h : clamp_size(content.size.y + iy, min_h, max_h)};
    const float baseline = border.top + padding.top + content.baseline;
    if (perform) {
        Entry& me = nodes_[n];  // children may not add nodes, but keep the reference fresh
        me.box.size = size;
        me.box.border = border;
        me.box.padding = padding;
        me.box.content_size = content.size;
        me.box.baseline = baseline;
        place_absolute(me, {size.x - border.left - border.right, size.y - border.top - border.bottom});
    } else {
        Entry& me = nodes_[n];
        me.memo[me.next_memo] = {true, w, h, size, baseline};
        me.next_memo = static_cast<std::uint8_t>(1 - me.next_memo);
    }
    return {size, baseline};
}

LayoutTree::Sized LayoutTree::flex(Entry& e, Opt inner_w, Opt inner_h, bool perform) {
    const Node& s = *e.style;
    const bool row = s.flex_direction == FlexDirection::Row;
    const Opt inner_main = row ? inner_w : inner_h;
    const Opt inner_cross = row ? inner_h : inner_w;
    const glm::vec2 parent{inner_w ? *inner_w : NAN, inner_h ? *inner_h : NAN};
    const float gap = or_zero((row ? s.column_gap : s.row_gap).resolve(inner_main));

    struct Item {
        std::uint32_t node;
        float m_start, m_end, c_start, c_end;
        bool auto_m_start, auto_m_end, auto_c_start, auto_c_end;
        float basis, target, min_main, max_main, cross;
        bool frozen;
        AlignItems align;
        float baseline;
    };
    std::vector<Item> items;
    items.reserve(e.children.size());
    for (std::uint32_t c : e.children) {
        const Node& cs = *nodes_[c].style;
        if (!in_flow(cs)) continue;
        Item it{};
        it.node = c;
        const UiRect& m = cs.margin;
        const Val ms = row ? m.left : m.top, me = row ? m.right : m.bottom;
        const Val cst = row ? m.top : m.left, ce = row ? m.bottom : m.right;
        it.m_start = or_zero(ms.resolve(inner_w));
        it.m_end = or_zero(me.resolve(inner_w));
        it.c_start = or_zero(cst.resolve(inner_w));
        it.c_end = or_zero(ce.resolve(inner_w));
        it.auto_m_start = ms.is_auto();
        it.auto_m_end = me.is_auto();
        it.auto_c_start = cst.is_auto();
        it.auto_c_end = ce.is_auto();
        it.align = effective_align(s, cs);
        const Val main_size = row ? cs.width : cs.height;
        const Val cross_size = row ? cs.height : cs.width;
        Opt basis = cs.flex_basis.resolve(inner_main);
        if (!basis) basis = main_size.resolve(inner_main);
        Opt cross_known;
        if (cross_size.is_auto() && it.align == AlignItems::Stretch && inner_cross && !it.auto_c_start &&
            !it.auto_c_end)
            cross_known = std::max(*inner_cross - it.c_start - it.c_end, 0.0f);
        bool content_based = false;
        if (!basis) {
            const Sized sz = row ? layout(c, Opt{}, cross_known, parent, false)
                                 : layout(c, cross_known, Opt{}, parent, false);
            basis = row ? sz.size.x : sz.size.y;
            content_based = true;
        }
        it.min_main = or_zero((row ? cs.min_width : cs.min_height).resolve(inner_main));
        if ((row ? cs.min_width : cs.min_height).is_auto() && content_based && cs.overflow == Overflow::Visible)
            it.min_main = *basis;  // content never shrinks below its own size
        const Opt mx = (row ? cs.max_width : cs.max_height).resolve(inner_main);
        it.max_main = mx ? *mx : INFINITY;
        it.basis = *basis;
        it.target = std::clamp(it.basis, it.min_main, std::max(it.min_main, it.max_main));
        items.push_back(it);
    }
    const float gaps = items.empty() ? 0.0f : gap * static_cast<float>(items.size() - 1);
    float used = gaps;
    for (const Item& it : items) used += it.target + it.m_start + it.m_end;
    const float container_main = inner_main ? *inner_main : used;

    // Flexible lengths: distribute, clamp, freeze the clamped, repeat.
    const bool growing = container_main > used;
    for (Item& it : items) {
        const Node& cs = *nodes_[it.node].style;
        it.frozen = growing ? cs.flex_grow <= 0.0f : (cs.flex_shrink <= 0.0f || container_main == used);
        if (it.frozen) continue;
        it.target = it.basis;
    }
    for (std::size_t round = 0; round <= items.size(); ++round) {
        float fixed = gaps, factors = 0.0f;
        for (const Item& it : items) {
            const Node& cs = *nodes_[it.node].style;
            fixed += it.m_start + it.m_end + (it.frozen ? it.target : it.basis);
            if (!it.frozen) factors += growing ? cs.flex_grow : cs.flex_shrink * it.basis;
        }
        if (factors <= 0.0f) break;
        const float free = container_main - fixed;
        bool violated = false;
        for (Item& it : items) {
            if (it.frozen) continue;
            const Node& cs = *nodes_[it.node].style;
            const float share = growing ? cs.flex_grow / factors : cs.flex_shrink * it.basis / factors;
            const float t = it.basis + free * share;
            const float c = std::clamp(t, it.min_main, std::max(it.min_main, it.max_main));
            it.target = c;
            if (c != t) {
                it.frozen = true;
                violated = true;
            }
        }
        if (!violated) break;
    }

    // Cross sizes.
    float max_cross = 0.0f;
    float max_baseline = 0.0f;
    for (Item& it : items) {
        const Node& cs = *nodes_[it.node].style;
        const Val cross_size = row ? cs.height : cs.width;
        const Opt cdef = cross_size.resolve(inner_cross);
        if (cdef) {
            it.cross = *cdef;
        } else if (it.align == AlignItems::Stretch && inner_cross && !it.auto_c_start && !it.auto_c_end) {
            it.cross = std::max(*inner_cross - it.c_start - it.c_end, 0.0f);
        } else {
            const Sized sz = row ? layout(it.node, it.target, Opt{}, parent, false)
                                 : layout(it.node, Opt{}, it.target, parent, false);
            it.cross = row ? sz.size.y : sz.size.x;
        }
        if (it.align == AlignItems::Baseline && row) {
            const Sized sz = layout(it.node, it.target, it.cross, parent, false);
            it.baseline = sz.baseline + it.c_start;
            max_baseline = std::max(max_baseline, it.baseline);
        }
        max_cross = std::max(max_cross, it.cross + it.c_start + it.c_end);
    }
    float container_cross = inner_cross ? *inner_cross : max_cross;
    if (!inner_cross && row && max_baseline > 0.0f) {
        for (const Item& it : items)
            if (it.align == AlignItems::Baseline)
                container_cross = std::max(container_cross, max_baseline - it.baseline + it.cross + it.c_start + it.c_end);
    }
    for (Item& it : items) {
        const Node& cs = *nodes_[it.node].style;
        if (!inner_cross && it.align == AlignItems::Stretch && (row ? cs.height : cs.width).is_auto() &&
            !it.auto_c_start && !it.auto_c_end)
            it.cross = std::max(container_cross - it.c_start - it.c_end, 0.0f);
    }

    float first_baseline = 0.0f;
    bool have_baseline = false;
    float free = container_main - gaps;
    int auto_margins = 0;
    for (const Item& it : items) {
        free -= it.target + it.m_start + it.m_end;
        auto_margins += int(it.auto_m_start) + int(it.auto_m_end);
    }
    float offset = 0.0f, between = gap;
    const float n = static_cast<float>(items.size());
    float auto_share = 0.0f;
    if (auto_margins > 0 && free > 0.0f) {
        auto_share = free / static_cast<float>(auto_margins);
    } else if (!items.empty()) {
        switch (s.justify_content) {
            case JustifyContent::Start: break;
            case JustifyContent::End: offset = free; break;
            case JustifyContent::Center: offset = free / 2.0f; break;
            case JustifyContent::SpaceBetween:
                if (items.size() > 1 && free > 0.0f) between += free / (n - 1.0f);
                else if (free < 0.0f) offset = 0.0f;
                break;
            case JustifyContent::SpaceAround:
                if (free > 0.0f) {
                    offset = free / n / 2.0f;
                    between += free / n;
                } else {
                    offset = free / 2.0f;
                }
                break;
            case JustifyContent::SpaceEvenly:
                if (free > 0.0f) {
                    offset = free / (n + 1.0f);
                    between += free / (n + 1.0f);
                } else {
                    offset = free / 2.0f;
                }
                break;
        }
    }

    float pos = offset;
    for (const Item& it : items) {
        pos += it.m_start + (it.auto_m_start ? auto_share : 0.0f);
        float cross_pos = it.c_start;
        const float cfree = container_cross - it.cross - it.c_start - it.c_end;
        if (it.auto_c_start && it.auto_c_end) {
            cross_pos += cfree / 2.0f;
        } else if (it.auto_c_start) {
            cross_pos += cfree;
        } else if (!it.auto_c_end) {
            switch (it.align) {
                case AlignItems::Stretch:
                case AlignItems::Start: break;
                case AlignItems::End: cross_pos += cfree; break;
                case AlignItems::Center: cross_pos += cfree / 2.0f; break;
                case AlignItems::Baseline:
                    if (row) cross_pos += max_baseline - it.baseline;
                    break;
            }
        }
        if (perform) {
            const float cw = row ? it.target : it.cross;
            const float ch = row ? it.cross : it.target;
            const Sized sz = layout(it.node, cw, ch, parent, true);
            LayoutBox& b = nodes_[it.node].box;
            b.position = row ? glm::vec2{pos, cross_pos} : glm::vec2{cross_pos, pos};
            if (!have_baseline) {
                first_baseline = (row ? cross_pos : pos) + sz.baseline;
                have_baseline = true;
            }
        } else if (!have_baseline) {
            const Sized sz = row ? layout(it.node, it.target, it.cross, parent, false)
                                 : layout(it.node, it.cross, it.target, parent, false);
            first_baseline = (row ? cross_pos : pos) + sz.baseline;
            have_baseline = true;
        }
        pos += it.target + it.m_end + (it.auto_m_end ? auto_share : 0.0f) + between;
    }
    const glm::vec2 size = row ? glm::vec2{container_main, container_cross} : glm::vec2{container_cross, container_main};
    return {size, have_baseline ? first_baseline : size.y};
}

LayoutTree::Sized LayoutTree::grid(Entry& e, Opt inner_w, Opt inner_h, bool perform) {
    const Node& s = *e.style;
    std::vector<GridTrack> tracks = s.grid_template_columns;
    if (tracks.empty()) tracks.push_back(GridTrack::automatic());
    const std::size_t cols = tracks.size();
    const float col_gap = or_zero(s.column_gap.resolve(inner_w));
    const float row_gap = or_zero(s.row_gap.resolve(inner_h));
    const glm::vec2 parent{inner_w ? *inner_w : NAN, inner_h ? *inner_h : NAN};

    std::vector<std::uint32_t> items;
    for (std::uint32_t c : e.children)
        if (in_flow(*nodes_[c].style)) items.push_back(c);
    const std::size_t rows = (items.size() + cols - 1) / cols;

    auto outer_w = [&](std::uint32_t c, Opt w) {
        const Node& cs = *nodes_[c].style;
        const Insets m = resolve_insets(cs.margin, inner_w);
        return layout(c, w, Opt{}, parent, false).size.x + m.left + m.right;
    };
    std::vector<float> widths(cols, 0.0f);
    float fixed = col_gap * static_cast<float>(cols - 1), fr_total = 0.0f;
    for (std::size_t k = 0; k < cols; ++k) {
        if (tracks[k].kind == GridTrack::Kind::Px) {
            widths[k] = tracks[k].value;
        } else if (tracks[k].kind == GridTrack::Kind::Auto || !inner_w) {
            for (std::size_t i = k; i < items.size(); i += cols) widths[k] = std::max(widths[k], outer_w(items[i], Opt{}));
        }
        if (tracks[k].kind == GridTrack::Kind::Fr && inner_w) fr_total += tracks[k].value;
        else fixed += widths[k];
    }
    if (inner_w && fr_total > 0.0f) {
        const float room = std::max(*inner_w - fixed, 0.0f);
        for (std::size_t k = 0; k < cols; ++k)
            if (tracks[k].kind == GridTrack::Kind::Fr) widths[k] = room * tracks[k].value / fr_total;
    }
    std::vector<float> heights(rows, 0.0f);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint32_t c = items[i];
        const Node& cs = *nodes_[c].style;
        const Insets m = resolve_insets(cs.margin, inner_w);
        const float cw = std::max(widths[i % cols] - m.left - m.right, 0.0f);
        const Opt w = cs.width.is_auto() ? Opt{cw} : Opt{};
        heights[i / cols] = std::max(heights[i / cols], layout(c, w, Opt{}, parent, false).size.y + m.top + m.bottom);
    }
    glm::vec2 size{col_gap * static_cast<float>(cols - 1), rows ? row_gap * static_cast<float>(rows - 1) : 0.0f};
    for (float w : widths) size.x += w;
    for (float h : heights) size.y += h;
    if (perform) {
        float y = 0.0f;
        for (std::size_t r = 0; r < rows; ++r) {
            float x = 0.0f;
            for (std::size_t k = 0; k < cols && r * cols + k < items.size(); ++k) {
                const std::uint32_t c = items[r * cols + k];
                const Node& cs = *nodes_[c].style;
                const Insets m = resolve_insets(cs.margin, inner_w);
                const Opt w = cs.width.is_auto() ? Opt{std::max(widths[k] - m.left - m.right, 0.0f)} : Opt{};
                const Opt h = cs.height.is_auto() ? Opt{std::max(heights[r] - m.top - m.bottom, 0.0f)} : Opt{};
                layout(c, w, h, parent, true);
                nodes_[c].box.position = {x + m.left, y + m.top};
                x += widths[k] + col_gap;
            }
            y += heights[r] + row_gap;
        }
    }
    (void)inner_h;
    return {size, size.y};
}

void LayoutTree::place_absolute(Entry& e, glm::vec2 pad_box) {
    // Positions of in-flow children are relative to the content box; move them
    // to the border box, then place the absolute ones against the padding box.
    const Insets& bo = e.box.border;
    const Insets& pa = e.box.padding;
    for (std::uint32_t c : e.children) {
        const Node& cs = *nodes_[c].style;
        if (in_flow(cs)) nodes_[c].box.position += glm::vec2{bo.left + pa.left, bo.top + pa.top};
    }
    const Insets border = bo, padding = pa;
    const std::size_t count = e.children.size();
    const std::uint32_t self = static_cast<std::uint32_t>(&e - nodes_.data());
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t c = nodes_[self].children[k];
        const Node& cs = *nodes_[c].style;
        if (cs.display == Display::None || cs.position_type != PositionType::Absolute) continue;
        const Insets m = resolve_insets(cs.margin, pad_box.x);
        const Opt l = cs.left.resolve(pad_box.x), r = cs.right.resolve(pad_box.x);
        const Opt t = cs.top.resolve(pad_box.y), b = cs.bottom.resolve(pad_box.y);
        Opt w = cs.width.resolve(pad_box.x), h = cs.height.resolve(pad_box.y);
        if (!w && l && r) w = std::max(pad_box.x - *l - *r - m.left - m.right, 0.0f);
        if (!h && t && b) h = std::max(pad_box.y - *t - *b - m.top - m.bottom, 0.0f);
        const Sized sz = layout(c, w, h, pad_box, true);
        glm::vec2 p{padding.left + m.left, padding.top + m.top};
        if (l) p.x = *l + m.left;
        else if (r) p.x = pad_box.x - *r - m.right - sz.size.x;
        if (t) p.y = *t + m.top;
        else if (b) p.y = pad_box.y - *b - m.bottom - sz.size.y;
        nodes_[c].box.position = p + glm::vec2{border.left, border.top};
    }
}

}  // namespace ui_toolkit
