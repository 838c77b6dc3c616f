#version 450 core
// One prefiltered level of the environment cube: the first level blurred
// over a cone that widens with the level's roughness (GGX lobe samples).
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba16f, binding = 0) uniform writeonly imageCube level;
layout(binding = 0) uniform samplerCube source;
layout(std140, binding = 3) uniform Filter {
    vec4 filter_info;  // roughness, source size
};

const int SAMPLES = 32;
const float PI = 3.14159265358979;

vec3 cube_direction(int face, vec2 uv) {
    vec2 p = uv * 2.0 - 1.0;
    if (face == 0) return vec3(1.0, -p.y, -p.x);
    if (face == 1) return vec3(-1.0, -p.y, p.x);
    if (face == 2) return vec3(p.x, 1.0, p.y);
    if (face == 3) return vec3(p.x, -1.0, -p.y);
    if (face == 4) return vec3(p.x, -p.y, 1.0);
    return vec3(-p.x, -p.y, -1.0);
}

vec2 hammersley(uint i, uint n) {
    uint bits = bitfieldReverse(i);
    return vec2(float(i) / float(n), float(bits) * 2.3283064365386963e-10);
}

void main() {
    int size = imageSize(level).x;
    ivec3 px = ivec3(gl_GlobalInvocationID.xyz);
    if (px.x >= size || px.y >= size) return;
    vec3 n = normalize(cube_direction(px.z, (vec2(px.xy) + 0.5) / float(size)));
    float a = filter_info.x * filter_info.x;
    vec3 up = abs(n.z) < 0.999 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
    vec3 t = normalize(cross(up, n));
    vec3 b = cross(n, t);
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (uint i = 0u; i < uint(SAMPLES); ++i) {
        vec2 xi = hammersley(i, uint(SAMPLES));
        float phi = 2.0 * PI * xi.x;
        float cos_theta = sqrt((1.0 - xi.y) / (1.0 + (a * a - 1.0) * xi.y));
        float sin_theta = sqrt(1.0 - cos_theta * cos_theta);
        vec3 h = t * (sin_theta * cos(phi)) + b * (sin_theta * sin(phi)) + n * cos_theta;
        vec3 l = normalize(2.0 * dot(n, h) * h - n);
        float n_dot_l = dot(n, l);
        if (n_dot_l <= 0.0) continue;
        // Only the first level is written yet: this level and the ones below are being made.
        sum += textureLod(source, l, 0.0).rgb * n_dot_l;
        weight += n_dot_l;
    }
    imageStore(level, px, vec4(sum / max(weight, 1e-4), 1.0));
}
