#include "ui_toolkit/ui_layout.hpp"

#include <algorithm>
#include <unordered_map>

#include "engine/query.hpp"
#include "ui_toolkit/layout.hpp"
#include "ui_toolkit/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace ui_toolkit {
namespace {

using engine::Entity;
using engine::World;

using SeenLayouts = std::vector<std::pair<std::optional<float>, text::TextLayout>>;

// What each text was laid out as last time, so a relayout that leaves a text
// and its style alone (a new viewport, a moved sibling) does not shape it again.
struct TextMemo {
    std::vector<text::TextSpan> spans;
    text::LineHeight line_height;
    SeenLayouts seen;
};

bool same_spans(const std::vector<text::TextSpan>& a, const std::vector<text::TextSpan>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].text != b[i].text || !(a[i].style == b[i].style)) return false;
    return true;
}

struct LayoutState {
    glm::vec2 viewport{-1.0f};
    float scale = -1.0f;
    std::uint64_t fonts_generation = 0;
    std::uint64_t atlas_generation = 0;
    std::unordered_map<Entity, TextMemo> texts;
};

bool is_root(const World& w, Entity e) {
    const Entity p = w.parent(e);
    return p.is_none() || !w.has<Node>(p);
}

std::vector<Entity> roots_in_order(const World& w) {
    std::vector<Entity> roots;
    if (const auto* s = w.storage<Node>())
        for (Entity e : s->entities())
            if (is_root(w, e)) roots.push_back(e);
    std::stable_sort(roots.begin(), roots.end(), [&](Entity a, Entity b) {
        const auto* za = w.get<GlobalZIndex>(a);
        const auto* zb = w.get<GlobalZIndex>(b);
        return (za ? za->value : 0) < (zb ? zb->value : 0);
    });
    return roots;
}

template <typename T>
bool any_changed(World& w) {
    if (!w.storage<T>()) return false;
    return w.query<const T>().template changed<T>().count() > 0 || !w.removed<T>().empty();
}

// An affine map without rotation: screen = offset + scale * point.
struct Affine {
    glm::vec2 scale{1.0f};
    glm::vec2 offset{0.0f};
    glm::vec2 apply(glm::vec2 p) const { return offset + scale * p; }
};

struct Writer {
    World& w;
    const LayoutTree& tree;
    const std::unordered_map<std::uint64_t, std::uint32_t>& index;
    float scale;
    std::uint32_t stack = 0;

    static std::uint64_t key(Entity e) { return (std::uint64_t{e.index} << 32) | e.generation; }

