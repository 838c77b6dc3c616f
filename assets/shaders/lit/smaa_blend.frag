#version 450 core
// Each pixel mixed with the neighbour across its strongest edge by its
// weight, through one filtered read between the two (in linear light: the
// picture is an sRGB texture).
layout(binding = 0) uniform sampler2D color;
layout(binding = 1) uniform sampler2D weights;
layout(location = 0) out vec4 out_color;

void main() {
    ivec2 size = textureSize(color, 0);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 own = texelFetch(weights, p, 0);
    // Shares towards right, above, left and below: the neighbours' own lines give the first two.
    float right = p.x + 1 < size.x ? texelFetch(weights, p + ivec2(1, 0), 0).a : 0.0;
    float above = p.y + 1 < size.y ? texelFetch(weights, p + ivec2(0, 1), 0).g : 0.0;
    float left = own.b, below = own.r;
    if (right + above + left + below < 1e-5) {
        out_color = vec4(texelFetch(color, p, 0).rgb, 1.0);
        return;
    }
    vec2 texel = 1.0 / vec2(size);
    vec2 uv = (vec2(p) + 0.5) * texel;
    bool sideways = max(right, left) > max(above, below);
    vec2 a = sideways ? vec2(right, left) : vec2(above, below);
    vec2 step_uv = sideways ? vec2(texel.x, 0.0) : vec2(0.0, texel.y);
    vec2 share = a / (a.x + a.y);
    vec3 c = share.x * textureLod(color, uv + step_uv * a.x, 0.0).rgb + share.y * textureLod(color, uv - step_uv * a.y, 0.0).rgb;
    out_color = vec4(c, 1.0);
}
