#include "ui_toolkit/ui_layout.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "engine/query.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/layout.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace ui_toolkit {
namespace {

using engine::Entity;
using engine::World;

using SeenLayouts = std::vector<std::pair<std::optional<float>, text::TextLayout>>;

bool same_spans(const std::vector<text::TextSpan>& a, const std::vector<text::TextSpan>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].text != b[i].text || !(a[i].style == b[i].style)) return false;
    return true;
}

// The text context the measures use this run; it lives beside the tree, so
// the measures kept in the tree find it from one run to the next.
struct MeasureEnv {
    const TextContext* text = nullptr;
};

// A text node: what it is laid out from, the layouts it was measured as (so
// a relayout that leaves the text and its style alone does not shape it
// again) and the faces they were made with (so a font change that leaves
// those faces alone keeps them), and the content width its TextLayoutInfo
// was made for.
struct TextLeaf {
    std::vector<text::TextSpan> spans;
    text::LineHeight line_height;
    // An editable text keeps to one line whatever its box: it scrolls within a box narrower
    // than itself instead of wrapping.
    bool one_line = false;
    SeenLayouts seen;
    text::ResolvedFaces faces;
    float placed_width = -1.0f;  // below 0: no TextLayoutInfo yet
};

// The layouts of texts a node showed before: a value that comes back ("120 ms", "4 m") takes
// its layouts from here instead of being shaped again. Bounded; the oldest go first.
class RetiredTexts {
public:
    static constexpr std::size_t LIMIT = 1024;
    static std::string key(const std::vector<text::TextSpan>& spans, const text::LineHeight& lh) {
        std::string k;
        const auto put = [&k](const auto& v) { k.append(reinterpret_cast<const char*>(&v), sizeof v); };
        put(lh.kind);
        put(lh.value);
        for (const text::TextSpan& sp : spans) {
            put(sp.text.size());
            k += sp.text;
            put(sp.style.font.kind);
            put(sp.style.font.face.index);
            put(sp.style.font.generic);
            put(sp.style.font.family.size());
            k += sp.style.font.family;
            put(sp.style.size);
            put(sp.style.weight);
            put(sp.style.letter_spacing);
            put(sp.style.break_words);
        }
        return k;
    }
    struct Kept {
        SeenLayouts seen;
        text::ResolvedFaces faces;
    };
    void keep(std::string k, SeenLayouts seen, text::ResolvedFaces faces) {
        if (seen.empty()) return;
        if (const auto it = by_key_.find(k); it != by_key_.end()) {
            it->second = {std::move(seen), std::move(faces)};
            return;
        }
        while (by_key_.size() >= LIMIT && !order_.empty()) {
            by_key_.erase(order_.front());
            order_.pop_front();
        }
        order_.push_back(k);
        by_key_.emplace(std::move(k), Kept{std::move(seen), std::move(faces)});
    }
    Kept take(const std::string& k) const {
        const auto it = by_key_.find(k);
        return it == by_key_.end() ? Kept{} : it->second;
    }
    void clear() {
        by_key_.clear();
        order_.clear();
    }

private:
    std::unordered_map<std::string, Kept> by_key_;
    std::deque<std::string> order_;
};

// An affine map without rotation: screen = offset + scale * point.
struct Affine {
    glm::vec2 scale{1.0f};
    glm::vec2 offset{0.0f};
    glm::vec2 apply(glm::vec2 p) const { return offset + scale * p; }
    friend bool operator==(const Affine&, const Affine&) = default;
};

// What the writer was given for a node the last time it wrote the node's subtree: given the
// same again, with no box of the subtree laid out anew and nothing it reads changed, the
// subtree's results stand and the walk steps over it.
struct Written {
    bool valid = false;
    glm::vec2 origin{0.0f};
    Affine map;
    bool clipped = false;
    glm::vec2 clip_min{0.0f}, clip_max{0.0f};
    std::uint32_t stack = 0, count = 0;
    bool in_layout = true;
    bool same(glm::vec2 o, const Affine& m, const std::optional<CalculatedClip>& c, std::uint32_t at, bool laid) const {
        return valid && stack == at && origin == o && map == m && clipped == c.has_value() &&
               (!c || (clip_min == c->min && clip_max == c->max)) && in_layout == laid;
    }
};

