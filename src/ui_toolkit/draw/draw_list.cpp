#include "ui_toolkit/draw/draw_list.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/hierarchy.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace ui_toolkit {
namespace {

using engine::Entity;

constexpr float SELECTION_ALPHA = 0.3f;

glm::vec4 lin(const Color& c) {
    const Color l = c.to_linear();
    return {l.r, l.g, l.b, l.a};
}

// Gradients whose direction runs along an axis: 0, 90, 180 or 270 degrees.
bool along_an_axis(float degrees) {
    const float turns = degrees / 90.0f;
    return std::abs(turns - std::round(turns)) < 1e-4f;
}

// The box cut in one band per stretch between stops, each a two-colour
// gradient through the box whose colours are chosen so that across its band
// it runs from one stop to the next; flat before the first stop and after
// the last. Bands are clipped to their share of the box.
void push_bands(std::vector<UiInstance>& out, const UiInstance& box, const BackgroundGradient::Linear& g) {
    const int turn = static_cast<int>(std::lround(g.angle / 90.0f)) & 3;  // 0 up, 1 right, 2 down, 3 left
    const glm::vec2 lo(box.rect.x, box.rect.y), hi(box.rect.z, box.rect.w);
    // The stretch of the box between gradient positions a and b (0 at its start, 1 at its end).
    auto band = [&](float a, float b) {
        glm::vec4 c = box.clip;
        switch (turn) {
            case 0: c.y = std::max(c.y, hi.y - b * (hi.y - lo.y)), c.w = std::min(c.w, hi.y - a * (hi.y - lo.y)); break;
            case 1: c.x = std::max(c.x, lo.x + a * (hi.x - lo.x)), c.z = std::min(c.z, lo.x + b * (hi.x - lo.x)); break;
            case 2: c.y = std::max(c.y, lo.y + a * (hi.y - lo.y)), c.w = std::min(c.w, lo.y + b * (hi.y - lo.y)); break;
            default: c.x = std::max(c.x, hi.x - b * (hi.x - lo.x)), c.z = std::min(c.z, hi.x - a * (hi.x - lo.x)); break;
        }
        return c;
    };
    auto push = [&](float a, float b, glm::vec4 start, glm::vec4 end) {
        if (std::min(b, 1.0f) <= std::max(a, 0.0f)) return;  // outside the box
        UiInstance in = box;
        in.clip = band(std::max(a, 0.0f), std::min(b, 1.0f));
        if (in.clip.x >= in.clip.z || in.clip.y >= in.clip.w) return;
        // The line through (a, start) and (b, end), at positions 0 and 1.
        const glm::vec4 slope = b > a ? (end - start) / (b - a) : glm::vec4(0.0f);
        in.fill = start - slope * a;
        in.fill_end = in.fill + slope;
        out.push_back(in);
    };
    const auto& stops = g.stops;
    push(-1.0f, stops.front().position, lin(stops.front().color), lin(stops.front().color));
    for (std::size_t i = 0; i + 1 < stops.size(); ++i)
        push(stops[i].position, std::max(stops[i].position, stops[i + 1].position), lin(stops[i].color),
             lin(stops[i + 1].color));
    push(stops.back().position, 2.0f, lin(stops.back().color), lin(stops.back().color));
}

// At an angle off the axes: one copy of the box per stretch between stops,
// each a two-colour gradient through the box (the line through its two stops)
// that draws only where the gradient's position lies in its stretch (the
// shader's kind 3 gradient, the stretch in uv.xy). The stretches tile the
// box, so every pixel is drawn once; flat before the first stop and after the last.
void push_slanted_bands(std::vector<UiInstance>& out, const UiInstance& box, const BackgroundGradient::Linear& g) {
    struct Stretch {
        float a, b;  // where it runs from one stop to the next
        glm::vec4 start, end;
        float from, to;  // where it draws
    };
    std::vector<Stretch> stretches;
    const auto& stops = g.stops;
    const glm::vec4 first = lin(stops.front().color), last = lin(stops.back().color);
    const float p0 = stops.front().position, pn = stops.back().position;
    stretches.push_back({p0 - 1.0f, p0, first, first, -1e9f, p0});
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        const float a = stops[i].position, b = std::max(a, stops[i + 1].position);
        stretches.push_back({a, b, lin(stops[i].color), lin(stops[i + 1].color), a, b});
    }
    stretches.push_back({pn, pn + 1.0f, last, last, pn, 1e9f});
    // Only the stretches over the box; the first and last of those reach out past its corners.
    std::erase_if(stretches, [](const Stretch& st) { return std::min(st.to, 1.0f) <= std::max(st.from, 0.0f); });
    if (stretches.empty()) return;
    stretches.front().from = -1e9f;
    stretches.back().to = 1e9f;
    for (const Stretch& st : stretches) {
        UiInstance in = box;
        // The line through (a, start) and (b, end), at positions 0 and 1.
        const glm::vec4 slope = (st.end - st.start) / (st.b - st.a);
        in.fill = st.start - slope * st.a;
        in.fill_end = in.fill + slope;
        in.params.y = 3.0f;
        in.uv = {st.from, st.to, 0.0f, 0.0f};
        out.push_back(in);
    }
}

