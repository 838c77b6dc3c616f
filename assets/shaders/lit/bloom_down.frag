#version 450 core
// One step down the bloom chain: a 13-tap filter of the level above. The
// first step also applies the threshold's soft knee.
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

void main() {
    vec2 t = 1.0 / vec2(textureSize(source, 0));
    vec3 a = texture(source, v_uv + t * vec2(-2, 2)).rgb, b = texture(source, v_uv + t * vec2(0, 2)).rgb;
    vec3 c = texture(source, v_uv + t * vec2(2, 2)).rgb, d = texture(source, v_uv + t * vec2(-2, 0)).rgb;
    vec3 e = texture(source, v_uv).rgb, f = texture(source, v_uv + t * vec2(2, 0)).rgb;
    vec3 g = texture(source, v_uv + t * vec2(-2, -2)).rgb, h = texture(source, v_uv + t * vec2(0, -2)).rgb;
    vec3 i = texture(source, v_uv + t * vec2(2, -2)).rgb, j = texture(source, v_uv + t * vec2(-1, 1)).rgb;
    vec3 k = texture(source, v_uv + t * vec2(1, 1)).rgb, l = texture(source, v_uv + t * vec2(-1, -1)).rgb;
    vec3 m = texture(source, v_uv + t * vec2(1, -1)).rgb;
    vec3 sum = e * 0.125 + (a + c + g + i) * 0.03125 + (b + d + f + h) * 0.0625 + (j + k + l + m) * 0.125;
    if (bloom.z > 0.5 && bloom.x > 0.0) sum = soft_threshold(sum);
    out_color = vec4(max(sum, vec3(0.0)), 1.0);
}
