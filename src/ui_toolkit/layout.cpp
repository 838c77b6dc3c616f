/*
 * Computes flex, grid and absolute positions for a tree of styled nodes, remembering earlier
 * answers so that unchanged subtrees cost little. A compute first drops what dirty nodes
 * remembered, then asks the root for its size; layout() recurses through flex() or grid(), which
 * call layout() again for their children. Each call either measures (perform false, answer kept in
 * a memo) or places (perform true, boxes written). Flex containers share one item stack, items_,
 * reserved up front so that nested calls can push while outer containers still hold spans into it.
 * Nodes refer to each other by index, and a box's position is relative to its parent's border box.
 */
#include "ui_toolkit/layout.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <span>

namespace ui_toolkit {
namespace {

using Opt = MaybeLength;

float or_zero(Opt v) { return v ? *v : 0.0f; }

// A style length against a base, as Val::resolve gives it, in the layout's own optional.
Opt length_of(const Val& v, Opt base) {
    // A percentage of an unknown base comes back absent, just like Auto, so callers fall through
    // to content sizing. 50% of 300 gives 150; 50% of an absent base gives nothing.
    switch (v.kind) {
        case Val::Kind::Px: return v.value;
        case Val::Kind::Percent: return base ? Opt{*base * v.value / 100.0f} : Opt{};
        case Val::Kind::Auto: break;
    }
    return Opt{};
}

// All four sides resolve against one base, so vertical percentages follow the width when the
// caller passes a width. Auto and unresolvable sides become 0; code that treats auto margins
// specially has to look at the style itself.
Insets resolve_insets(const UiRect& r, Opt base) {
    return {or_zero(length_of(r.left, base)), or_zero(length_of(r.right, base)), or_zero(length_of(r.top, base)),
            or_zero(length_of(r.bottom, base))};
}

// The minimum is applied after the maximum, so it wins when they conflict: v = 80 with lo = 150
// and hi = 100 gives 150. The result is not negative even without bounds.
float clamp_size(float v, Opt lo, Opt hi) {
    if (hi) v = std::min(v, *hi);
    if (lo) v = std::max(v, *lo);
    return std::max(v, 0.0f);
}

Opt clamp_opt(Opt v, Opt lo, Opt hi) {
    // An unknown size stays unknown: bounds limit a size but do not supply one.
    if (!v) return v;
    return clamp_size(*v, lo, hi);
}

// The child's own align_self wins; Auto defers to the container's align_items.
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

// Hidden and absolute children take no space in flex or grid; place_absolute deals with them
// afterwards.
bool in_flow(const Node& s) { return s.display != Display::None && s.position_type == PositionType::Relative; }

// Whether the node's own sizes and insets resolve against its parent's size.
bool uses_percent(const Node& s) {
    // Margins, offsets and flex_basis are left out because the parent resolves them and passes the
    // outcome in as sizes and positions. They do not change what this node answers to a given
    // question.
    auto pct = [](const Val& v) { return v.kind == Val::Kind::Percent; };
    auto rect = [&](const UiRect& r) { return pct(r.left) || pct(r.right) || pct(r.top) || pct(r.bottom); };
    return pct(s.width) || pct(s.height) || pct(s.min_width) || pct(s.min_height) || pct(s.max_width) ||
           pct(s.max_height) || rect(s.border) || rect(s.padding);
}

// An unknown parent size is stored as NaN, which is unequal to itself; without the second test
// such questions would never match a remembered one.
bool same_length(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

// The returned index is the node's handle and stays the same as the vector grows. The style
// pointer is stored, not the style, so it has to be valid at every compute until set_style
// replaces it. New entries start dirty.
std::uint32_t LayoutTree::add(const Node* style, MeasureFn measure) {
    Entry e;
    e.style = style;
    e.measure = std::move(measure);
    nodes_.push_back(std::move(e));
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

// Children are laid out in the order they are added. Both links are needed: children for the way
// down, parent for spreading dirtiness and write stamps upwards.
void LayoutTree::add_child(std::uint32_t parent, std::uint32_t child) {
    nodes_[parent].children.push_back(child);
    nodes_[child].parent = parent;
    mark_dirty(parent);
}

void LayoutTree::mark_dirty(std::uint32_t node) {
    // A dirty node's ancestors are dirty already: stop at the first one.
    for (std::uint32_t n = node; n != NONE && !nodes_[n].dirty; n = nodes_[n].parent) nodes_[n].dirty = true;
}

// The remembered sizes came from the old measure, so the node and its ancestors must be asked
// again.
void LayoutTree::set_measure(std::uint32_t node, MeasureFn measure) {
    nodes_[node].measure = std::move(measure);
    mark_dirty(node);
}

bool LayoutTree::same(const Entry& e, const Question& a, const Question& b) const {
    // Two absent sizes compare equal through MaybeLength. The parent's size counts only when
    // percentages depend on it, so a node with pixel sizes keeps its answers when just its
    // parent's size changes.
    return a.w == b.w && a.h == b.h &&
           (!e.uses_percent || (same_length(a.parent.x, b.parent.x) && same_length(a.parent.y, b.parent.y)));
}

void LayoutTree::note_written(std::uint32_t node) {
    // Stamping a node stamps its ancestors too, so one that already carries this serial has them
    // all done and the walk can stop. This keeps the cost low when many siblings are written.
    for (std::uint32_t n = node; n != NONE && nodes_[n].subtree_at != serial_; n = nodes_[n].parent)
        nodes_[n].subtree_at = serial_;
}

void LayoutTree::compute(std::uint32_t root, glm::vec2 viewport) {
    // Raised before anything is written, so that this compute's stamps differ from all earlier
    // ones. Entries start with stamp 0 and the first compute is number 1.
    ++serial_;
    // A new viewport discards every remembered answer, not just those of nodes with percentages.
    if (viewport != viewport_)
        for (Entry& e : nodes_) e.dirty = true;
    viewport_ = viewport;
    // What dirty nodes remembered is stale; everything else still answers its old questions.
    for (Entry& e : nodes_) {
        if (!e.dirty) continue;
        for (Entry::Memo& m : e.memo) m.valid = false;
        // Without this the early return for placed nodes in layout() would hand back the old box
        // of a changed node.
        e.placed = false;
        // Cached along with the insets below, which makes mark_dirty essential after a style edit:
        // until then the old flag and insets are used.
        e.uses_percent = uses_percent(*e.style);
        // Resolved without a base, so percentages come out as 0 here. That does no harm, because
        // layout() resolves the insets again whenever uses_percent is set.
        e.border = resolve_insets(e.style->border, Opt{});
        e.padding = resolve_insets(e.style->padding, Opt{});
        e.dirty = false;
    }
    // Each flex container on the way down keeps its items here: never more than the nodes.
    items_.clear();
    items_.reserve(nodes_.size());
    const Node& s = *nodes_[root].style;
    // An auto width or height stays absent, and the root then takes its size from its content.
    Opt w = length_of(s.width, viewport.x);
    Opt h = length_of(s.height, viewport.y);
    const Sized sized = layout(root, w, h, viewport, true);
    LayoutBox& b = nodes_[root].box;
    b.size = sized.size;
    const Insets m = resolve_insets(s.margin, viewport.x);
    // The root has no parent to place it, so its offsets and margins are applied here against the
    // viewport.
    b.position = {or_zero(length_of(s.left, viewport.x)) + m.left, or_zero(length_of(s.top, viewport.y)) + m.top};
    // The right offset counts only when left is auto. In a viewport 800 wide, right 10, right
    // margin 5 and width 100 give x = 800 - 10 - 5 - 100 = 685.
    if (s.left.is_auto() && !s.right.is_auto())
        b.position.x = viewport.x - or_zero(length_of(s.right, viewport.x)) - m.right - b.size.x;
    if (s.top.is_auto() && !s.bottom.is_auto())
        b.position.y = viewport.y - or_zero(length_of(s.bottom, viewport.y)) - m.bottom - b.size.y;
}

// Settles the sizes first (given, else from the style, then clamped, then by aspect ratio), looks
// for a remembered answer, and lays out the content only if there is none. A size passed in
// replaces the style's own but is still held to its minimum and maximum.
LayoutTree::Sized LayoutTree::layout(std::uint32_t n, Opt w, Opt h, glm::vec2 parent, bool perform) {
    Entry& e = nodes_[n];
    const Node& s = *e.style;
    // The box is emptied and stamped when placing, so that changed_since reports a node that has
    // just been hidden.
    if (s.display == Display::None) {
        if (perform) {
            e.box = {};
            note_written(n);
        }
        return {{0.0f, 0.0f}, 0.0f};
    }
    // NaN marks a parent size that is not known yet; turned into an absent base, it makes
    // percentages of it unresolvable.
    const Opt pw = std::isnan(parent.x) ? Opt{} : Opt{parent.x};
    const Opt ph = std::isnan(parent.y) ? Opt{} : Opt{parent.y};
    const Opt min_w = length_of(s.min_width, pw), max_w = length_of(s.max_width, pw);
    const Opt min_h = length_of(s.min_height, ph), max_h = length_of(s.max_height, ph);
    if (!w) w = length_of(s.width, pw);
    if (!h) h = length_of(s.height, ph);
    w = clamp_opt(w, min_w, max_w);
    h = clamp_opt(h, min_h, max_h);
    // The ratio is width over height and fills in only the missing side: width 200 at ratio 2
    // gives height 100. With both sides known it has no effect. The derived side is clamped, so a
    // bound can break the ratio.
    if (s.aspect_ratio > 0.0f && std::isfinite(s.aspect_ratio)) {
        if (w && !h) h = clamp_opt(*w / s.aspect_ratio, min_h, max_h);
        else if (h && !w) w = clamp_opt(*h * s.aspect_ratio, min_w, max_w);
    }

    // Children can be centred, stretched or justified only once the container's final size is
    // known. So a missing size is measured first, and the placing pass then runs with both given.
    if (perform && (!w || !h)) {
        const Sized probe = layout(n, w, h, parent, false);
        return layout(n, probe.size.x, probe.size.y, parent, true);
    }
    // Built after clamping, so different requests can share an answer: widths 500 and 600 under a
    // maximum of 400 both become the question 400. It is also taken before w may be narrowed
    // below, so the memo is filed under the question as asked.
    const Question q{w, h, parent};
    // Placed for this question before: the box and the whole subtree stand as they are.
    if (perform && e.placed && same(e, e.placed_for, q)) return {e.box.size, e.box.baseline};
    const Entry::Memo* known = nullptr;
    for (const Entry::Memo& m : e.memo)
        if (m.valid && same(e, m.q, q)) known = &m;
    if (known && !perform) return {known->size, known->baseline};

    // Percentage insets on all four sides resolve against the parent's width, also those at the
    // top and bottom.
    const Insets border = e.uses_percent ? resolve_insets(s.border, pw) : e.border;
    const Insets padding = e.uses_percent ? resolve_insets(s.padding, pw) : e.padding;
    // Reached only when placing, since a measuring call with a known answer has returned. The
    // position is carried over because it belongs to the parent, which sets it after this call.
    if (known && e.children.empty()) {
        // A leaf measured for this question: placing it is writing its box.
        e.box = {e.box.position, known->size, border, padding, known->content, known->baseline};
        note_written(n);
        e.placed = true;
        e.placed_for = q;
        return {known->size, known->baseline};
    }
    // Counts real work only; the early returns above leave it alone.
    ++e.runs;
    const float ix = border.left + border.right + padding.left + padding.right;
    const float iy = border.top + border.bottom + padding.top + padding.bottom;
    // Sizes include border and padding, so these come off before the content sees them. Insets
    // larger than the box leave 0, not a negative size.
    const Opt inner_h = h ? Opt{std::max(*h - iy, 0.0f)} : Opt{};
    const auto lay_content = [&](Opt inner_w) -> Sized {
        // A measure function takes precedence over the display type, and it is told the available
        // width but not the height.
        if (e.measure) {
            const Measured m = e.measure(inner_w);
            return {m.size, m.baseline};
        }
        return s.display == Display::Grid ? grid(e, inner_w, inner_h, perform) : flex(e, inner_w, inner_h, perform);
    };
    Sized content = lay_content(w ? Opt{std::max(*w - ix, 0.0f)} : Opt{});
    // Content wider than the maximum width is laid out again at that width, so its text wraps and
    // the height follows the lines, rather than keeping the height of one unbroken line.
    if (!w && max_w && content.size.x + ix > *max_w) {
        w = clamp_size(*max_w, min_w, max_w);
        content = lay_content(Opt{std::max(*w - ix, 0.0f)});
    }
    const glm::vec2 size{w ? *w : clamp_size(content.size.x + ix, min_w, max_w),
                         h ? *h : clamp_size(content.size.y + iy, min_h, max_h)};
    const float baseline = border.top + padding.top + content.baseline;
    Entry& me = nodes_[n];  // children may not add nodes, but keep the reference fresh
    if (perform) {
        // The box must be filled in before place_absolute, which reads its border and padding.
        // That call gets the padding box: the size less the borders, padding included.
        note_written(n);
        me.box.size = size;
        me.box.border = border;
        me.box.padding = padding;
        me.box.content_size = content.size;
        me.box.baseline = baseline;
        place_absolute(me, {size.x - border.left - border.right, size.y - border.top - border.bottom});
        me.placed = true;
        me.placed_for = q;
    } else {
        // Only measuring calls are remembered here; once all the slots are used, the oldest answer
        // is overwritten.
        me.memo[me.next_memo] = {true, q, size, content.size, baseline};
        me.next_memo = static_cast<std::uint8_t>((me.next_memo + 1) % Entry::MEMOS);
    }
    return {size, baseline};
}

LayoutTree::Sized LayoutTree::flex(Entry& e, Opt inner_w, Opt inner_h, bool perform) {
    const Node& s = *e.style;
    const bool row = s.flex_direction == FlexDirection::Row;
    // The main and cross sizes swap with the direction, while inner_w is kept apart because
    // margins resolve against the width either way. Unknown inner sizes reach the children as NaN.
    const FlexAxes ax{row, inner_w, row ? inner_w : inner_h, row ? inner_h : inner_w,
                      glm::vec2{inner_w ? *inner_w : NAN, inner_h ? *inner_h : NAN}};
    const float gap = or_zero(length_of((row ? s.column_gap : s.row_gap), ax.inner_main));

    // This container's items sit above its ancestors' on the stack; nested calls push and pop above them.
    const std::size_t base = items_.size();
    // Takes this container's items off the stack on every way out. Shrinking keeps the capacity,
    // so spans held by outer containers stay valid.
    struct Pop {
        std::vector<FlexItem>& stack;
        std::size_t base;
        ~Pop() { stack.resize(base); }
    } pop{items_, base};
    flex_items(e, ax);
    const std::span<FlexItem> items(items_.data() + base, items_.size() - base);
    const float gaps = items.empty() ? 0.0f : gap * static_cast<float>(items.size() - 1);
    float used = gaps;
    for (const FlexItem& it : items) used += it.target + it.m_start + it.m_end;
    // A container without a known main size is exactly as long as its items, gaps and margins, so
    // there is nothing to grow into or shrink by.
    const float container_main = ax.inner_main ? *ax.inner_main : used;

    flex_main_sizes(items, container_main, used, gaps);
    const auto [container_cross, max_baseline] = flex_cross_sizes(items, ax);
    const std::optional<float> first_baseline =
        flex_place(s, items, ax, container_main, container_cross, max_baseline, gap, perform);
    const glm::vec2 size = row ? glm::vec2{container_main, container_cross} : glm::vec2{container_cross, container_main};
    // An empty container has no first baseline and uses its bottom edge.
    return {size, first_baseline ? *first_baseline : size.y};
}

void LayoutTree::flex_items(const Entry& e, const FlexAxes& ax) {
    const Node& s = *e.style;
    const bool row = ax.row;
    const Opt inner_w = ax.inner_w, inner_main = ax.inner_main, inner_cross = ax.inner_cross;
    const glm::vec2 parent = ax.parent;
    for (std::uint32_t c : e.children) {
        const Node& cs = *nodes_[c].style;
        if (!in_flow(cs)) continue;
        FlexItem it{};
        it.node = c;
        const UiRect& m = cs.margin;
        const Val ms = row ? m.left : m.top, me = row ? m.right : m.bottom;
        const Val cst = row ? m.top : m.left, ce = row ? m.bottom : m.right;
        it.m_start = or_zero(length_of(ms, inner_w));
        it.m_end = or_zero(length_of(me, inner_w));
        it.c_start = or_zero(length_of(cst, inner_w));
        it.c_end = or_zero(length_of(ce, inner_w));
        it.auto_m_start = ms.is_auto();
        it.auto_m_end = me.is_auto();
        it.auto_c_start = cst.is_auto();
        it.auto_c_end = ce.is_auto();
        it.align = effective_align(s, cs);
        const Val main_size = row ? cs.width : cs.height;
        const Val cross_size = row ? cs.height : cs.width;
        // The starting size is the flex_basis, else the main size from the style, else the
        // measured content.
        Opt basis = length_of(cs.flex_basis, inner_main);
        if (!basis) basis = length_of(main_size, inner_main);
        Opt cross_known;
        // A stretched child's cross size is already settled when the container's is known. Passing
        // it to the measurement lets text in a column wrap at its real width. Auto margins rule
        // out stretching.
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
        it.min_main = or_zero(length_of((row ? cs.min_width : cs.min_height), inner_main));
        // This floor applies only to an auto minimum with a measured basis and visible overflow; a
        // clipped child or one with a given size may shrink below its content.
        if ((row ? cs.min_width : cs.min_height).is_auto() && content_based && cs.overflow == Overflow::Visible)
            it.min_main = *basis;  // content never shrinks below its own size
        const Opt mx = length_of((row ? cs.max_width : cs.max_height), inner_main);
        it.max_main = mx ? *mx : INFINITY;
        it.basis = *basis;
        // Raising the upper bound to the minimum lets the minimum win and keeps std::clamp's
        // requirement that low is not above high. Minimum 50 with maximum 30 gives 50.
        it.target = std::clamp(it.basis, it.min_main, std::max(it.min_main, it.max_main));
        // Reserved for every node: no push moves the items of the containers above.
        assert(items_.size() < items_.capacity());
        items_.push_back(it);
    }
}

// Flexible lengths: distribute, clamp, freeze the clamped, repeat.
void LayoutTree::flex_main_sizes(std::span<FlexItem> items, float container_main, float used, float gaps) const {
    const bool growing = container_main > used;
    for (FlexItem& it : items) {
        const Node& cs = *nodes_[it.node].style;
        // Items that cannot flex keep their clamped target throughout. If the items fit exactly,
        // all are frozen and no round changes anything.
        it.frozen = growing ? cs.flex_grow <= 0.0f : (cs.flex_shrink <= 0.0f || container_main == used);
        if (it.frozen) continue;
        it.target = it.basis;
    }
    // Every round that repeats has frozen at least one more item, so one round more than there are
    // items is enough.
    for (std::size_t round = 0; round <= items.size(); ++round) {
        float fixed = gaps, factors = 0.0f;
        for (const FlexItem& it : items) {
            const Node& cs = *nodes_[it.node].style;
            fixed += it.m_start + it.m_end + (it.frozen ? it.target : it.basis);
            // Shrinking is weighted by the basis, so large items give up more. Items of 100 and
            // 300 with equal shrink factors in a container of 300 lose 25 and 75, ending at 75 and
            // 225.
            if (!it.frozen) factors += growing ? cs.flex_grow : cs.flex_shrink * it.basis;
        }
        if (factors <= 0.0f) break;
        const float free = container_main - fixed;
        bool violated = false;
        for (FlexItem& it : items) {
            if (it.frozen) continue;
            const Node& cs = *nodes_[it.node].style;
            // Growth factors are divided by their sum, so even a single factor of 0.5 takes all
            // the free space.
            const float share = growing ? cs.flex_grow / factors : cs.flex_shrink * it.basis / factors;
            const float t = it.basis + free * share;
            const float c = std::clamp(t, it.min_main, std::max(it.min_main, it.max_main));
            it.target = c;
            // A clamped item leaves its share to the others. In a container of 300, two items with
            // basis 0 and grow 1 each get 150; if the first is capped at 100 it freezes, and the
            // next round gives the second 200.
            if (c != t) {
                it.frozen = true;
                violated = true;
            }
        }
        if (!violated) break;
    }
}

// Cross sizes.
std::pair<float, float> LayoutTree::flex_cross_sizes(std::span<FlexItem> items, const FlexAxes& ax) {
    const bool row = ax.row;
    const Opt inner_cross = ax.inner_cross;
    const glm::vec2 parent = ax.parent;
    float max_cross = 0.0f;
    float max_baseline = 0.0f;
    for (FlexItem& it : items) {
        const Node& cs = *nodes_[it.node].style;
        const Val cross_size = row ? cs.height : cs.width;
        const Opt cdef = length_of(cross_size, inner_cross);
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
            // Measured from the outer margin edge, so that items with different top margins can
            // still be lined up.
            it.baseline = sz.baseline + it.c_start;
            max_baseline = std::max(max_baseline, it.baseline);
        }
        max_cross = std::max(max_cross, it.cross + it.c_start + it.c_end);
    }
    float container_cross = inner_cross ? *inner_cross : max_cross;
    // Lining up baselines pushes items down and can need more room than the tallest one. With
    // baselines at 20 and 10 and heights 24 and 30, the second moves down by 10 and the container
    // becomes 40 high.
    if (!inner_cross && row && max_baseline > 0.0f) {
        for (const FlexItem& it : items)
            if (it.align == AlignItems::Baseline)
                container_cross = std::max(container_cross, max_baseline - it.baseline + it.cross + it.c_start + it.c_end);
    }
    for (FlexItem& it : items) {
        const Node& cs = *nodes_[it.node].style;
        // Stretching in a container of unknown cross size has to wait until every item has been
        // measured, as the largest decides how far the others stretch.
        if (!inner_cross && it.align == AlignItems::Stretch && (row ? cs.height : cs.width).is_auto() &&
            !it.auto_c_start && !it.auto_c_end)
            it.cross = std::max(container_cross - it.c_start - it.c_end, 0.0f);
    }
    return {container_cross, max_baseline};
}

// Main-axis spacing (auto margins, else justify-content), then each item's place.
std::optional<float> LayoutTree::flex_place(const Node& s, std::span<const FlexItem> items, const FlexAxes& ax,
                                            float container_main, float container_cross, float max_baseline,
                                            float gap, bool perform) {
    const bool row = ax.row;
    const glm::vec2 parent = ax.parent;
    const float gaps = items.empty() ? 0.0f : gap * static_cast<float>(items.size() - 1);
    std::optional<float> first_baseline;
    float free = container_main - gaps;
    int auto_margins = 0;
    for (const FlexItem& it : items) {
        free -= it.target + it.m_start + it.m_end;
        auto_margins += int(it.auto_m_start) + int(it.auto_m_end);
    }
    float offset = 0.0f, between = gap;
    const float n = static_cast<float>(items.size());
    float auto_share = 0.0f;
    // Auto margins absorb positive free space before justify_content is considered. Without space
    // to share they count as 0 and justify_content applies.
    if (auto_margins > 0 && free > 0.0f) {
        auto_share = free / static_cast<float>(auto_margins);
    } else if (!items.empty()) {
        switch (s.justify_content) {
            case JustifyContent::Start: break;
            case JustifyContent::End: offset = free; break;
            // Negative free space gives a negative offset, so overflowing items stick out equally
            // at both ends.
            case JustifyContent::Center: offset = free / 2.0f; break;
            case JustifyContent::SpaceBetween:
                // The test for more than one item avoids dividing by zero. With 60 free and 3
                // items, each gap grows by 30.
                if (items.size() > 1 && free > 0.0f) between += free / (n - 1.0f);
                else if (free < 0.0f) offset = 0.0f;
                break;
            case JustifyContent::SpaceAround:
                if (free > 0.0f) {
                    // Half a share goes at each end: 60 free among 3 items gives an offset of 10
                    // and 20 more between items.
                    offset = free / n / 2.0f;
                    between += free / n;
                } else {
                    offset = free / 2.0f;
                }
                break;
            case JustifyContent::SpaceEvenly:
                if (free > 0.0f) {
                    // The ends get as much as the added space between items: 60 free and 3 items
                    // make 4 slots of 15.
                    offset = free / (n + 1.0f);
                    between += free / (n + 1.0f);
                } else {
                    offset = free / 2.0f;
                }
                break;
        }
    }

    float pos = offset;
    for (const FlexItem& it : items) {
        pos += it.m_start + (it.auto_m_start ? auto_share : 0.0f);
        float cross_pos = it.c_start;
        const float cfree = container_cross - it.cross - it.c_start - it.c_end;
        // Auto cross margins override the alignment: two centre the item, one at the start pushes
        // it to the far side, and one at the end leaves it at the start.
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
                    // Shifts the item down until its baseline meets the deepest one; in a column,
                    // baseline alignment acts like Start.
                    if (row) cross_pos += max_baseline - it.baseline;
                    break;
            }
        }
        if (perform) {
            const float cw = row ? it.target : it.cross;
            const float ch = row ? it.cross : it.target;
            const Sized sz = layout(it.node, cw, ch, parent, true);
            LayoutBox& b = nodes_[it.node].box;
            // Relative to the content box for now; place_absolute later adds the container's
            // border and padding. Assigned afresh each time, so that the addition does not pile up
            // over computes.
            b.position = row ? glm::vec2{pos, cross_pos} : glm::vec2{cross_pos, pos};
            if (!first_baseline) first_baseline = (row ? cross_pos : pos) + sz.baseline;
        } else if (!first_baseline) {
            const Sized sz = row ? layout(it.node, it.target, it.cross, parent, false)
                                 : layout(it.node, it.cross, it.target, parent, false);
            first_baseline = (row ? cross_pos : pos) + sz.baseline;
        }
        pos += it.target + it.m_end + (it.auto_m_end ? auto_share : 0.0f) + between;
    }
    return first_baseline;
}

LayoutTree::Sized LayoutTree::grid(Entry& e, Opt inner_w, Opt inner_h, bool perform) {
    const Node& s = *e.style;
    std::vector<GridTrack> tracks = s.grid_template_columns;
    // Without a template the grid is a single automatic column, which also keeps the column count
    // above zero for the divisions below.
    if (tracks.empty()) tracks.push_back(GridTrack::automatic());
    const std::size_t cols = tracks.size();
    const float col_gap = or_zero(length_of(s.column_gap, inner_w));
    const float row_gap = or_zero(length_of(s.row_gap, inner_h));
    const glm::vec2 parent{inner_w ? *inner_w : NAN, inner_h ? *inner_h : NAN};

    std::vector<std::uint32_t> items;
    for (std::uint32_t c : e.children)
        if (in_flow(*nodes_[c].style)) items.push_back(c);
    // Rounds up, so 5 items in 2 columns make 3 rows and no items make none. Items fill row by
    // row: item i sits in row i / cols and column i % cols.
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
        // Fractions share what the other columns and the gaps leave. In 420 with a 100 column, two
        // gaps of 10 and fractions 1 and 2, the room is 300 and splits into 100 and 200.
        const float room = std::max(*inner_w - fixed, 0.0f);
        for (std::size_t k = 0; k < cols; ++k)
            if (tracks[k].kind == GridTrack::Kind::Fr) widths[k] = room * tracks[k].value / fr_total;
    }
    std::vector<float> heights(rows, 0.0f);
    // Row heights come after the column widths, since an item's height can depend on how wide its
    // column is.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint32_t c = items[i];
        const Node& cs = *nodes_[c].style;
        const Insets m = resolve_insets(cs.margin, inner_w);
        const float cw = std::max(widths[i % cols] - m.left - m.right, 0.0f);
        // An item with auto width fills its cell less its margins; otherwise the absent width lets
        // layout() use the style's own.
        const Opt w = cs.width.is_auto() ? Opt{cw} : Opt{};
        heights[i / cols] = std::max(heights[i / cols], layout(c, w, Opt{}, parent, false).size.y + m.top + m.bottom);
    }
    // The row count is unsigned, so rows - 1 would wrap round to a huge number for an empty grid.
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
                // An item with auto height is stretched to its row, which is why the rows must be
                // final before any item is placed.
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
        // A child whose own layout was answered from memory still needs this shift, because flex
        // and grid have just set its position anew.
        if (in_flow(cs)) nodes_[c].box.position += glm::vec2{bo.left + pa.left, bo.top + pa.top};
    }
    const Insets border = bo, padding = pa;
    const std::size_t count = e.children.size();
    // Recovers the node's index from its address, so e has to be an element of nodes_ and not a
    // copy.
    const std::uint32_t self = static_cast<std::uint32_t>(&e - nodes_.data());
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t c = nodes_[self].children[k];
        const Node& cs = *nodes_[c].style;
        if (cs.display == Display::None) {
            // Emptied and noted as written, so that the writer takes its subtree out of the layout too.
            (void)layout(c, {}, {}, pad_box, true);
            continue;
        }
        if (cs.position_type != PositionType::Absolute) continue;
        const Insets m = resolve_insets(cs.margin, pad_box.x);
        const Opt l = length_of(cs.left, pad_box.x), r = length_of(cs.right, pad_box.x);
        const Opt t = length_of(cs.top, pad_box.y), b = length_of(cs.bottom, pad_box.y);
        Opt w = length_of(cs.width, pad_box.x), h = length_of(cs.height, pad_box.y);
        // Opposite offsets together fix an auto size: left 10 and right 20 in a padding box of 300
        // give 270, less the margins. With only one offset the size comes from the content.
        if (!w && l && r) w = std::max(pad_box.x - *l - *r - m.left - m.right, 0.0f);
        if (!h && t && b) h = std::max(pad_box.y - *t - *b - m.top - m.bottom, 0.0f);
        const Sized sz = layout(c, w, h, pad_box, true);
        // Without offsets the child sits at the content box's top-left corner, wherever its
        // siblings are. Left wins over right and top over bottom when both are set.
        glm::vec2 p{padding.left + m.left, padding.top + m.top};
        if (l) p.x = *l + m.left;
        else if (r) p.x = pad_box.x - *r - m.right - sz.size.x;
        if (t) p.y = *t + m.top;
        else if (b) p.y = pad_box.y - *b - m.bottom - sz.size.y;
        // Converts from the padding box, where the offsets are counted, to the border box that
        // positions are relative to.
        nodes_[c].box.position = p + glm::vec2{border.left, border.top};
    }
}

}  // namespace ui_toolkit