// A circular gradient as rings, one per stretch between stops, each running between its two
// stops from its inner to its outer radius (the shader's kind 2 gradient, centre and radii in
// the instance's uv); within the first stop and past the last the stops' colours stay.
void push_rings(std::vector<UiInstance>& out, const UiInstance& box, const BackgroundGradient::Radial& g, float scale) {
    if (g.stops.empty()) return;
    const glm::vec2 lo(box.rect.x, box.rect.y), hi(box.rect.z, box.rect.w);
    const glm::vec2 centre = lo + (hi - lo) * g.centre / 100.0f;
    const float radius = std::max(g.radius * scale, 0.0f);
    auto ring = [&](float from, float to, glm::vec4 inner, glm::vec4 outer) {
        if (to <= from || (inner.a <= 0.0f && outer.a <= 0.0f)) return;
        UiInstance in = box;
        in.fill = inner;
        in.fill_end = outer;
        in.params.y = 2.0f;
        in.uv = {centre, from, to};
        out.push_back(in);
    };
    const glm::vec4 first = lin(g.stops.front().color), last = lin(g.stops.back().color);
    ring(0.0f, g.stops.front().position * radius, first, first);
    for (std::size_t i = 0; i + 1 < g.stops.size(); ++i)
        ring(g.stops[i].position * radius, std::max(g.stops[i].position, g.stops[i + 1].position) * radius,
             lin(g.stops[i].color), lin(g.stops[i + 1].color));
    ring(g.stops.back().position * radius, 1e9f, last, last);
}

struct Builder {
    UiDrawList& out;
    void push(const UiInstance& inst, UiBatch::Texture tex, std::uint32_t index) {
        out.instances.push_back(inst);
        out.cache.keys.push_back((std::uint64_t(tex) << 32) | index);
    }
};

// The storages of the components a node's instances are made from; a change to any of them
// builds the node again.
constexpr std::size_t DRAWN = 13;
using DrawnStorages = std::array<const engine::StorageBase*, DRAWN>;
DrawnStorages drawn_storages(engine::World& w) {
    return {w.storage<ComputedNode>(),   w.storage<UiGlobalTransform>(), w.storage<CalculatedClip>(),
            w.storage<InheritedVisibility>(), w.storage<BackgroundColor>(), w.storage<BorderColor>(),
            w.storage<BackgroundGradient>(),  w.storage<ImageNode>(),       w.storage<TextLayoutInfo>(),
            w.storage<TextColor>(),           w.storage<EditableText>(),    w.storage<Outline>(),
            w.storage<CaretStyle>()};
}

// Which of those components the entity has, one bit each.
std::uint16_t drawn_components(const DrawnStorages& ss, Entity e) {
    std::uint16_t bits = 0;
    for (std::size_t i = 0; i < DRAWN; ++i)
        if (ss[i] && ss[i]->contains(e.index)) bits = static_cast<std::uint16_t>(bits | (1u << i));
    return bits;
}

