#version 450 core
#include "ui_instance.glsl"

layout(location = 0) in vec2 v_pos;
layout(location = 2) in vec2 v_uv;
layout(location = 3) flat in vec4 v_instance[12];

layout(binding = 0) uniform sampler2D ui_texture;

layout(location = 0) out vec4 out_color;

float rounded_box(vec2 q, vec2 half_size, float r) {
    vec2 d = abs(q) - half_size + r;
    return length(max(d, 0.0)) + min(max(d.x, d.y), 0.0) - r;
}

float corner(vec4 radius, vec2 q) {
    return q.x < 0.0 ? (q.y < 0.0 ? radius.x : radius.w) : (q.y < 0.0 ? radius.y : radius.z);
}

void main() {
    UiInstance d = UiInstance(v_instance[0], v_instance[1], v_instance[2], v_instance[3], v_instance[4], v_instance[5],
                              v_instance[6], v_instance[7], v_instance[8], v_instance[9], v_instance[10], v_instance[11]);
    if (v_pos.x < d.clip.x || v_pos.y < d.clip.y || v_pos.x >= d.clip.z || v_pos.y >= d.clip.w) discard;
    int kind = int(d.params.z + 0.5);
    if (kind == 1) {
        float a = texture(ui_texture, v_uv).a;
        out_color = vec4(d.fill.rgb, d.fill.a * a);
        return;
    }
    vec2 centre = (d.rect.xy + d.rect.zw) * 0.5;
    vec2 half_size = (d.rect.zw - d.rect.xy) * 0.5;
    vec2 q = v_pos - centre;
    float r = min(corner(d.radius, q), min(half_size.x, half_size.y));
    float outer = clamp(0.5 - rounded_box(q, half_size, r), 0.0, 1.0);
    if (kind == 2) {
        vec4 t = texture(ui_texture, v_uv) * d.fill;
        out_color = vec4(t.rgb, t.a * outer);
        return;
    }
    vec4 bw = d.border_width;
    // A side without a border pushes the inner edge out of the box, so no
    // anti-aliased seam of the border colour shows along it.
    vec2 inner_lo = d.rect.xy + vec2(bw.x > 0.0 ? bw.x : -2.0, bw.z > 0.0 ? bw.z : -2.0);
    vec2 inner_hi = d.rect.zw - vec2(bw.y > 0.0 ? bw.y : -2.0, bw.w > 0.0 ? bw.w : -2.0);
    vec2 inner_centre = (inner_lo + inner_hi) * 0.5;
    vec2 inner_half = max((inner_hi - inner_lo) * 0.5, vec2(0.0));
    vec2 qi = v_pos - inner_centre;
    float widest = max(max(bw.x, bw.y), max(bw.z, bw.w));
    float ri = min(max(r - widest, 0.0), min(inner_half.x, inner_half.y));
    float inner = (bw == vec4(0.0)) ? 1.0 : clamp(0.5 - rounded_box(qi, inner_half, ri), 0.0, 1.0);

    vec4 fill = d.fill;
    if (d.params.y > 2.5) {
        // One stretch of a linear gradient at an angle off the axes: only its share of the box
        // draws, along the line through its two stops; the stretches meet where their colours do.
        vec2 dir = vec2(sin(d.params.x), -cos(d.params.x));
        float extent = abs(dir.x) * half_size.x + abs(dir.y) * half_size.y;
        float t = dot(q, dir) / max(2.0 * extent, 1e-6) + 0.5;
        if (t < d.uv.x || t >= d.uv.y) discard;
        fill = mix(d.fill, d.fill_end, clamp(t, 0.0, 1.0));
    } else if (d.params.y > 1.5) {
        // A ring of a circular gradient: centre and radii in uv; the rings tile without overlap.
        float dist = length(v_pos - d.uv.xy);
        if (dist < d.uv.z || dist >= d.uv.w) discard;
        fill = mix(d.fill, d.fill_end, clamp((dist - d.uv.z) / max(d.uv.w - d.uv.z, 1e-6), 0.0, 1.0));
    } else if (d.params.y > 0.5) {
        vec2 dir = vec2(sin(d.params.x), -cos(d.params.x));
        float extent = abs(dir.x) * half_size.x + abs(dir.y) * half_size.y;
        float t = clamp(dot(q, dir) / max(2.0 * extent, 1e-6) + 0.5, 0.0, 1.0);
        fill = mix(d.fill, d.fill_end, t);
    }
    // The side whose border band the pixel lies deepest in gives the colour.
    vec4 depth = vec4((inner_lo.x - v_pos.x) / max(bw.x, 1e-4), (v_pos.x - inner_hi.x) / max(bw.y, 1e-4),
                      (inner_lo.y - v_pos.y) / max(bw.z, 1e-4), (v_pos.y - inner_hi.y) / max(bw.w, 1e-4));
    vec4 border = d.border_left;
    float best = depth.x;
    if (depth.y > best) { best = depth.y; border = d.border_right; }
    if (depth.z > best) { best = depth.z; border = d.border_top; }
    if (depth.w > best) { border = d.border_bottom; }
    // Mix premultiplied, hand back straight alpha for the blend.
    vec4 pf = vec4(fill.rgb * fill.a, fill.a) * inner;
    vec4 pb = vec4(border.rgb * border.a, border.a) * (1.0 - inner);
    vec4 p = (pf + pb) * outer;
    out_color = p.a > 0.0 ? vec4(p.rgb / p.a, p.a) : vec4(0.0);
}
