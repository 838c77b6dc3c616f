// A directional sun and a flat ambient term.
layout(std140, binding = 1) uniform Frame {
    vec4 sun_direction;  // towards the sun, world space
    vec4 sun_color;
    vec4 ambient;
};

vec3 shade_lambert(vec3 albedo, vec3 normal) {
    float n_dot_l = max(dot(normalize(normal), normalize(sun_direction.xyz)), 0.0);
    return albedo * (ambient.rgb + sun_color.rgb * n_dot_l);
}