// Whether the entity still has every drawn component it had (a removal leaves no change tick).
bool still_has(const DrawnStorages& ss, Entity e, std::uint16_t had) {
    for (std::size_t i = 0; had >> i; ++i)
        if (((had >> i) & 1u) && !(ss[i] && ss[i]->contains(e.index))) return false;
    return true;
}

// The instances of one node, in the order they are drawn.
template <typename OnCamera>
void emit(engine::World& w, Builder& b, Entity e, OnCamera& on_camera, const TextContext* text_ctx, float scale,
          const InputFocus* focus) {
    if (const auto* v = w.get<InheritedVisibility>(e); v && !v->visible) return;
    if (!on_camera(e)) return;
    const ComputedNode& cn = *w.get<ComputedNode>(e);
    if (!cn.in_layout) return;
    const auto* gt = w.get<UiGlobalTransform>(e);
    if (!gt) return;
    const glm::vec2 s = gt->scale;
    const glm::vec2 half = cn.size * glm::abs(s) / 2.0f;
    const glm::vec2 lo = gt->translation - half, hi = gt->translation + half;
    UiInstance base;
    if (const auto* clip = w.get<CalculatedClip>(e)) base.clip = {clip->min, clip->max};
    const float k = std::abs(s.y);
    base.radius = glm::vec4(cn.border_radius.top_left, cn.border_radius.top_right, cn.border_radius.bottom_right,
                            cn.border_radius.bottom_left) * k;

    const auto* bg = w.get<BackgroundColor>(e);
    const auto* bc = w.get<BorderColor>(e);
    const auto* grad = w.get<BackgroundGradient>(e);
    const bool has_border = bc && (cn.border.left + cn.border.right + cn.border.top + cn.border.bottom) > 0.0f;
    const bool has_grad = grad && !grad->gradients.empty() && !grad->gradients.front().stops.empty();
    if ((bg && bg->color.a > 0.0f) || has_border || has_grad) {
        UiInstance box = base;
        box.rect = {lo, hi};
        box.params.w = gt->rotation;
        box.fill = bg ? lin(bg->color) : glm::vec4(0.0f);
        const BackgroundGradient::Linear* banded = nullptr;
        if (has_grad) {
            const auto& g = grad->gradients.front();
            box.fill = lin(g.stops.front().color);
            box.fill_end = lin(g.stops.back().color);
            box.params.x = g.angle * 0.017453292f;
            box.params.y = 1.0f;
            // More than two stops are drawn in bands: cut by the clip where the direction
            // follows an axis, by the gradient's position at other angles.
            if (g.stops.size() > 2) banded = &g;
        }
        if (has_border) {
            box.border_width = glm::vec4(cn.border.left * std::abs(s.x), cn.border.right * std::abs(s.x),
                                         cn.border.top * k, cn.border.bottom * k);
            box.border_left = lin(bc->left);
            box.border_right = lin(bc->right);
            box.border_top = lin(bc->top);
            box.border_bottom = lin(bc->bottom);
        }
        if (banded != nullptr) {
            std::vector<UiInstance> bands;
            if (along_an_axis(banded->angle)) push_bands(bands, box, *banded);
            else push_slanted_bands(bands, box, *banded);
            for (const UiInstance& in : bands) b.push(in, UiBatch::Texture::None, 0);
        } else {
            b.push(box, UiBatch::Texture::None, 0);
        }
    }
    if (grad && !grad->radials.empty()) {
        UiInstance box = base;
        box.rect = {lo, hi};
        box.params.w = gt->rotation;
        std::vector<UiInstance> rings;
        for (const auto& g : grad->radials) push_rings(rings, box, g, scale * k);
        for (const UiInstance& in : rings) b.push(in, UiBatch::Texture::None, 0);
    }
    if (const auto* img = w.get<ImageNode>(e)) {
        UiInstance in = base;
        in.rect = {lo, hi};
        in.fill = lin(img->color);
        in.uv = {0.0f, 0.0f, 1.0f, 1.0f};
        in.params.z = float(InstanceKind::Image);
        in.params.w = gt->rotation;
        b.push(in, UiBatch::Texture::Image, img->image);
    }
    if (const auto* tl = w.get<TextLayoutInfo>(e); tl && text_ctx) {
        const auto* tc = w.get<TextColor>(e);
        const glm::vec4 colour = lin(tc ? tc->color : Color::white());
        const auto* editing = w.get<EditableText>(e);
        // A field's text, selection and caret move together by the field's scroll.
        const glm::vec2 origin = lo + glm::vec2(cn.border.left + cn.padding.left, cn.border.top + cn.padding.top) * s -
                                 glm::vec2(editing ? editing->scroll_x * scale * s.x : 0.0f, 0.0f);
        if (editing && focus && focus->entity == e && !editing->selection.empty()) {
            // The selection behind the glyphs, one band per line it touches, in the text's colour, faint.
            const std::uint32_t from = editing->selection.begin(), to = editing->selection.end();
            for (const text::TextLine& ln : tl->layout.lines) {
                if (ln.end <= from || ln.begin >= to) continue;
                const float x0 = tl->layout.caret_x(std::max(from, ln.begin));
                const float x1 = tl->layout.caret_x(std::min(to, ln.end));
                UiInstance band = base;
                band.radius = glm::vec4(0.0f);
                const glm::vec2 top = origin + glm::vec2(std::min(x0, x1), ln.top) * scale * s;
                band.rect = {top, top + glm::vec2(std::abs(x1 - x0) * scale * std::abs(s.x), ln.height * scale * k)};
                band.fill = glm::vec4(glm::vec3(colour), colour.a * SELECTION_ALPHA);
                b.push(band, UiBatch::Texture::None, 0);
            }
        }
        for (const text::PositionedGlyph& g : tl->layout.glyphs) {
            ++b.out.glyphs;
            if (g.glyph == 0) ++b.out.missing_glyphs;
            const auto ag = text_ctx->atlas->get(*text_ctx->fonts, g.font, g.glyph, g.size * scale * k);
            if (!ag || ag->size.x <= 0.0f) continue;
            UiInstance gi = base;
            gi.radius = glm::vec4(0.0f);
            const glm::vec2 pen = origin + g.position * scale * s;
            gi.rect = {pen + ag->offset, pen + ag->offset + ag->size};
            gi.uv = {ag->uv_min, ag->uv_max};
            gi.fill = colour;
            gi.params.z = float(InstanceKind::Glyph);
            b.push(gi, UiBatch::Texture::AtlasPage, ag->page);
        }
        const auto* caret_style = w.get<CaretStyle>(e);
        if (const auto* ed = w.get<EditableText>(e); ed && focus && focus->entity == e && (!caret_style || caret_style->lit)) {
            // The style's width is a share of the font size; without one, a hairline.
            const auto* tf = w.get<TextFont>(e);
            const float width = caret_style && caret_style->width > 0.0f && tf
                                    ? caret_style->width * tf->size.pixels() * scale * std::abs(s.x)
                                    : std::max(1.0f, scale);
            std::uint32_t line = 0;
            const float x = tl->layout.caret_x(ed->selection.focus, &line);
            const text::TextLine& ln = tl->layout.lines[std::min<std::size_t>(line, tl->layout.lines.size() - 1)];
            UiInstance caret = base;
            caret.radius = glm::vec4(0.0f);
            const glm::vec2 top = origin + glm::vec2(x, ln.top) * scale * s;
            caret.rect = {top, top + glm::vec2(width, ln.height * scale * k)};
            caret.fill = colour;
            b.push(caret, UiBatch::Texture::None, 0);
        }
    }
    if (const auto* ol = w.get<Outline>(e); ol && ol->width > 0.0f && ol->color.a > 0.0f) {
        UiInstance o = base;
        const float grow = (cn.outline_offset + cn.outline_width) * k;
        o.rect = {lo - grow, hi + grow};
        o.radius = base.radius + glm::vec4(grow);
        o.border_width = glm::vec4(cn.outline_width * k);
        const glm::vec4 c = lin(ol->color);
        o.border_left = o.border_right = o.border_top = o.border_bottom = c;
        b.push(o, UiBatch::Texture::None, 0);
    }
}

