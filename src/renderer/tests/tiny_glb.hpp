/*
 * Builds a whole glTF model in code and writes it out as GLB bytes held in memory. make fills one
 * tinygltf model step by step: vertex, index, skin and clip data go through add_accessor, the PNG
 * straight through add_view, and both append to the single buffer 0 and hand back the index by
 * which the model refers to the data. Nodes, mesh, skin, material and texture are tied together by
 * literal indices, so the order in which they are listed matters. Options vary the result, down to
 * a hook that alters the finished model just before it is written.
 */
#pragma once
// A tiny glTF binary made in memory for the loader, scene and skinning tests:
// an armature "rig" with two joints ("lower" at the origin, "head" 1 m above
// it), a body of two 0.2 m boxes skinned one to each joint, a 2 x 2 colour
// texture, and three clips on the lower joint:
// "bend" (linear rotation 0 → 90° about z over 1 s), "hop" (step translation
// y 0 → 1 at 0.5 s) and "ease" (cubic spline translation x 0 → 2 over 1 s,
// zero tangents).
#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/image/png.hpp"

namespace renderer::test_glb {

// Appends the bytes to buffer 0 and returns the index of a new view over them. Buffer 0 must exist
// already, which is why make adds it before anything else. The zero padding goes in before the
// offset is taken, so each view starts on a multiple of 4, as float and 32-bit data need: after a
// PNG of 75 bytes at offset 0, the next view starts at 76.
inline int add_view(tinygltf::Model& m, const void* data, std::size_t bytes) {
    auto& bin = m.buffers[0].data;
    while (bin.size() % 4 != 0) bin.push_back(0);
    tinygltf::BufferView v;
    v.buffer = 0;
    v.byteOffset = bin.size();
    v.byteLength = bytes;
    const auto* p = static_cast<const unsigned char*>(data);
    bin.insert(bin.end(), p, p + bytes);
    m.bufferViews.push_back(v);
    return static_cast<int>(m.bufferViews.size() - 1);
}

// Stores a flat list of numbers as an accessor and returns its index. comps is how many numbers
// make one element and must agree with type, as nothing here checks it: the 48 position floats
// with comps 3 give a count of 16 vertices.
template <typename T>
int add_accessor(tinygltf::Model& m, const std::vector<T>& data, int comps, int ctype, int type) {
    tinygltf::Accessor a;
    a.bufferView = add_view(m, data.data(), data.size() * sizeof(T));
    a.componentType = ctype;
    a.type = type;
    a.count = data.size() / static_cast<std::size_t>(comps);
    // glTF requires bounds on POSITION; here every float VEC3 accessor gets them, normals and
    // translation keys included. i % 3 picks the axis, as the numbers lie packed x, y, z.
    if (type == TINYGLTF_TYPE_VEC3 && ctype == TINYGLTF_COMPONENT_TYPE_FLOAT) {
        a.minValues = {1e30, 1e30, 1e30};
        a.maxValues = {-1e30, -1e30, -1e30};
        for (std::size_t i = 0; i < data.size(); ++i) {
            a.minValues[i % 3] = std::min(a.minValues[i % 3], static_cast<double>(data[i]));
            a.maxValues[i % 3] = std::max(a.maxValues[i % 3], static_cast<double>(data[i]));
        }
    }
    // Keyframe times need bounds too. The first and last entries serve as minimum and maximum only
    // because times are passed in ascending order. Indices are scalars as well, but unsigned int,
    // so they skip this.
    if (type == TINYGLTF_TYPE_SCALAR && ctype == TINYGLTF_COMPONENT_TYPE_FLOAT && !data.empty()) {
        a.minValues = {static_cast<double>(data.front())};
        a.maxValues = {static_cast<double>(data.back())};
    }
    m.accessors.push_back(a);
    return static_cast<int>(m.accessors.size() - 1);
}

// The defaults give an intact file with all three clips; a test changes just the field it is
// about.
struct Options {
    bool with_clips = true;
    // The width in pixels; texture_height is set apart from it, so a test that wants a larger
    // square must change both.
    std::uint32_t texture_side = 2;
    std::uint32_t texture_height = 2;
    bool nearest_sampler = false;
    std::uint16_t first_joint = 0;  // the first vertex's joint, to make a broken file
    // The children of rig and lower, to make a broken tree.
    std::vector<int> rig_children{1, 3};
    // Node indices, as in rig_children: 2 is the head. Naming a node twice, or one of its own
    // ancestors, makes the hierarchy something other than a tree.
    std::vector<int> lower_children{2};
    // Changes the finished model before it is written, to make a broken file.
    std::function<void(tinygltf::Model&)> edit;
};

// Returns the GLB file's bytes. The steps follow the order of the data in the buffer, and edit
// sees the model only after all of them.
inline std::vector<std::uint8_t> make(const Options& o = {}) {
    tinygltf::Model m;
    m.asset.version = "2.0";
    m.buffers.emplace_back();
    // Nodes: 0 rig, 1 lower, 2 head (child of lower, 1 m up), 3 body.
    tinygltf::Node rig, lower, head, body;
    rig.name = "rig";
    rig.children = o.rig_children;
    lower.name = "lower";
    lower.children = o.lower_children;
    head.name = "head";
    head.translation = {0, 1, 0};
    body.name = "body";
    body.mesh = 0;
    body.skin = 0;
    // These positions are the node numbers used below: the skin's joints 1 and 2, the clips'
    // target 1 and the scene's root 0.
    m.nodes = {rig, lower, head, body};
    // Two boxes, 0.2 m, centred at y 0.5 (joint 0) and y 1.5 (joint 1).
    std::vector<float> pos, nrm, uv, weights;
    std::vector<std::uint16_t> joints;
    std::vector<std::uint32_t> idx;
    for (int box = 0; box < 2; ++box) {
        const float cy = box == 0 ? 0.5f : 1.5f;
        // The number of vertices already stored, added to this box's corner numbers: 0 for the
        // first box, 24 / 3 = 8 for the second.
        const std::uint32_t base = static_cast<std::uint32_t>(pos.size() / 3);
        for (int c = 0; c < 8; ++c) {
            // The bits of c choose the corner: 1 for +x, 2 for +y, 4 for +z. For c = 5 in the
            // first box that is (0.1, 0.4, 0.1).
            pos.insert(pos.end(), {(c & 1) ? 0.1f : -0.1f, cy + ((c & 2) ? 0.1f : -0.1f), (c & 4) ? 0.1f : -0.1f});
            // The corners are shared by three faces, so each has one normal, and it points along z
            // only, even for the side faces.
            nrm.insert(nrm.end(), {0, 0, (c & 4) ? 1.0f : -1.0f});
            uv.insert(uv.end(), {0.5f, 0.5f});
            // A joint number counts within the skin's joint list, not among the nodes: box 1
            // follows joint 1, which is node 2, the head. The other three influences have weight
            // 0.
            joints.insert(joints.end(), {static_cast<std::uint16_t>(box), 0, 0, 0});
            weights.insert(weights.end(), {1, 0, 0, 0});
        }
        // Two triangles for each of the six faces, wound counter-clockwise seen from outside, so
        // back-face culling keeps the outer side.
        const std::uint32_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
        for (const auto& f : faces) idx.insert(idx.end(), {base + f[0], base + f[1], base + f[2]});
    }
    // Replaces the first vertex's only weighted influence. The skin has two joints, so any value
    // from 2 up is out of range.
    joints[0] = o.first_joint;
    tinygltf::Primitive p;
    p.mode = TINYGLTF_MODE_TRIANGLES;
    p.material = 0;
    p.attributes["POSITION"] = add_accessor(m, pos, 3, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
    p.attributes["NORMAL"] = add_accessor(m, nrm, 3, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
    p.attributes["TEXCOORD_0"] = add_accessor(m, uv, 2, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2);
    p.attributes["JOINTS_0"] = add_accessor(m, joints, 4, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4);
    p.attributes["WEIGHTS_0"] = add_accessor(m, weights, 4, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4);
    p.indices = add_accessor(m, idx, 1, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR);
    tinygltf::Mesh mesh;
    mesh.name = "body";
    mesh.primitives = {p};
    m.meshes = {mesh};
    // Skin: inverse binds of joints at (0,0,0) and (0,1,0).
    std::vector<float> ibm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1};
    tinygltf::Skin skin;
    skin.name = "rig_skin";
    skin.joints = {1, 2};
    skin.skeleton = 0;
    // glTF matrices are stored by column, so the translation is in elements 12 to 14. The second
    // matrix moves y by -1, which undoes the head's rest height of 1 m. The 32 floats make 2
    // matrices, one for each joint, in the order of skin.joints.
    skin.inverseBindMatrices = add_accessor(m, ibm, 16, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4);
    m.skins = {skin};
    // A texture of pure red.
    image::Rgba8Image img{o.texture_side, o.texture_height, {}};
    for (std::uint32_t i = 0; i < o.texture_side * o.texture_height; ++i) img.pixels.insert(img.pixels.end(), {255, 0, 0, 255});
    const auto png = image::encode_png(img).value();
    tinygltf::Image gi;
    gi.name = "red";
    gi.mimeType = "image/png";
    gi.bufferView = add_view(m, png.data(), png.size());
    m.images = {gi};
    tinygltf::Sampler s;
    s.magFilter = o.nearest_sampler ? TINYGLTF_TEXTURE_FILTER_NEAREST : TINYGLTF_TEXTURE_FILTER_LINEAR;
    s.minFilter = o.nearest_sampler ? TINYGLTF_TEXTURE_FILTER_NEAREST : TINYGLTF_TEXTURE_FILTER_LINEAR;
    m.samplers = {s};
    tinygltf::Texture t;
    t.source = 0;
    t.sampler = 0;
    m.textures = {t};
    tinygltf::Material mat;
    mat.name = "skin";
    mat.pbrMetallicRoughness.baseColorTexture.index = 0;
    mat.pbrMetallicRoughness.metallicFactor = 0;
    mat.pbrMetallicRoughness.roughnessFactor = 0.9;
    m.materials = {mat};
    if (o.with_clips) {
        // Adds one animation with a single sampler and channel, aimed at node 1, the lower joint.
        // comps 4 makes the values quaternions, anything else a VEC3.
        const auto channel = [&](const char* name, const char* interp, std::vector<float> times, std::vector<float> values,
                                 const char* path, int comps) {
            tinygltf::Animation a;
            a.name = name;
            tinygltf::AnimationSampler as;
            as.input = add_accessor(m, times, 1, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR);
            as.output = add_accessor(m, values, comps, TINYGLTF_COMPONENT_TYPE_FLOAT, comps == 4 ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3);
            as.interpolation = interp;
            a.samplers = {as};
            tinygltf::AnimationChannel ch;
            ch.sampler = 0;
            ch.target_node = 1;
            ch.target_path = path;
            a.channels = {ch};
            m.animations.push_back(a);
        };
        // A turn by 90° about z is the quaternion (0, 0, sin 45°, cos 45°), stored x, y, z, w;
        // both sines and cosines of 45° equal the root of 0.5.
        const float h = std::sqrt(0.5f);
        channel("bend", "LINEAR", {0, 1}, {0, 0, 0, 1, 0, 0, h, h}, "rotation", 4);
        channel("hop", "STEP", {0, 0.5f}, {0, 0, 0, 0, 1, 0}, "translation", 3);
        // A cubic spline key holds an in-tangent, a value and an out-tangent, so 2 keys take 2 x 3
        // x 3 = 18 floats. The 2 at index 12 is the x of the second key's value. With zero
        // tangents the curve passes x = 1 at 0.5 s.
        channel("ease", "CUBICSPLINE", {0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}, "translation", 3);
    }
    tinygltf::Scene scene;
    scene.name = "main";
    // Only the rig is a root; the body is reached as its child 3, so other rig_children may leave
    // the body out of the scene.
    scene.nodes = {0};
    m.scenes = {scene};
    m.defaultScene = 0;
    // Runs once all indices and buffer data are in place, so an edit can break any of them without
    // a later step overwriting it.
    if (o.edit) o.edit(m);
    tinygltf::TinyGLTF writer;
    std::ostringstream out;
    // The last two arguments turn pretty printing off and the binary container on.
    writer.WriteGltfSceneToStream(&m, out, false, true);
    const std::string bytes = out.str();
    return {bytes.begin(), bytes.end()};
}

}  // namespace renderer::test_glb
