#version 450 core
// One step up the bloom chain: a 3x3 tent of the smaller level, written with
// its blend factor as alpha so premultiplied blending mixes it into the level.
layout(binding = 0) uniform sampler2D source;
layout(std140, binding = 3) uniform Bloom {
    vec4 bloom;  // threshold, knee, first step, blend factor
};
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() {
    vec2 t = 1.0 / vec2(textureSize(source, 0));
    vec3 sum = texture(source, v_uv).rgb * 4.0;
    sum += (texture(source, v_uv + vec2(-t.x, 0)).rgb + texture(source, v_uv + vec2(t.x, 0)).rgb +
            texture(source, v_uv + vec2(0, -t.y)).rgb + texture(source, v_uv + vec2(0, t.y)).rgb) * 2.0;
    sum += texture(source, v_uv + vec2(-t.x, -t.y)).rgb + texture(source, v_uv + vec2(t.x, -t.y)).rgb +
           texture(source, v_uv + vec2(-t.x, t.y)).rgb + texture(source, v_uv + vec2(t.x, t.y)).rgb;
    out_color = vec4(sum / 16.0 * bloom.w, bloom.w);
}