// Whether a node may have moved to another tree or a tree to another camera since the last build.
bool trees_moved(engine::World& w, const UiDrawCache& cache) {
    bool moved = false;
    const auto check = [&](const engine::StorageBase* s, std::size_t& count) {
        const std::size_t n = s ? s->size() : 0;
        if (n != count) moved = true;
        for (std::uint32_t pos = 0; pos < n && !moved; ++pos) moved = s->changed_tick(pos) >= cache.seen;
    };
    std::size_t parents = cache.parents, targets = cache.targets;
    check(w.storage<engine::ChildOf>(), parents);
    check(w.storage<UiTargetCamera>(), targets);
    return moved;
}

// Marks the nodes whose drawn components changed since the last build, and both nodes of a
// focus change; whether any was.
bool mark_changed_nodes(UiDrawCache& cache, const DrawnStorages& storages, std::size_t top, Entity focused) {
    bool any = false;
    for (const engine::StorageBase* s : storages) {
        if (!s) continue;
        const auto ents = s->entities();
        for (std::uint32_t pos = 0; pos < ents.size(); ++pos)
            if (s->changed_tick(pos) >= cache.seen && ents[pos].index < top) {
                cache.dirty[ents[pos].index] = 1;
                any = true;
            }
    }
    if (cache.focus != focused) {
        for (Entity e : {cache.focus, focused})
            if (!e.is_none() && e.index < top) cache.dirty[e.index] = 1;
        any = true;
    }
    return any;
}

