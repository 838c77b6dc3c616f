#version 450 core
// One step down the bloom chain: a 13-tap filter of the level above. The
// first step, from the scene itself, weights its taps against fireflies and
// applies the threshold's soft knee.
layout(binding = 0) uniform sampler2D source;
layout(std140, binding = 3) uniform Bloom {
    vec4 bloom;  // threshold, knee, first step, blend factor
};
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

vec3 soft_threshold(vec3 c) {
    float brightness = max(c.r, max(c.g, c.b));
    float soft = clamp(brightness - bloom.x + bloom.y, 0.0, 2.0 * bloom.y);
    soft = soft * soft / (4.0 * bloom.y + 1e-4);
    float contribution = max(soft, brightness - bloom.x) / max(brightness, 1e-4);
    return c * contribution;
}

// A 2x2 box's weight in the first step: lower where it is bright, so that a few
// very bright pixels (the sun's disc, a flame's core) do not flood the whole chain.
float firefly_weight(vec3 c) { return 1.0 / (1.0 + dot(c, vec3(0.2126, 0.7152, 0.0722))); }

void main() {
    vec2 t = 1.0 / vec2(textureSize(source, 0));
    vec3 a = texture(source, v_uv + t * vec2(-2, 2)).rgb, b = texture(source, v_uv + t * vec2(0, 2)).rgb;
    vec3 c = texture(source, v_uv + t * vec2(2, 2)).rgb, d = texture(source, v_uv + t * vec2(-2, 0)).rgb;
    vec3 e = texture(source, v_uv).rgb, f = texture(source, v_uv + t * vec2(2, 0)).rgb;
    vec3 g = texture(source, v_uv + t * vec2(-2, -2)).rgb, h = texture(source, v_uv + t * vec2(0, -2)).rgb;
    vec3 i = texture(source, v_uv + t * vec2(2, -2)).rgb, j = texture(source, v_uv + t * vec2(-1, 1)).rgb;
    vec3 k = texture(source, v_uv + t * vec2(1, 1)).rgb, l = texture(source, v_uv + t * vec2(-1, -1)).rgb;
    vec3 m = texture(source, v_uv + t * vec2(1, -1)).rgb;
    a = max(a, vec3(0.0)), b = max(b, vec3(0.0)), c = max(c, vec3(0.0)), d = max(d, vec3(0.0)), e = max(e, vec3(0.0));
    f = max(f, vec3(0.0)), g = max(g, vec3(0.0)), h = max(h, vec3(0.0)), i = max(i, vec3(0.0)), j = max(j, vec3(0.0));
    k = max(k, vec3(0.0)), l = max(l, vec3(0.0)), m = max(m, vec3(0.0));
    // Five overlapping 2x2 boxes: the inner one carries half the weight, the four corner ones an eighth each.
    vec3 inner = (j + k + l + m) * 0.25;
    vec3 tl = (a + b + d + e) * 0.25, tr = (b + c + e + f) * 0.25, bl = (d + e + g + h) * 0.25, br = (e + f + h + i) * 0.25;
    vec3 sum;
    if (bloom.z > 0.5) {
        // The first step reads the scene itself: weight each box by its brightness, then renormalise.
        float wi = 0.5 * firefly_weight(inner), w0 = 0.125 * firefly_weight(tl), w1 = 0.125 * firefly_weight(tr);
        float w2 = 0.125 * firefly_weight(bl), w3 = 0.125 * firefly_weight(br);
        sum = (inner * wi + tl * w0 + tr * w1 + bl * w2 + br * w3) / (wi + w0 + w1 + w2 + w3);
        if (bloom.x > 0.0) sum = soft_threshold(sum);
    } else {
        sum = inner * 0.5 + (tl + tr + bl + br) * 0.125;
    }
    out_color = vec4(sum, 1.0);
}
