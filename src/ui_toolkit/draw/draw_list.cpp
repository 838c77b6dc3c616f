#include "ui_toolkit/draw/draw_list.hpp"

#include <algorithm>
#include <cmath>

#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style.hpp"
#include "ui_toolkit/text/editable.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace ui_toolkit {
namespace {

using engine::Entity;

glm::vec4 lin(const Color& c) {
    const Color l = c.to_linear();
    return {l.r, l.g, l.b, l.a};
}

struct Builder {
    UiDrawList out;
    void push(const UiInstance& inst, UiBatch::Texture tex, std::uint32_t index) {
        if (out.batches.empty() || out.batches.back().texture != tex || out.batches.back().index != index)
            out.batches.push_back({tex, index, static_cast<std::uint32_t>(out.instances.size()), 0});
        out.instances.push_back(inst);
        ++out.batches.back().count;
    }
};

}  // namespace

UiDrawList build_ui_draw_list(engine::World& w, std::optional<engine::Entity> camera) {
    Builder b;
    const auto* store = w.storage<ComputedNode>();
    if (!store) return b.out;
    std::vector<std::pair<std::uint32_t, Entity>> order;
    for (Entity e : store->entities()) order.push_back({w.get<ComputedNode>(e)->stack_index, e});
    std::sort(order.begin(), order.end());
    const TextContext* text_ctx = w.get_resource<TextContext>();
    const float scale = w.has_resource<UiScale>() ? w.resource<UiScale>().factor : 1.0f;
    const InputFocus* focus = w.get_resource<InputFocus>();

    auto on_camera = [&](Entity e) {
        if (!camera) return true;
        Entity root = e;
        for (Entity p = w.parent(root); !p.is_none() && w.has<Node>(p); p = w.parent(p)) root = p;
        const auto* target = w.get<UiTargetCamera>(root);
        return !target || target->camera == *camera;
    };
    for (const auto& [stack, e] : order) {
        if (const auto* v = w.get<InheritedVisibility>(e); v && !v->visible) continue;
        if (!on_camera(e)) continue;
        const ComputedNode& cn = *w.get<ComputedNode>(e);
        const auto* gt = w.get<UiGlobalTransform>(e);
        if (!gt) continue;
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
            box.fill = bg ? lin(bg->color) : glm::vec4(0.0f);
            if (has_grad) {
                const auto& g = grad->gradients.front();
                box.fill = lin(g.stops.front().color);
                box.fill_end = lin(g.stops.back().color);
                box.params.x = g.angle * 0.017453292f;
                box.params.y = 1.0f;
            }
            if (has_border) {
                box.border_width = glm::vec4(cn.border.left * std::abs(s.x), cn.border.right * std::abs(s.x),
                                             cn.border.top * k, cn.border.bottom * k);
                box.border_left = lin(bc->left);
                box.border_right = lin(bc->right);
                box.border_top = lin(bc->top);
                box.border_bottom = lin(bc->bottom);
            }
            b.push(box, UiBatch::Texture::None, 0);
        }
        if (const auto* img = w.get<ImageNode>(e)) {
            UiInstance in = base;
            in.rect = {lo, hi};
            in.fill = lin(img->color);
            in.uv = {0.0f, 0.0f, 1.0f, 1.0f};
            in.params.z = float(InstanceKind::Image);
            b.push(in, UiBatch::Texture::Image, img->image);
        }
        if (const auto* tl = w.get<TextLayoutInfo>(e); tl && text_ctx) {
            const auto* tc = w.get<TextColor>(e);
            const glm::vec4 colour = lin(tc ? tc->color : Color::white());
            const glm::vec2 origin = lo + glm::vec2(cn.border.left + cn.padding.left, cn.border.top + cn.padding.top) * s;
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
            if (const auto* ed = w.get<EditableText>(e); ed && focus && focus->entity == e) {
                std::uint32_t line = 0;
                const float x = tl->layout.caret_x(ed->selection.focus, &line);
                const text::TextLine& ln = tl->layout.lines[std::min<std::size_t>(line, tl->layout.lines.size() - 1)];
                UiInstance caret = base;
                caret.radius = glm::vec4(0.0f);
                const glm::vec2 top = origin + glm::vec2(x, ln.top) * scale * s;
                caret.rect = {top, top + glm::vec2(std::max(1.0f, scale), ln.height * scale * k)};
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
    return b.out;
}

}  // namespace ui_toolkit