// The stacking order, sorted again only when the set of nodes or their order moved; whether it
// was.
bool restack(engine::World& w, UiDrawCache& cache, const engine::Storage<ComputedNode>& store, bool whole) {
    bool reorder = whole || cache.order.size() != store.size();
    bool restacked = false;
    if (!reorder) {
        const auto ents = store.entities();
        for (std::uint32_t pos = 0; pos < ents.size() && !restacked; ++pos)
            restacked = store.changed_tick(pos) >= cache.seen;
    }
    if (restacked) {
        // Nodes changed, yet most often the same nodes keep the same order.
        for (std::size_t i = 0; i < cache.order.size() && !reorder; ++i) {
            auto& [stack, e] = cache.order[i];
            const ComputedNode* cn = w.is_alive(e) ? w.get<ComputedNode>(e) : nullptr;
            if (!cn) reorder = true;
            else stack = cn->stack_index;
            reorder = reorder || (i > 0 && cache.order[i - 1].first >= stack);
        }
    }
    if (!reorder) return false;
    cache.order.clear();
    for (Entity e : store.entities()) cache.order.push_back({w.get<ComputedNode>(e)->stack_index, e});
    std::sort(cache.order.begin(), cache.order.end());
    return true;
}

// Batches by texture, from each instance's key.
void batch_by_texture(UiDrawList& into) {
    const auto& keys = into.cache.keys;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto tex = static_cast<UiBatch::Texture>(keys[i] >> 32);
        const auto index = static_cast<std::uint32_t>(keys[i]);
        if (into.batches.empty() || into.batches.back().texture != tex || into.batches.back().index != index)
            into.batches.push_back({tex, index, static_cast<std::uint32_t>(i), 0});
        ++into.batches.back().count;
    }
}

}  // namespace

UiDrawList build_ui_draw_list(engine::World& w, std::optional<engine::Entity> camera) {
    UiDrawList list;
    build_ui_draw_list(w, list, camera);
    return list;
}