    void visit(Entity e, glm::vec2 parent_origin, const Affine& parent_map, const std::optional<CalculatedClip>& clip) {
        const auto it = index.find(key(e));
        if (it == index.end()) return;
        const LayoutBox& b = tree.box(it->second);
        const glm::vec2 origin = parent_origin + b.position * scale;
        const glm::vec2 size = b.size * scale;
        const glm::vec2 centre = origin + size / 2.0f;
        Affine map = parent_map;
        if (const auto* t = w.get<UiTransform>(e); t && (t->scale != glm::vec2(1.0f) || t->translation != glm::vec2(0.0f))) {
            // Scale about the node's own centre, then move; layout is untouched.
            Affine local{t->scale, centre + t->translation * scale - t->scale * centre};
            map = Affine{parent_map.scale * local.scale, parent_map.apply(local.offset)};
        }
        ComputedNode* cn = w.get_mut<ComputedNode>(e);
        cn->size = size;
        cn->content_size = b.content_size * scale;
        cn->border = {b.border.left * scale, b.border.right * scale, b.border.top * scale, b.border.bottom * scale};
        cn->padding = {b.padding.left * scale, b.padding.right * scale, b.padding.top * scale, b.padding.bottom * scale};
        cn->inverse_scale_factor = 1.0f / scale;
        if (const auto* r = w.get<BorderRadius>(e)) {
            cn->border_radius = {r->top_left * scale, r->top_right * scale, r->bottom_right * scale, r->bottom_left * scale};
        }
        if (const auto* o = w.get<Outline>(e)) {
            cn->outline_width = o->width * scale;
            cn->outline_offset = o->offset * scale;
        }
        cn->stack_index = stack++;
        UiGlobalTransform* gt = w.get_mut<UiGlobalTransform>(e);
        gt->translation = map.apply(centre);
        gt->scale = map.scale;
        if (clip) {
            if (const CalculatedClip* c = w.get<CalculatedClip>(e); !c || c->min != clip->min || c->max != clip->max)
                w.insert(e, *clip);
        } else if (w.has<CalculatedClip>(e)) {
            w.remove<CalculatedClip>(e);
        }
        std::optional<CalculatedClip> child_clip = clip;
        if (w.get<Node>(e)->overflow == Overflow::Clip) {
            const glm::vec2 a = map.apply(origin + glm::vec2(cn->border.left, cn->border.top));
            const glm::vec2 z = map.apply(origin + size - glm::vec2(cn->border.right, cn->border.bottom));
            CalculatedClip own{glm::min(a, z), glm::max(a, z)};
            if (clip) {
                own.min = glm::max(own.min, clip->min);
                own.max = glm::max(glm::min(own.max, clip->max), own.min);
            }
            child_clip = own;
        }
        std::vector<Entity> kids(w.children(e).begin(), w.children(e).end());
        std::stable_sort(kids.begin(), kids.end(), [&](Entity a, Entity c) {
            const auto* za = w.get<ZIndex>(a);
            const auto* zc = w.get<ZIndex>(c);
            return (za ? za->value : 0) < (zc ? zc->value : 0);
        });
        for (Entity c : kids)
            if (w.has<Node>(c)) visit(c, origin, map, child_clip);
    }
};

}  // namespace

void propagate_visibility(World& w) {
    std::vector<std::pair<Entity, bool>> stack;
    for (Entity r : roots_in_order(w)) stack.push_back({r, true});
    while (!stack.empty()) {
        const auto [e, parent_visible] = stack.back();
        stack.pop_back();
        const auto* v = w.get<VisibilityC>(e);
        const Visibility mode = v ? v->value : Visibility::Inherited;
        const bool visible = mode == Visibility::Visible || (mode == Visibility::Inherited && parent_visible);
        const auto* iv = w.get<InheritedVisibility>(e);
        if (!iv) w.insert(e, InheritedVisibility{visible});
        else if (iv->visible != visible) w.get_mut<InheritedVisibility>(e)->visible = visible;
        for (Entity c : w.children(e))
            if (w.has<Node>(c)) stack.push_back({c, visible});
    }
}