struct LayoutState {
    glm::vec2 viewport{-1.0f};
    float scale = -1.0f;
    std::uint64_t fonts_generation = 0;
    std::uint64_t atlas_generation = 0;
    const TextContext* text = nullptr;
    // The tree as last laid out, kept while the hierarchy stays: a changed
    // style or text marks its node, and only marked subtrees are laid out again.
    bool built = false;
    LayoutTree tree;
    std::vector<Entity> nodes;  // by tree index
    std::unordered_map<std::uint64_t, std::uint32_t> index;
    std::unordered_map<Entity, std::unique_ptr<TextLeaf>> leaves;
    std::vector<Written> written;     // by tree index
    std::vector<std::uint8_t> held;   // by tree index, this run
    RetiredTexts retired;
    std::unique_ptr<MeasureEnv> env = std::make_unique<MeasureEnv>();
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

struct Writer {
    World& w;
    const LayoutTree& tree;
    const std::unordered_map<std::uint64_t, std::uint32_t>& index;
    float scale;
    std::vector<Written>& written;          // by tree index
    const std::vector<std::uint8_t>& held;  // by tree index: its subtree has a node whose drawn look changed
    std::uint64_t since;                    // the tree's serial before this run's computes
    std::uint32_t stack = 0;

    static std::uint64_t key(Entity e) { return (std::uint64_t{e.index} << 32) | e.generation; }

    // `laid` is false under an ancestor with display none.
    void visit(Entity e, glm::vec2 parent_origin, const Affine& parent_map, const std::optional<CalculatedClip>& clip,
               bool laid) {
        const auto it = index.find(key(e));
        if (it == index.end()) return;
        const std::uint32_t at = it->second;
        const LayoutBox& b = tree.box(at);
        const glm::vec2 origin = parent_origin + b.position * scale;
        Written& seen = written[at];
        if (!held[at] && !tree.changed_since(at, since) && seen.same(origin, parent_map, clip, stack, laid)) {
            stack += seen.count;
            return;
        }
        const std::uint32_t first = stack;
        write(e, b, origin, parent_map, clip, laid);
        seen = {true, origin, parent_map, clip.has_value(), clip ? clip->min : glm::vec2(0.0f),
                clip ? clip->max : glm::vec2(0.0f), first, stack - first, laid};
    }

    // How far the in-flow children reach past the node's padding box, logical pixels.
    glm::vec2 scroll_reach(Entity e, const LayoutBox& b) const {
        glm::vec2 end{0.0f};
        for (Entity c : w.children(e)) {
            const Node* cs = w.get<Node>(c);
            const auto it = index.find(key(c));
            if (!cs || it == index.end() || cs->display == Display::None || cs->position_type != PositionType::Relative)
                continue;
            const LayoutBox& cb = tree.box(it->second);
            end = glm::max(end, cb.position + cb.size);
        }
        end += glm::vec2(b.padding.right + b.border.right, b.padding.bottom + b.border.bottom);
        return glm::max(end - b.size, glm::vec2(0.0f));
    }

