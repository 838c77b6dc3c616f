// Model files come from the asset folder, which a user may fill: the reader must refuse or
// read any bytes, and what it reads must be safe to instance: every index names something
// that is there, every index of a mesh a vertex, and walking a scene from its roots ends.
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "renderer/loader/gltf.hpp"

namespace {

using renderer::loader::Document;

void check(const Document& d) {
    const auto in = [](const auto& index, std::size_t n) { return !index || *index < n; };
    for (const auto& m : d.materials) {
        for (const auto& slot : {m.base_color_image, m.metallic_roughness_image, m.normal_image, m.occlusion_image,
                                 m.emissive_image})
            if (!in(slot, d.images.size())) std::abort();
    }
    for (const auto& mesh : d.meshes) {
        for (const auto& p : mesh.primitives) {
            if (!in(p.material, d.materials.size())) std::abort();
            const std::size_t stride = p.mesh.layout.stride;
            if (stride == 0 || p.mesh.vertices.size() % stride != 0) std::abort();
            const std::size_t vertices = p.mesh.vertices.size() / stride;
            for (const std::uint32_t i : p.mesh.indices)
                if (i >= vertices) std::abort();
            for (const std::uint16_t i : p.mesh.short_indices)
                if (i >= vertices) std::abort();
        }
    }
    for (const auto& n : d.nodes) {
        if (!in(n.mesh, d.meshes.size()) || !in(n.skin, d.skins.size())) std::abort();
        for (const std::uint32_t c : n.children)
            if (c >= d.nodes.size()) std::abort();
        // A skinned vertex is carried by its skin's own joints, with weights that sum to 1.
        if (!n.mesh || !n.skin) continue;
        for (const auto& p : d.meshes[*n.mesh].primitives) {
            if (!p.skinned) continue;
            const std::size_t stride = p.mesh.layout.stride;
            for (std::size_t at = 0; at + stride <= p.mesh.vertices.size(); at += stride) {
                float v[16];
                std::memcpy(v, p.mesh.vertices.data() + at, sizeof v);
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k) {
                    if (v[12 + k] != 0.0f && !(v[8 + k] >= 0.0f && v[8 + k] < static_cast<float>(d.skins[*n.skin].joints.size()))) std::abort();
                    sum += v[12 + k];
                }
                if (!(std::fabs(sum - 1.0f) < 1e-3f)) std::abort();
            }
        }
    }
    for (const auto& s : d.skins) {
        if (!s.inverse_binds || s.inverse_binds->size() != s.joints.size()) std::abort();
        for (const std::uint32_t j : s.joints)
            if (j >= d.nodes.size()) std::abort();
    }
    // An instance spawns one entity per node it reaches: never more than the nodes there are.
    for (const auto& s : d.scenes) {
        for (const std::uint32_t root : s.roots) {
            if (root >= d.nodes.size()) std::abort();
            std::vector<std::uint32_t> stack{root};
            std::size_t reached = 0;
            while (!stack.empty()) {
                const std::uint32_t n = stack.back();
                stack.pop_back();
                if (++reached > d.nodes.size()) std::abort();
                stack.insert(stack.end(), d.nodes[n].children.begin(), d.nodes[n].children.end());
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = renderer::loader::parse_glb({data, size});
    if (doc) check(**doc);
    return 0;
}