void compute_ui_layout(World& w) {
    LayoutState& state = w.init_resource<LayoutState>();
    const float scale = w.has_resource<UiScale>() ? w.resource<UiScale>().factor : 1.0f;
    const glm::vec2 viewport = w.has_resource<UiViewport>() ? w.resource<UiViewport>().size : glm::vec2(1280.0f, 720.0f);
    const TextContext* text_ctx = w.get_resource<TextContext>();
    const std::uint64_t fonts_gen = text_ctx ? text_ctx->fonts->generation() : 0;
    const std::uint64_t atlas_gen = text_ctx ? text_ctx->atlas->generation() : 0;
    const bool dirty = state.viewport != viewport || state.scale != scale || state.fonts_generation != fonts_gen ||
                       state.atlas_generation != atlas_gen || any_changed<Node>(w) || any_changed<Text>(w) ||
                       any_changed<TextFont>(w) || any_changed<engine::ChildOf>(w) || any_changed<UiTransform>(w) ||
                       any_changed<LetterSpacing>(w) || any_changed<TextLineHeight>(w) || any_changed<ZIndex>(w) ||
                       any_changed<GlobalZIndex>(w) || any_changed<BorderRadius>(w) || any_changed<Outline>(w);
    if (!dirty) return;
    if (state.fonts_generation != fonts_gen) state.texts.clear();
    state.viewport = viewport;
    state.scale = scale;
    state.fonts_generation = fonts_gen;
    state.atlas_generation = atlas_gen;
    std::unordered_map<Entity, TextMemo> memo = std::move(state.texts);
    state.texts.clear();
    if (!w.storage<Node>()) return;

    std::vector<Entity> nodes(w.storage<Node>()->entities().begin(), w.storage<Node>()->entities().end());
    for (Entity e : nodes) {
        if (!w.has<ComputedNode>(e)) w.insert(e, ComputedNode{});
        if (!w.has<UiGlobalTransform>(e)) w.insert(e, UiGlobalTransform{});
    }

    LayoutTree tree;
    std::unordered_map<std::uint64_t, std::uint32_t> index;
    struct TextLeaf {
        Entity entity;
        std::vector<text::TextSpan> spans;
        text::LineHeight line_height;
        SeenLayouts seen;
    };
    std::vector<std::unique_ptr<TextLeaf>> leaves;
    for (Entity e : nodes) {
        MeasureFn measure;
        const Text* t = w.get<Text>(e);
        if (t && text_ctx) {
            auto leaf = std::make_unique<TextLeaf>();
            leaf->entity = e;
            text::SpanStyle st;
            if (const auto* f = w.get<TextFont>(e)) {
                st.font = f->font;
                st.size = f->size.pixels();
                st.weight = f->weight;
            }
            if (const auto* ls = w.get<LetterSpacing>(e)) st.letter_spacing = ls->px;
            if (const auto* lh = w.get<TextLineHeight>(e)) leaf->line_height = lh->value;
            leaf->spans.push_back({t->text, st});
            if (auto m = memo.find(e);
                m != memo.end() && same_spans(m->second.spans, leaf->spans) && m->second.line_height == leaf->line_height)
                leaf->seen = std::move(m->second.seen);
            TextLeaf* raw = leaf.get();
            measure = [raw, text_ctx](std::optional<float> width) {
                // An unwrapped layout that fits serves every wider question too.
                for (const auto& [wd, lay] : raw->seen)
                    if (wd == width || (!wd && width && lay.size.x <= *width)) return Measured{lay.size, lay.first_baseline};
                if (raw->seen.size() >= 8) raw->seen.erase(raw->seen.begin());  // widths that keep changing
                raw->seen.emplace_back(width, text::layout_text(*text_ctx->fonts, text_ctx->runs.get(), raw->spans,
                                                                raw->line_height, width));
                const text::TextLayout& lay = raw->seen.back().second;
                return Measured{lay.size, lay.first_baseline};
            };
            leaves.push_back(std::move(leaf));
        }
        index.emplace(Writer::key(e), tree.add(w.get<Node>(e), std::move(measure)));
    }
    for (Entity e : nodes)
        for (Entity c : w.children(e))
            if (w.has<Node>(c)) tree.add_child(index.at(Writer::key(e)), index.at(Writer::key(c)));

    const glm::vec2 logical = viewport / scale;
    const std::vector<Entity> roots = roots_in_order(w);
    for (Entity r : roots) tree.compute(index.at(Writer::key(r)), logical);

    Writer writer{w, tree, index, scale};
    for (Entity r : roots) writer.visit(r, {0.0f, 0.0f}, Affine{}, std::nullopt);

    // The text each leaf finally got, at its content width.
    for (const auto& leaf : leaves) {
        const LayoutBox& b = tree.box(index.at(Writer::key(leaf->entity)));
        const float content_w =
            b.size.x - b.border.left - b.border.right - b.padding.left - b.padding.right;
        const float avail = std::max(content_w, 0.0f) + 0.01f;
        text::TextLayout lay;
        bool reused = false;
        for (const auto& [wd, seen] : leaf->seen)
            if ((!wd && seen.size.x <= avail) || wd == avail) {
                lay = seen;
                reused = true;
                break;
            }
        if (!reused) {
            lay = text::layout_text(*text_ctx->fonts, text_ctx->runs.get(), leaf->spans, leaf->line_height, avail);
            leaf->seen.emplace_back(avail, lay);
        }
        const glm::vec2 size = lay.size;
        w.insert(leaf->entity, TextLayoutInfo{std::move(lay), size});
        LayoutState& st = w.resource_mut<LayoutState>();
        st.texts.emplace(leaf->entity, TextMemo{std::move(leaf->spans), leaf->line_height, std::move(leaf->seen)});
    }
}

}  // namespace ui_toolkit