    void write(Entity e, const LayoutBox& b, glm::vec2 origin, const Affine& parent_map,
               const std::optional<CalculatedClip>& clip, bool laid) {
        const glm::vec2 size = b.size * scale;
        const glm::vec2 centre = origin + size / 2.0f;
        Affine map = parent_map;
        if (const auto* t = w.get<UiTransform>(e); t && (t->scale != glm::vec2(1.0f) || t->translation != glm::vec2(0.0f))) {
            // Scale about the node's own centre, then move; layout is untouched.
            Affine local{t->scale, centre + t->translation * scale - t->scale * centre};
            map = Affine{parent_map.scale * local.scale, parent_map.apply(local.offset)};
        }
        // Written only where they changed: nodes a relayout left alone keep their change ticks.
        ComputedNode next = *w.get<ComputedNode>(e);
        ComputedNode* cn = &next;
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
        // The layout keeps the boxes of a subtree taken out of it as they were (or empty).
        cn->in_layout = laid && w.get<Node>(e)->display != Display::None;
        if (!(next == *w.get<ComputedNode>(e))) *w.get_mut<ComputedNode>(e) = next;
        const auto* own = w.get<UiTransform>(e);
        const UiGlobalTransform gt{map.apply(centre), map.scale, own ? own->rotation : 0.0f};
        if (!(gt == *w.get<UiGlobalTransform>(e))) *w.get_mut<UiGlobalTransform>(e) = gt;
        if (clip) {
            if (const CalculatedClip* c = w.get<CalculatedClip>(e); !c || c->min != clip->min || c->max != clip->max)
                w.insert(e, *clip);
        } else if (w.has<CalculatedClip>(e)) {
            w.remove<CalculatedClip>(e);
        }
        // A scrolling node moves its children by its offset, held to how far they overflow it.
        glm::vec2 child_origin = origin;
        if (const auto* sp = w.get<ScrollPosition>(e)) {
            const glm::vec2 reach = scroll_reach(e, b);
            if (reach != next.scroll_max) w.get_mut<ComputedNode>(e)->scroll_max = next.scroll_max = reach;
            child_origin -= glm::clamp(sp->offset, glm::vec2(0.0f), reach) * scale;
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
        // An editable text scrolls inside its field: it is cut to the field's content box, so what
        // is scrolled out of view is not drawn over the padding or picked there. A text given less
        // room than it takes (beside the field's other parts) is cut to its own box instead.
        const auto clip_for = [&](Entity c) -> std::optional<CalculatedClip> {
            if (!w.has<EditableText>(c)) return child_clip;
            const glm::vec2 inset_lo(cn->border.left + cn->padding.left, cn->border.top + cn->padding.top);
            const glm::vec2 inset_hi(cn->border.right + cn->padding.right, cn->border.bottom + cn->padding.bottom);
            glm::vec2 lo = origin + inset_lo, hi = origin + glm::max(size - inset_hi, inset_lo);
            if (const auto it = index.find(key(c)); it != index.end()) {
                const LayoutBox& cb = tree.box(it->second);
                const float inner = cb.size.x - cb.border.left - cb.border.right - cb.padding.left - cb.padding.right;
                if (text_cut(inner, cb.content_size.x)) {
                    lo.x = child_origin.x + (cb.position.x + cb.border.left + cb.padding.left) * scale;
                    hi.x = lo.x + std::max(inner, 0.0f) * scale;
                }
            }
            const glm::vec2 a = map.apply(lo), z = map.apply(hi);
            CalculatedClip field{glm::min(a, z), glm::max(a, z)};
            if (child_clip) {
                field.min = glm::max(field.min, child_clip->min);
                field.max = glm::max(glm::min(field.max, child_clip->max), field.min);
            }
            return field;
        };
        // Children keep their order unless one of them asks for a stacking level (most never do,
        // and the copy and sort for every node of every frame were a good part of the visit).
        const auto children = w.children(e);
        const bool levelled = std::any_of(children.begin(), children.end(), [&](Entity c) { return w.has<ZIndex>(c); });
        if (!levelled) {
            for (std::size_t i = 0; i < children.size(); ++i)
                if (w.has<Node>(children[i])) visit(children[i], child_origin, map, clip_for(children[i]), next.in_layout);
            return;
        }
        std::vector<Entity> kids(children.begin(), children.end());
        std::stable_sort(kids.begin(), kids.end(), [&](Entity a, Entity c) {
            const auto* za = w.get<ZIndex>(a);
            const auto* zc = w.get<ZIndex>(c);
            return (za ? za->value : 0) < (zc ? zc->value : 0);
        });
        for (Entity c : kids)
            if (w.has<Node>(c)) visit(c, child_origin, map, clip_for(c), next.in_layout);
    }
};

}  // namespace

void propagate_visibility(World& w) {
    // What the walk reads: the visibility modes and the hierarchy of nodes.
    if (!any_changed<VisibilityC>(w) && !any_changed<engine::ChildOf>(w) && !any_changed<InheritedVisibility>(w) &&
        !any_changed<Node>(w))
        return;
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

namespace {

// The spans and line height of a text node as its components give them.
void read_text(const World& w, Entity e, TextLeaf& leaf) {
    text::SpanStyle st;
    if (const auto* f = w.get<TextFont>(e)) {
        st.font = f->font;
        st.size = f->size.pixels();
        st.weight = f->weight;
    }
    if (const auto* ls = w.get<LetterSpacing>(e)) st.letter_spacing = ls->px;
    st.break_words = w.has<BreakLongWords>(e);
    leaf.one_line = w.has<EditableText>(e);
    leaf.line_height = {};
    if (const auto* lh = w.get<TextLineHeight>(e)) leaf.line_height = lh->value;
    leaf.spans.clear();
    leaf.spans.push_back({w.get<Text>(e)->text, st});
}

MeasureFn text_measure(TextLeaf* leaf, const MeasureEnv* env) {
    return [leaf, env](std::optional<float> width) {
        if (leaf->one_line) width.reset();
        // An unwrapped layout that fits serves every wider question too.
        for (const auto& [wd, lay] : leaf->seen)
            if (wd == width || (!wd && width && lay.size.x <= *width)) return Measured{lay.size, lay.first_baseline};
        if (leaf->seen.size() >= 8) leaf->seen.erase(leaf->seen.begin());  // widths that keep changing
        leaf->seen.emplace_back(width, text::layout_text(*env->text->fonts, env->text->runs.get(), leaf->spans,
                                                         leaf->line_height, width, &leaf->faces));
        const text::TextLayout& lay = leaf->seen.back().second;
        return Measured{lay.size, lay.first_baseline};
    };
}

// The tree from scratch, keeping what each unchanged text was measured as.
void rebuild(World& w, LayoutState& st) {
    st.nodes.assign(w.storage<Node>()->entities().begin(), w.storage<Node>()->entities().end());
    for (Entity e : st.nodes) {
        if (!w.has<ComputedNode>(e)) w.insert(e, ComputedNode{});
        if (!w.has<UiGlobalTransform>(e)) w.insert(e, UiGlobalTransform{});
    }
    st.tree = LayoutTree{};
    st.tree.reserve(st.nodes.size());
    st.index.clear();
    std::unordered_map<Entity, std::unique_ptr<TextLeaf>> leaves;
    for (Entity e : st.nodes) {
        MeasureFn measure;
        if (w.has<Text>(e) && st.text != nullptr) {
            auto leaf = std::make_unique<TextLeaf>();
            read_text(w, e, *leaf);
            if (auto old = st.leaves.find(e); old != st.leaves.end() && same_spans(old->second->spans, leaf->spans) &&
                                              old->second->line_height == leaf->line_height) {
                leaf->seen = std::move(old->second->seen);
                leaf->faces = std::move(old->second->faces);
            }
            measure = text_measure(leaf.get(), st.env.get());
            leaves.emplace(e, std::move(leaf));
        }
        st.index.emplace(Writer::key(e), st.tree.add(w.get<Node>(e), std::move(measure)));
    }
    for (Entity e : st.nodes)
        for (Entity c : w.children(e))
            if (w.has<Node>(c)) st.tree.add_child(st.index.at(Writer::key(e)), st.index.at(Writer::key(c)));
    st.leaves = std::move(leaves);
    st.written.assign(st.nodes.size(), Written{});
    st.built = true;
}

template <typename T>
void collect_changed(World& w, std::vector<Entity>& out) {
    if (!w.storage<T>()) return;
    w.query<const T>().template changed<T>().each([&](Entity e, const T&) { out.push_back(e); });
    for (Entity e : w.removed<T>()) out.push_back(e);
}

}  // namespace

namespace {

// A layout with the same nodes: their styles found again, the touched texts read again (their
// seen layouts kept under the old text), the touched nodes marked dirty. Returns the texts
// whose layout is made again.
std::unordered_set<Entity> refresh_touched(World& w, LayoutState& st, const std::vector<Entity>& touched,
                                           bool atlas_changed) {
    std::unordered_set<Entity> retext;
    // Component storage may have moved: the same styles, found again.
    for (std::uint32_t i = 0; i < st.nodes.size(); ++i) st.tree.set_style(i, w.get<Node>(st.nodes[i]));
    for (Entity e : touched) {
        const auto it = st.index.find(Writer::key(e));
        if (it == st.index.end()) continue;
        if (auto leaf = st.leaves.find(e); leaf != st.leaves.end()) {
            TextLeaf& l = *leaf->second;
            std::vector<text::TextSpan> before = std::move(l.spans);
            const text::LineHeight line_height = l.line_height;
            read_text(w, e, l);
            if (!same_spans(before, l.spans) || !(line_height == l.line_height)) {
                st.retired.keep(RetiredTexts::key(before, line_height), std::move(l.seen), std::move(l.faces));
                RetiredTexts::Kept back = st.retired.take(RetiredTexts::key(l.spans, l.line_height));
                l.seen = std::move(back.seen);
                l.faces = std::move(back.faces);
            }
            retext.insert(e);
        }
        st.tree.mark_dirty(it->second);
    }
    if (atlas_changed)
        for (const auto& [e, _] : st.leaves) retext.insert(e);
    return retext;
}

void write_boxes(World& w, LayoutState& st, const std::vector<Entity>& roots, const std::vector<Entity>& restyled,
                 float scale, std::uint64_t since) {
    // The writer steps over subtrees it wrote before unless they hold a restyled node.
    st.held.assign(st.nodes.size(), 0);
    for (Entity e : restyled) {
        const auto it = st.index.find(Writer::key(e));
        if (it == st.index.end()) continue;
        for (std::uint32_t n = it->second; n != LayoutTree::NONE && !st.held[n]; n = st.tree.parent(n)) st.held[n] = 1;
    }
    Writer writer{w, st.tree, st.index, scale, st.written, st.held, since};
    for (Entity r : roots) writer.visit(r, {0.0f, 0.0f}, Affine{}, std::nullopt, true);
}

void place_texts(World& w, LayoutState& st, const TextContext* text_ctx, const std::unordered_set<Entity>& retext) {
    // The text each leaf finally got, at its content width: again only where the text or that width changed.
    for (auto& [e, leaf] : st.leaves) {
        const LayoutBox& b = st.tree.box(st.index.at(Writer::key(e)));
        const float content_w = b.size.x - b.border.left - b.border.right - b.padding.left - b.padding.right;
        const float avail = std::max(content_w, 0.0f) + 0.01f;
        if (leaf->placed_width == avail && !retext.contains(e)) continue;
        const std::optional<float> width = leaf->one_line ? std::nullopt : std::optional<float>{avail};
        text::TextLayout lay;
        bool reused = false;
        for (const auto& [wd, seen] : leaf->seen)
            if ((!wd && (!width || seen.size.x <= avail)) || wd == width) {
                lay = seen;
                reused = true;
                break;
            }
        if (!reused) {
            lay = text::layout_text(*text_ctx->fonts, text_ctx->runs.get(), leaf->spans, leaf->line_height, width,
                                    &leaf->faces);
            leaf->seen.emplace_back(width, lay);
        }
        const glm::vec2 size = lay.size;
        w.insert(e, TextLayoutInfo{std::move(lay), size});
        leaf->placed_width = avail;
    }
}

// After a change of the font collection: the texts whose faces now resolve differently lose
// their layouts and are returned; the others keep theirs, being the very same layouts.
std::vector<Entity> drop_refaced(LayoutState& st, const text::FontCollection& fonts) {
    std::vector<Entity> refaced;
    for (auto& [e, leaf] : st.leaves) {
        if (leaf->seen.empty()) continue;
        text::ResolvedFaces now = text::resolve_faces(fonts, leaf->spans);
        if (now == leaf->faces) continue;
        leaf->seen.clear();
        leaf->faces = std::move(now);
        refaced.push_back(e);
    }
    // Earlier texts were shaped with the old faces; they come back shaped anew.
    st.retired.clear();
    return refaced;
}

}  // namespace

void compute_ui_layout(World& w) {
    LayoutState& st = w.init_resource<LayoutState>();
    const float scale = w.has_resource<UiScale>() ? w.resource<UiScale>().factor : 1.0f;
    const glm::vec2 viewport = w.has_resource<UiViewport>() ? w.resource<UiViewport>().size : glm::vec2(1280.0f, 720.0f);
    const TextContext* text_ctx = w.get_resource<TextContext>();
    const std::uint64_t fonts_gen = text_ctx ? text_ctx->fonts->generation() : 0;
    const std::uint64_t atlas_gen = text_ctx ? text_ctx->atlas->generation() : 0;
    if (!w.storage<Node>()) return;

    // New fonts measure anew the texts whose faces they change (another text context, every
    // text); a new hierarchy or set of nodes builds the tree anew.
    const bool new_context = st.text != text_ctx;
    const bool fonts_changed = st.fonts_generation != fonts_gen;
    const bool structure = !st.built || new_context || any_changed<engine::ChildOf>(w) || !w.removed<Node>().empty() ||
                           w.query<const Node>().added<Node>().count() > 0 || !w.removed<Text>().empty() ||
                           (w.storage<Text>() && w.query<const Text>().added<Text>().count() > 0);
    std::vector<Entity> touched;  // nodes whose style or text changed
    collect_changed<Node>(w, touched);
    collect_changed<Text>(w, touched);
    collect_changed<TextFont>(w, touched);
    collect_changed<LetterSpacing>(w, touched);
    collect_changed<TextLineHeight>(w, touched);
    collect_changed<BreakLongWords>(w, touched);
    const bool atlas_changed = st.atlas_generation != atlas_gen;
    std::vector<Entity> restyled;  // nodes whose transform, stacking, corners, outline or scroll changed
    collect_changed<UiTransform>(w, restyled);
    collect_changed<ZIndex>(w, restyled);
    collect_changed<GlobalZIndex>(w, restyled);
    collect_changed<BorderRadius>(w, restyled);
    collect_changed<Outline>(w, restyled);
    collect_changed<ScrollPosition>(w, restyled);
    const bool redraw = atlas_changed || !restyled.empty();
    if (fonts_changed && !new_context && text_ctx) {
        for (Entity e : drop_refaced(st, *text_ctx->fonts)) touched.push_back(e);
        st.fonts_generation = fonts_gen;
    }
    if (!structure && touched.empty() && !redraw && st.viewport == viewport && st.scale == scale) return;
    if (st.scale != scale) st.written.assign(st.written.size(), Written{});
    st.viewport = viewport;
    st.scale = scale;
    st.fonts_generation = fonts_gen;
    st.atlas_generation = atlas_gen;
    st.text = text_ctx;
    st.env->text = text_ctx;
    if (new_context) {
        st.leaves.clear();
        st.retired.clear();
    }

    std::unordered_set<Entity> retext;  // texts whose TextLayoutInfo is made again
    if (structure) {
        rebuild(w, st);
        for (const auto& [e, _] : st.leaves) retext.insert(e);
    } else {
        retext = refresh_touched(w, st, touched, atlas_changed);
    }

    const glm::vec2 logical = viewport / scale;
    const std::vector<Entity> roots = roots_in_order(w);
    const std::uint64_t since = st.tree.serial();
    for (Entity r : roots) st.tree.compute(st.index.at(Writer::key(r)), logical);
    write_boxes(w, st, roots, restyled, scale, since);
    place_texts(w, st, text_ctx, retext);
}

}  // namespace ui_toolkit