void build_ui_draw_list(engine::World& w, UiDrawList& into, std::optional<engine::Entity> camera) {
    UiDrawCache& cache = into.cache;
    const auto* store = w.storage<ComputedNode>();
    if (!store) {
        into.instances.clear();
        into.batches.clear();
        cache.keys.clear();
        into.glyphs = into.missing_glyphs = 0;
        cache.built = false;
        cache.instances_built = cache.batches_built = 0;
        return;
    }
    const TextContext* text_ctx = w.get_resource<TextContext>();
    const float scale = w.has_resource<UiScale>() ? w.resource<UiScale>().factor : 1.0f;
    const InputFocus* focus = w.get_resource<InputFocus>();
    const Entity focused = focus ? focus->entity : Entity::none();
    const engine::Tick now = w.change_tick();

    // Everything is built again when what every node depends on moved; else only the nodes
    // whose drawn components changed since the last build (a write at the very tick of that
    // build is taken as newer, so none is missed).
    const bool whole = !cache.built || cache.camera != camera || cache.scale != scale || cache.text != text_ctx ||
                       (text_ctx && (cache.atlas_generation != text_ctx->atlas->generation() ||
                                     cache.fonts_generation != text_ctx->fonts->generation())) ||
                       into.instances.size() != cache.instances_built || into.batches.size() != cache.batches_built ||
                       into.cache.keys.size() != into.instances.size() || (camera && trees_moved(w, cache));
    std::size_t top = 0;
    for (Entity e : store->entities()) top = std::max<std::size_t>(top, e.index + 1);
    cache.dirty.assign(top, whole ? 1 : 0);
    const DrawnStorages storages = drawn_storages(w);
    bool any = whole || mark_changed_nodes(cache, storages, top, focused);
    if (restack(w, cache, *store, whole)) any = true;
    if (!any) {
        // Still, a removed component leaves no tick: check what the nodes had.
        for (const auto& [stack, e] : cache.order) {
            if (e.index >= cache.drawn.size() || !still_has(storages, e, cache.drawn[e.index].had)) {
                cache.dirty[e.index] = 1;
                any = true;
            }
        }
    }
    cache.seen = now;
    cache.camera = camera;
    cache.scale = scale;
    cache.text = text_ctx;
    cache.focus = focused;
    cache.parents = w.storage<engine::ChildOf>() ? w.storage<engine::ChildOf>()->size() : 0;
    cache.targets = w.storage<UiTargetCamera>() ? w.storage<UiTargetCamera>()->size() : 0;
    cache.built = true;
    const auto note_generations = [&] {
        // After the glyphs of this build went into the atlas.
        cache.atlas_generation = text_ctx ? text_ctx->atlas->generation() : 0;
        cache.fonts_generation = text_ctx ? text_ctx->fonts->generation() : 0;
        cache.instances_built = into.instances.size();
        cache.batches_built = into.batches.size();
    };
    if (!any) return note_generations();  // the list stands as it is

    std::swap(cache.spare, into.instances);
    std::swap(cache.spare_keys, cache.keys);
    into.instances.clear();
    cache.keys.clear();
    into.batches.clear();
    into.glyphs = into.missing_glyphs = 0;
    if (cache.drawn.size() < top) cache.drawn.resize(top);
    Builder b{into};

    auto on_camera = [&](Entity e) {
        if (!camera) return true;
        Entity root = e;
        for (Entity p = w.parent(root); !p.is_none() && w.has<Node>(p); p = w.parent(p)) root = p;
        const auto* target = w.get<UiTargetCamera>(root);
        return !target || target->camera == *camera;
    };
    for (const auto& [stack, e] : cache.order) {
        UiDrawCache::Drawn& d = cache.drawn[e.index];
        const auto first = static_cast<std::uint32_t>(into.instances.size());
        if (!cache.dirty[e.index] && d.valid && d.generation == e.generation && still_has(storages, e, d.had)) {
            into.instances.insert(into.instances.end(), cache.spare.begin() + d.first, cache.spare.begin() + d.first + d.count);
            cache.keys.insert(cache.keys.end(), cache.spare_keys.begin() + d.first,
                              cache.spare_keys.begin() + d.first + d.count);
            d.first = first;
            into.glyphs += d.glyphs;
            into.missing_glyphs += d.missing;
            continue;
        }
        const std::uint32_t glyphs_before = into.glyphs, missing_before = into.missing_glyphs;
        emit(w, b, e, on_camera, text_ctx, scale, focus);
        d = {e.generation, first, static_cast<std::uint32_t>(into.instances.size()) - first, into.glyphs - glyphs_before,
             into.missing_glyphs - missing_before, drawn_components(storages, e), true};
    }
    batch_by_texture(into);
    note_generations();
}

}  // namespace ui_toolkit
