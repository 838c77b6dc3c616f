/*
 * Checks a laid-out UI tree against fixed layout rules and collects the violations in a
 * LayoutReport. audit_layout compares the anchors with their expected rectangles, looks for nodes
 * off the screen and for overlapping siblings, then hands the report to audit_text for size,
 * overflow, contrast and missing glyphs. Nodes and texts that node_screen_rect finds invisible are
 * left out of these checks, except for the anchors. The computed components are only read, so the
 * layout must have run before. first_layout_issue turns the report into a verdict, which
 * layout_report_json writes out as its pass field.
 */
#include "client/ui/audit.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "client/ui/text_utils.hpp"

namespace client::ui {

using engine::Entity;
using engine::World;
using ui_toolkit::Color;
using ui_toolkit::ComputedNode;
using ui_toolkit::UiGlobalTransform;

namespace {

// The result always holds a value: boxes that do not meet collapse to zero size instead of turning
// inside out. The x ranges 0..10 and 20..30 give min 20 and max 10, and min is then pulled down to
// 10. Callers rely on this when they dereference without a test.
std::optional<NodeRect> intersect(NodeRect a, const NodeRect& b) {
    a.min = glm::max(a.min, b.min);
    a.max = glm::min(a.max, b.max);
    a.min = glm::min(a.min, a.max);
    return a;
}

// The debug format adds the quotes and escapes line breaks, so a report entry stays on one line.
std::string quote(std::string_view s) { return fmt::format("{:?}", s); }

std::string rect_debug(const NodeRect& r) {
    return fmt::format("Rect {{ min: ({}, {}), max: ({}, {}) }}", r.min.x, r.min.y, r.max.x, r.max.y);
}

// JSON has no NaN or infinity, so these become null.
base::json::Value number(float v) { return std::isfinite(v) ? base::json::Value(double(v)) : base::json::Value(nullptr); }

base::json::Value four(float a, float b, float c, float d) {
    return base::json::Value(base::json::Array{number(a), number(b), number(c), number(d)});
}

// Decodes one sRGB channel to linear light: 0.5 becomes about 0.214. Zero and negative values pass
// through unchanged, so pow never gets a negative base.
float lin(float v) {
    if (v <= 0.0f) return v;
    if (v <= 0.04045f) return v / 12.92f;
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// The weights add up to 1, so white gives 1 and black 0. That makes (1 + 0.05) / (0 + 0.05) = 21
// the highest ratio for colours in range, which is where the searches below start.
float luminance(glm::vec3 c) { return 0.2126f * lin(c.r) + 0.7152f * lin(c.g) + 0.0722f * lin(c.b); }

}  // namespace

// Gives nothing for a node that is dead, not laid out, hidden, without area or clipped away. A
// missing visibility component counts as visible. The translation is the node's centre, hence the
// half sizes.
std::optional<NodeRect> node_screen_rect(const World& w, Entity e) {
    if (!w.is_alive(e)) return std::nullopt;
    const auto* cn = w.get<ComputedNode>(e);
    const auto* gt = w.get<UiGlobalTransform>(e);
    if (!cn || !gt) return std::nullopt;
    if (const auto* v = w.get<ui_toolkit::InheritedVisibility>(e); v && !v->visible) return std::nullopt;
    // Written as a negated comparison so that a NaN size is refused too.
    if (!(cn->size.x > 0.0f) || !(cn->size.y > 0.0f)) return std::nullopt;
    const glm::vec2 a = gt->translation - cn->size / 2.0f, b = gt->translation + cn->size / 2.0f;
    NodeRect r{glm::min(a, b), glm::max(a, b)};
    if (const auto* clip = w.get<ui_toolkit::CalculatedClip>(e)) r = *intersect(r, {clip->min, clip->max});
    // A sliver of half a pixel or less counts as invisible: a node from x = 100 clipped at 100.4
    // is dropped.
    if (r.max.x - r.min.x > 0.5f && r.max.y - r.min.y > 0.5f) return r;
    return std::nullopt;
}

std::string node_label(const World& w, Entity e) {
    if (const auto* id = w.get<UiId>(e)) return id->text;
    return fmt::format("{}", e);
}

// The backgrounds must come outermost first, since each is blended over the result of those before
// it. What lies beneath them is unknown, so black and white are both tried and the lower ratio
// counts. Opaque white text without any background scores 21 on black but 1 on white, so the
// answer is 1; an opaque layer makes the two cases equal.
float contrast_ratio(Color text, std::span<const Color> backgrounds) {
    const Color t = text.to_srgb();
    float worst = 21.0f;
    for (const glm::vec3 backdrop : {glm::vec3(0.0f), glm::vec3(1.0f)}) {
        glm::vec3 bg = backdrop;
        for (const Color& c : backgrounds) {
            const Color s = c.to_srgb();
            bg = bg * (1.0f - s.a) + glm::vec3(s.r, s.g, s.b) * s.a;
        }
        // The text's own alpha counts as well: faint text is blended into its background before it
        // is measured.
        const glm::vec3 tv = glm::vec3(t.r, t.g, t.b) * t.a + bg * (1.0f - t.a);
        const float lt = luminance(tv), lb = luminance(bg);
        worst = std::min(worst, (std::max(lt, lb) + 0.05f) / (std::min(lt, lb) + 0.05f));
    }
    return worst;
}

// Tries each combination of one colour per layer, so the work is the product of the layer sizes:
// 3, 2 and 1 colours make 6 calls. Without layers the text is rated on the bare backdrops. A layer
// must not be empty, because the walk would then never reach the end and the result would stay at
// 21.
float worst_contrast(Color text, const std::vector<std::vector<Color>>& layers) {
    std::vector<Color> chosen(layers.size());
    float worst = 21.0f;
    // A lambda cannot name itself, so it gets itself as the first argument to recurse.
    const auto walk = [&](auto& self, std::size_t i) -> void {
        if (i == layers.size()) {
            worst = std::min(worst, contrast_ratio(text, chosen));
            return;
        }
        for (const Color& c : layers[i]) {
            chosen[i] = c;
            self(self, i + 1);
        }
    };
    walk(walk, 0);
    return worst;
}

void audit_text(World& w, LayoutReport& report) {
    const ui_toolkit::TextContext* ctx = w.get_resource<ui_toolkit::TextContext>();
    for (const TextRecord& rec : list_text_nodes(w)) {
        const Entity e = rec.entity;
        if (!node_screen_rect(w, e)) continue;
        const std::string head = node_label(w, e) + " " + quote(rec.text);
        std::optional<std::string> overflow;
        const auto* cn = w.get<ComputedNode>(e);
        const auto* info = w.get<ui_toolkit::TextLayoutInfo>(e);
        if (cn && info) {
            // The node's sizes are scaled by the inverse factor to match the units of the text
            // layout. A node 200 wide with borders of 2 and paddings of 8 on both sides, at a
            // factor of 0.5, has (200 - 20) * 0.5 = 90 for its text.
            const glm::vec2 content =
                (cn->size - glm::vec2(cn->border.left + cn->border.right, cn->border.top + cn->border.bottom) -
                 glm::vec2(cn->padding.left + cn->padding.right, cn->padding.top + cn->padding.bottom) - cn->scrollbar_size) *
                cn->inverse_scale_factor;
            if (info->size.x > content.x + 1.0f || info->size.y > content.y + 1.0f)
                overflow = fmt::format("[{}, {}] > [{}, {}]", info->size.x, info->size.y, content.x, content.y);
        }
        const Entity parent = w.parent(e);
        // Only reached when the text fits its own node, so a text gives at most one overflow
        // entry. Both rectangles here are in the same unscaled units and need no factor.
        if (!overflow && cn && !parent.is_none()) {
            const auto* pc = w.get<ComputedNode>(parent);
            const auto* pg = w.get<UiGlobalTransform>(parent);
            const auto* gt = w.get<UiGlobalTransform>(e);
            if (pc && pg && gt) {
                const glm::vec2 a = gt->translation - cn->size / 2.0f, b = gt->translation + cn->size / 2.0f;
                const NodeRect node{glm::min(a, b), glm::max(a, b)};
                const NodeRect box{pg->translation - pc->size / 2.0f + glm::vec2(pc->border.left + pc->padding.left,
                                                                                  pc->border.top + pc->padding.top),
                                   pg->translation + pc->size / 2.0f -
                                       glm::vec2(pc->border.right + pc->padding.right, pc->border.bottom + pc->padding.bottom) -
                                       pc->scrollbar_size};
                // The largest overshoot of the four sides; it is negative when the node lies well
                // inside. A node spanning 10..120 in a box spanning 0..100 is over by 20 on the
                // right.
                const float over = std::max({box.min.x - node.min.x, node.max.x - box.max.x, box.min.y - node.min.y,
                                             node.max.y - box.max.y});
                if (over > 1.0f) overflow = rect_debug(node) + " beyond parent " + rect_debug(box);
            }
        }
        if (overflow) report.overflow.push_back(head + " " + *overflow);
        // A size in another unit cannot be held against the pixel limits, so such a text is
        // reported and skips the contrast and glyph checks too.
        if (rec.font.size.unit != ui_toolkit::FontSize::Unit::Px) {
            report.small.push_back(head + " (not px)");
            continue;
        }
        const float px = rec.font.size.value;
        if (px < 13.0f) report.small.push_back(head);
        // Each painted layer under the text, outermost first: a fill is one colour, a gradient
        // any of its stops (the text may lie over any of them, so the worst one counts).
        std::vector<std::vector<Color>> layers;
        // The walk goes from the text itself up to the root. On each node the gradient is pushed
        // before the plain colour because the list is reversed afterwards, which puts the colour
        // underneath.
        for (Entity a = e; !a.is_none(); a = w.parent(a)) {
            if (const auto* g = w.get<ui_toolkit::BackgroundGradient>(a)) {
                std::vector<Color> stops;
                for (const auto& l : g->gradients)
                    for (const auto& s : l.stops) stops.push_back(s.color);
                for (const auto& r : g->radials)
                    for (const auto& s : r.stops) stops.push_back(s.color);
                // A gradient without stops must not become a layer, as worst_contrast would then
                // find no combination to rate.
                if (!stops.empty()) layers.push_back(std::move(stops));
            }
            if (const auto* bg = w.get<ui_toolkit::BackgroundColor>(a)) layers.push_back({bg->color});
        }
        std::reverse(layers.begin(), layers.end());
        const float ratio = worst_contrast(rec.color, layers);
        // Large text gets by with less contrast, as in the WCAG rules: 24 px needs 3.0, 23 px
        // still 4.5.
        const float threshold = px < 24.0f ? 4.5f : 3.0f;
        if (ratio < threshold && !w.has<OverWorld>(e)) report.contrast.push_back(fmt::format("{} {:.2f}", head, ratio));
        if (rec.font.font.kind == ui_toolkit::text::FontSelector::Kind::Face && ctx) {
            const std::string family(ctx->fonts->face_family_name(rec.font.font.face));
            report.tofu += count_missing_glyphs(*ctx->fonts, ctx->runs.get(), family, rec.font.weight, rec.text);
        }
    }
}

// The width and height must be in the same unscaled pixels as the computed nodes, because the
// screen check compares them directly.
LayoutReport audit_layout(World& w, std::span<const AnchorSpec> anchors, float width, float height) {
    LayoutReport report;
    for (const AnchorSpec& spec : anchors) {
        std::vector<Entity> found;
        if (const auto* s = w.storage<UiId>())
            for (Entity e : s->entities())
                if (w.get<UiId>(e)->text == spec.id && w.has<ComputedNode>(e) && w.has<UiGlobalTransform>(e))
                    found.push_back(e);
        base::json::Value rect(nullptr);
        float scale = 1.0f;
        bool ok = false;
        const std::size_t count = found.size();
        glm::vec4 r{0.0f};
        // An id has to belong to exactly one laid-out node. With none or several the anchor fails,
        // its rect is null and the expected values are reported unscaled.
        if (count == 1) {
            const auto* cn = w.get<ComputedNode>(found[0]);
            const auto* gt = w.get<UiGlobalTransform>(found[0]);
            r = {gt->translation.x - cn->size.x / 2.0f, gt->translation.y - cn->size.y / 2.0f, cn->size.x, cn->size.y};
            rect = four(r.x, r.y, r.z, r.w);
            // The spec is in logical units and the node is not: an inverse factor of 0.5 gives a
            // scale of 2, so an expected x of 100 becomes 200.
            scale = 1.0f / cn->inverse_scale_factor;
        }
        const glm::vec4 expected = glm::vec4(spec.x, spec.y, spec.w, spec.h) * scale;
        if (count == 1) {
            ok = true;
            // Each of x, y, width and height may be off by 4 pixels. A NaN fails the comparison
            // and so the anchor.
            for (int i = 0; i < 4; ++i) ok = ok && std::abs(r[i] - expected[i]) <= 4.0f;
        }
        report.anchors.push_back(base::json::Value(base::json::Object{
            {"count", base::json::Value(std::uint64_t{count})},
            {"expected", four(expected.x, expected.y, expected.z, expected.w)},
            {"id", base::json::Value(spec.id)},
            {"ok", base::json::Value(ok)},
            {"rect", std::move(rect)},
        }));
    }
    std::vector<Entity> nodes;
    if (const auto* s = w.storage<ComputedNode>()) nodes.assign(s->entities().begin(), s->entities().end());
    report.nodes = nodes.size();
    for (Entity e : nodes)
        if (const auto r = node_screen_rect(w, e))
            if (r->min.x < -0.5f || r->min.y < -0.5f || r->max.x > width + 0.5f || r->max.y > height + 0.5f)
                report.outside.push_back(node_label(w, e));

    // Overlap is looked for among siblings only, since a child normally lies on its parent. The
    // first group holds the roots, including nodes whose parent is not a laid-out node.
    std::vector<std::vector<Entity>> groups(1);
    for (Entity e : nodes) {
        const Entity p = w.parent(e);
        if (p.is_none() || !w.has<ComputedNode>(p)) groups[0].push_back(e);
    }
    for (Entity e : nodes)
        if (!w.children(e).empty()) {
            std::vector<Entity> g;
            for (Entity c : w.children(e))
                if (w.has<ComputedNode>(c)) g.push_back(c);
            groups.push_back(std::move(g));
        }
    for (const auto& group : groups) {
        std::vector<std::pair<Entity, NodeRect>> painted;
        for (Entity e : group) {
            if (w.has<LayoutOverlay>(e)) continue;
            const auto* bg = w.get<ui_toolkit::BackgroundColor>(e);
            // Only nodes with a visible plain background take part; a node painted by a gradient
            // alone is not compared.
            if (!bg || !(bg->color.a > 0.0f)) continue;
            if (const auto r = node_screen_rect(w, e)) painted.push_back({e, *r});
        }
        for (std::size_t i = 0; i < painted.size(); ++i)
            for (std::size_t j = i + 1; j < painted.size(); ++j) {
                // Neighbours that merely touch give a width or height of zero, and up to half a
                // pixel is tolerated for rounding.
                const NodeRect x = *intersect(painted[i].second, painted[j].second);
                if (x.max.x - x.min.x > 0.5f && x.max.y - x.min.y > 0.5f)
                    report.overlap.push_back(node_label(w, painted[i].first) + " \u00D7 " + node_label(w, painted[j].first));
            }
    }
    audit_text(w, report);
    return report;
}

// The order here decides which problem is named when there are several, with anchors first and
// glyphs last. No value means the layout passes, so a new kind of finding has to be added here to
// make a report fail.
std::optional<std::string> first_layout_issue(const LayoutReport& report) {
    for (const base::json::Value& a : report.anchors) {
        // The flag starts as false, so an anchor entry without a readable ok counts as failed.
        bool ok = false;
        std::string id;
        if (const auto* obj = a.as_object())
            for (const auto& [k, v] : *obj) {
                if (k == "ok") ok = v.as_bool().value_or(false);
                if (k == "id" && v.as_string()) id = *v.as_string();
            }
        if (!ok) return "anchor " + id;
    }
    for (const auto* list : {&report.overflow, &report.overlap, &report.outside, &report.contrast, &report.small})
        if (!list->empty()) return list->front();
    if (report.tofu > 0) return fmt::format("{} missing glyphs", report.tofu);
    return std::nullopt;
}

base::json::Value layout_report_json(const LayoutReport& report) {
    auto strings = [](const std::vector<std::string>& v) {
        base::json::Array a;
        for (const std::string& s : v) a.emplace_back(s);
        return base::json::Value(std::move(a));
    };
    // The report is const, so the anchors are copied into the result.
    return base::json::Value(base::json::Object{
        {"anchors", base::json::Value(base::json::Array(report.anchors))},
        {"contrast", strings(report.contrast)},
        {"nodes", base::json::Value(report.nodes)},
        {"outside", strings(report.outside)},
        {"overflow", strings(report.overflow)},
        {"overlap", strings(report.overlap)},
        {"pass", base::json::Value(!first_layout_issue(report).has_value())},
        {"small", strings(report.small)},
        {"tofu", base::json::Value(report.tofu)},
    });
}

// An entity that has the id but is not laid out is passed over and the search goes on. Among
// duplicates the first in storage order wins, whereas audit_layout fails an anchor for them.
std::optional<NodeRecord> find_node_by_id(const World& w, std::string_view id) {
    const auto* s = w.storage<UiId>();
    if (!s) return std::nullopt;
    for (Entity e : s->entities()) {
        const UiId* u = w.get<UiId>(e);
        if (u->text != id) continue;
        const auto* cn = w.get<ComputedNode>(e);
        const auto* gt = w.get<UiGlobalTransform>(e);
        if (cn && gt) return NodeRecord{*u, *cn, *gt};
    }
    return std::nullopt;
}

// A text lacking its colour or font is left out, so audit_text does not see it. Hidden texts are
// listed; the caller has to filter them.
std::vector<TextRecord> list_text_nodes(const World& w) {
    std::vector<TextRecord> out;
    const auto* s = w.storage<ui_toolkit::Text>();
    if (!s) return out;
    for (Entity e : s->entities()) {
        const auto* c = w.get<ui_toolkit::TextColor>(e);
        const auto* f = w.get<ui_toolkit::TextFont>(e);
        if (c && f) out.push_back({e, w.get<ui_toolkit::Text>(e)->text, c->color, *f});
    }
    return out;
}

}  // namespace client::ui
