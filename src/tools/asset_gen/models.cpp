/*
 * Builds the player, creature, glider and object models out of axis-aligned boxes and encodes each
 * as a binary glTF file. A model function makes its own Glb and fills it so that whatever is
 * pointed at exists first: material, meshes, nodes, then clips and scenes; finish() turns the
 * result into bytes. Player and creatures are skinned, and there the enum J, the joint list,
 * Box::joint and Rig::joint_nodes must agree on the joint numbers. generate_models collects the
 * functions as jobs and runs them on several threads.
 */
#include "tools/asset_gen/models.hpp"

#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "base/numeric.hpp"
#include "game/objects/object_kinds.hpp"
#include "tools/asset_gen/encode.hpp"
#include "tools/asset_gen/jobs.hpp"
#include "tools/asset_gen/noise.hpp"
#include "tools/asset_gen/synth.hpp"

namespace tools::asset_gen {

namespace {

// Glb::texture passes this as both width and height, so every pixel buffer has to be 256 x 256 x 4
// bytes. It must stay a multiple of ATLAS_TILES: 256 / 4 gives tiles of 64 pixels, while an uneven
// split would give atlas() a fifth column.
constexpr std::uint32_t TEXTURE_SIDE = 256;
constexpr int ATLAS_TILES = 4;  // 4 x 4 colour tiles in every atlas

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Channels run from 0 to 255 as in a byte, kept as floats so that atlas() can scale them before
// rounding.
struct Rgb {
    float r, g, b;
};

// One box of a model: its corners in model space, the joint it moves with
// (-1: none) and the atlas tile its faces show.
struct Box {
    Vec3 min, max;
    int joint = -1;
    int tile = 0;
};

struct Joint {
    std::string name;
    int parent = -1;  // index into the joint list
    Vec3 pos;         // bind position in model space
};

// A clip as functions of the phase (0..1) per joint: rotation angles about x
// and z (radians) and a translation offset.
struct JointMotion {
    int joint;
    std::function<float(float)> rot_x;
    std::function<float(float)> rot_z;
    std::function<Vec3(float)> offset;  // may be empty
};

// List a joint at most once per clip: add_clips writes a rotation channel for each motion, and
// glTF does not allow two channels of one animation to drive the same property of the same node.
struct ClipSpec {
    std::string name;
    float seconds;
    std::vector<JointMotion> motions;
};

constexpr float PI = 3.14159265f;

// The phase counts whole turns, so one clip length is one full swing: 0 at phase 0, the peak 1 at
// 0.25, 0 again at 0.5 and -1 at 0.75. The cosine is the same curve a quarter turn ahead.
float wave(float phase) { return sine_turns(static_cast<double>(phase)); }
float wave_cos(float phase) { return sine_turns(static_cast<double>(phase) + 0.25); }

// Quaternion of a rotation by ax about x, then az about z.
std::array<float, 4> quat_xz(float ax, float az) {
    // A quaternion holds the sine and cosine of half the angle. Dividing radians by 4 pi halves
    // the angle and converts it to turns in one step: 90 degrees is pi / 2, which becomes 0.125
    // turns, or 45 degrees.
    const float sx = sine_turns(static_cast<double>(ax / (4.0f * PI))), cx = sine_turns(static_cast<double>(ax / (4.0f * PI)) + 0.25);
    const float sz = sine_turns(static_cast<double>(az / (4.0f * PI))), cz = sine_turns(static_cast<double>(az / (4.0f * PI)) + 0.25);
    // q = qz * qx
    std::array<float, 4> q{cz * sx, sz * sx, sz * cx, cz * cx};
    // glTF wants unit quaternions in rotation channels, so the rounding left by the products is
    // divided out.
    const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (float& c : q) c /= len;
    return q;
}

// Collects one glTF model with a single binary buffer. The adding methods append an element and
// return its index, which is how glTF elements refer to each other. Nothing is ever removed here,
// so an index stays valid until finish(); a reference to an element does not, because the next
// append may move the vector.
class Glb {
public:
    Glb() {
        model_.asset.version = "2.0";
        model_.asset.generator = "terravell-zint asset_gen";
        // view() relies on this being buffer 0, and texture() relies on the sampler below being
        // sampler 0.
        model_.buffers.emplace_back();
        tinygltf::Sampler s;
        s.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
        s.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
        s.wrapS = TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
        s.wrapT = TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
        model_.samplers.push_back(s);
    }

    tinygltf::Model& model() { return model_; }

    // Copies the bytes to the end of the buffer and describes them with a buffer view. The offset
    // is first padded to a multiple of 4, since glTF accessors must be aligned to their component
    // size and floats take 4 bytes: after 10 bytes, two zeros go in and the view starts at 12.
    // Callers pass target 0 for data that is neither vertices nor indices.
    int view(const void* data, std::size_t bytes, int target) {
        auto& bin = model_.buffers[0].data;
        while (bin.size() % 4 != 0) bin.push_back(0);
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = bin.size();
        v.byteLength = bytes;
        v.target = target;
        const auto* p = static_cast<const unsigned char*>(data);
        bin.insert(bin.end(), p, p + bytes);
        model_.bufferViews.push_back(v);
        return static_cast<int>(model_.bufferViews.size() - 1);
    }

    // `data` is a flat list whose length must be a multiple of `components`, and T must match
    // `component_type`, because nothing here checks either. For example, 72 floats with 3
    // components make an accessor of 24 elements.
    template <typename T>
    int accessor(const std::vector<T>& data, int components, int component_type, int type, int target,
                 bool bounds = false) {
        tinygltf::Accessor a;
        a.bufferView = view(data.data(), data.size() * sizeof(T), target);
        a.componentType = component_type;
        a.type = type;
        a.count = data.size() / static_cast<std::size_t>(components);
        // glTF requires minimum and maximum for vertex positions and for animation key times, so
        // those calls ask for bounds. They are kept per component: value i belongs to component i
        // % components, so index 4 of a VEC3 list is a y.
        if (bounds) {
            a.minValues.assign(static_cast<std::size_t>(components), 1e30);
            a.maxValues.assign(static_cast<std::size_t>(components), -1e30);
            for (std::size_t i = 0; i < data.size(); ++i) {
                const std::size_t c = i % static_cast<std::size_t>(components);
                const double v = static_cast<double>(data[i]);
                if (v < a.minValues[c]) a.minValues[c] = v;
                if (v > a.maxValues[c]) a.maxValues[c] = v;
            }
        }
        model_.accessors.push_back(a);
        return static_cast<int>(model_.accessors.size() - 1);
    }

    // Embeds the pixels as a PNG inside the buffer, so the model file needs no images beside it.
    // An encoder error is passed on before anything is added to the model.
    base::Result<int> texture(const std::vector<std::uint8_t>& rgba, std::string name) {
        auto png = encode_png_rgba(rgba, TEXTURE_SIDE, TEXTURE_SIDE);
        if (!png) return std::unexpected(png.error());
        tinygltf::Image img;
        img.name = std::move(name);
        img.mimeType = "image/png";
        img.bufferView = view(png->data(), png->size(), 0);
        model_.images.push_back(img);
        tinygltf::Texture t;
        t.sampler = 0;
        t.source = static_cast<int>(model_.images.size() - 1);
        model_.textures.push_back(t);
        return static_cast<int>(model_.textures.size() - 1);
    }

    int node(tinygltf::Node n) {
        model_.nodes.push_back(std::move(n));
        return static_cast<int>(model_.nodes.size() - 1);
    }

    base::Result<std::vector<std::uint8_t>> finish() {
        tinygltf::TinyGLTF writer;
        std::ostringstream out;
        // The last two arguments switch pretty printing off and the binary container on, so the
        // result is a .glb and not JSON text.
        if (!writer.WriteGltfSceneToStream(&model_, out, false, true)) {
            return base::fail(base::ErrorKind::Internal, "glTF writer failed");
        }
        const std::string s = out.str();
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }

private:
    tinygltf::Model model_;
};

// Faces of a box with normals and the corners of the atlas tile.
void append_box(const Box& b, std::vector<float>& pos, std::vector<float>& nrm, std::vector<float>& uv,
                std::vector<std::uint32_t>& idx) {
    const float tile = 1.0f / ATLAS_TILES;
    // The texture area is the inner 80 percent of the tile. Tile 5 is column 1, row 1, so u runs
    // from 0.275 to 0.475 instead of 0.25 to 0.5. The margin, about 6 pixels of 64, keeps
    // filtering and the first smaller mip levels from mixing in the neighbouring colours.
    const float u0 = static_cast<float>(b.tile % ATLAS_TILES) * tile + tile * 0.1f;
    const float v0 = static_cast<float>(b.tile / ATLAS_TILES) * tile + tile * 0.1f;
    const float u1 = u0 + tile * 0.8f, v1 = v0 + tile * 0.8f;
    const Vec3 lo = b.min, hi = b.max;
    struct Face {
        Vec3 n;
        Vec3 c[4];
    };
    // Corners run counter-clockwise seen from outside, which is the front side in glTF; reversing
    // a row would turn that face inward. Each row begins at the lower left corner, matching the
    // first entry of `uvs`, where the larger v is the bottom of the image.
    const Face faces[6] = {
        {{1, 0, 0}, {{hi.x, lo.y, hi.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}}},
        {{-1, 0, 0}, {{lo.x, lo.y, lo.z}, {lo.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, {lo.x, hi.y, lo.z}}},
        {{0, 1, 0}, {{lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z}}},
        {{0, -1, 0}, {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z}}},
        {{0, 0, 1}, {{lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}}},
        {{0, 0, -1}, {{hi.x, lo.y, lo.z}, {lo.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}}},
    };
    const float uvs[4][2] = {{u0, v1}, {u1, v1}, {u1, v0}, {u0, v0}};
    for (const Face& f : faces) {
        // Index of the face's first vertex, taken before its corners are added. Faces share no
        // vertices because each has its own normal, so a box comes to 24 vertices and 36 indices,
        // and the second box starts at 24.
        const auto base = static_cast<std::uint32_t>(pos.size() / 3);
        for (int k = 0; k < 4; ++k) {
            pos.insert(pos.end(), {f.c[k].x, f.c[k].y, f.c[k].z});
            nrm.insert(nrm.end(), {f.n.x, f.n.y, f.n.z});
            uv.insert(uv.end(), {uvs[k][0], uvs[k][1]});
        }
        idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
}

// A mesh of boxes; with `skinned`, each vertex follows its box's joint.
int box_mesh(Glb& g, const std::string& name, const std::vector<Box>& boxes, int material, bool skinned) {
    std::vector<float> pos, nrm, uv, weights;
    std::vector<std::uint16_t> joints;
    std::vector<std::uint32_t> idx;
    for (const Box& b : boxes) {
        append_box(b, pos, nrm, uv, idx);
        // append_box adds 24 vertices per box, and this count has to match it, or the joint and
        // weight lists would no longer line up with the positions. A full weight on a single joint
        // keeps every box rigid.
        for (int v = 0; v < 24; ++v) {
            joints.insert(joints.end(), {static_cast<std::uint16_t>(b.joint < 0 ? 0 : b.joint), 0, 0, 0});
            weights.insert(weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
        }
    }
    tinygltf::Primitive p;
    p.mode = TINYGLTF_MODE_TRIANGLES;
    p.material = material;
    p.attributes["POSITION"] = g.accessor(pos, 3, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                          TINYGLTF_TARGET_ARRAY_BUFFER, true);
    p.attributes["NORMAL"] = g.accessor(nrm, 3, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                        TINYGLTF_TARGET_ARRAY_BUFFER);
    p.attributes["TEXCOORD_0"] = g.accessor(uv, 2, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2,
                                            TINYGLTF_TARGET_ARRAY_BUFFER);
    // An unskinned mesh follows only the node it hangs on, so the joint and weight lists are left
    // out of the file.
    if (skinned) {
        p.attributes["JOINTS_0"] = g.accessor(joints, 4, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4,
                                              TINYGLTF_TARGET_ARRAY_BUFFER);
        p.attributes["WEIGHTS_0"] = g.accessor(weights, 4, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4,
                                               TINYGLTF_TARGET_ARRAY_BUFFER);
    }
    p.indices = g.accessor(idx, 1, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR,
                           TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    tinygltf::Mesh m;
    m.name = name;
    m.primitives.push_back(p);
    g.model().meshes.push_back(m);
    return static_cast<int>(g.model().meshes.size() - 1);
}

// A colour atlas: 4 x 4 tiles, each one colour with a little grain.
std::vector<std::uint8_t> atlas(const std::vector<Rgb>& tiles, std::uint64_t seed) {
    std::vector<std::uint8_t> px(std::size_t{TEXTURE_SIDE} * TEXTURE_SIDE * 4);
    const std::uint32_t tile_side = TEXTURE_SIDE / ATLAS_TILES;
    for (std::uint32_t y = 0; y < TEXTURE_SIDE; ++y) {
        for (std::uint32_t x = 0; x < TEXTURE_SIDE; ++x) {
            // Tiles are numbered along the rows from the top left, as append_box reads them: pixel
            // x = 70, y = 130 lies in column 1 of row 2, which is tile 9.
            const std::size_t t = (y / tile_side) * ATLAS_TILES + x / tile_side;
            // Tiles beyond the given colours become mid grey, so a list may be shorter than 16.
            const Rgb c = t < tiles.size() ? tiles[t] : Rgb{128, 128, 128};
            // Brightness factor of the grain: a noise value of 0.5 gives 1.0 and leaves the colour
            // as it is. The same factor goes on all three channels, so the hue is kept until a
            // channel reaches its limit.
            const float k = 0.9f + 0.2f * fbm(seed, static_cast<float>(x) / TEXTURE_SIDE,
                                               static_cast<float>(y) / TEXTURE_SIDE, 16, 3);
            const std::size_t i = (std::size_t{y} * TEXTURE_SIDE + x) * 4;
            // Bright colours can pass the limit, so the value is clamped before it is rounded: 240
            // with a factor of 1.1 would be 264 and is stored as 255.
            px[i] = base::saturating_cast<std::uint8_t>(clamp01(c.r * k / 255.0f) * 255.0f + 0.5f);
            px[i + 1] = base::saturating_cast<std::uint8_t>(clamp01(c.g * k / 255.0f) * 255.0f + 0.5f);
            px[i + 2] = base::saturating_cast<std::uint8_t>(clamp01(c.b * k / 255.0f) * 255.0f + 0.5f);
            px[i + 3] = 255;
        }
    }
    return px;
}

// A whole texture of one opaque colour, in the full TEXTURE_SIDE size because Glb::texture accepts
// no other.
std::vector<std::uint8_t> flat(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> px(std::size_t{TEXTURE_SIDE} * TEXTURE_SIDE * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    return px;
}

struct MaterialTextures {
    bool full_pbr = false;  // also normal, metallic-roughness and occlusion maps
    // Used as the roughness of the whole material when `full_pbr` is false; otherwise the
    // roughness map takes over.
    float roughness = 0.8f;
};

base::Result<int> add_material(Glb& g, const std::string& name, const std::vector<Rgb>& tiles,
                               std::uint64_t seed, MaterialTextures kind) {
    auto base_tex = g.texture(atlas(tiles, seed), name + "_base_colour");
    if (!base_tex) return std::unexpected(base_tex.error());
    tinygltf::Material m;
    m.name = name;
    m.pbrMetallicRoughness.baseColorTexture.index = *base_tex;
    // glTF takes a metallic factor of 1 when none is given, so 0 has to be set to keep the surface
    // from looking like metal.
    m.pbrMetallicRoughness.metallicFactor = 0.0;
    m.pbrMetallicRoughness.roughnessFactor = kind.roughness;
    if (kind.full_pbr) {
        // The colour (128, 128, 255) encodes a normal pointing straight out of the surface, so the
        // map adds no relief.
        auto normal = g.texture(flat(128, 128, 255), name + "_normal");
        // glTF reads roughness from green and metalness from blue: 210 / 255 is a roughness of
        // about 0.82, and blue 0 means no metal.
        auto mr = g.texture(flat(255, 210, 0), name + "_metallic_roughness");
        auto occ = g.texture(flat(255, 255, 255), name + "_occlusion");
        if (!normal || !mr || !occ) return base::fail(base::ErrorKind::Internal, "texture encoding failed");
        m.normalTexture.index = *normal;
        m.pbrMetallicRoughness.metallicRoughnessTexture.index = *mr;
        // The factors multiply the map, so both go to 1.0 to let the map's values through
        // unchanged. Metalness remains 0 because the map's blue channel is 0.
        m.pbrMetallicRoughness.metallicFactor = 1.0;
        m.pbrMetallicRoughness.roughnessFactor = 1.0;
        m.occlusionTexture.index = *occ;
    }
    g.model().materials.push_back(m);
    return static_cast<int>(g.model().materials.size() - 1);
}

// A joint's bind position relative to its parent.
Vec3 local_translation(const std::vector<Joint>& joints, std::size_t j) {
    // Joints have no rotation in the bind pose, so a plain difference of model positions is
    // enough. The player's spine at 1.05 under hips at 0.9 gives 0.15; a joint without a parent
    // keeps its model position.
    const int parent = joints[j].parent;
    return joints[j].pos - (parent < 0 ? Vec3{} : joints[static_cast<std::size_t>(parent)].pos);
}

struct Rig {
    int armature = -1;               // node index of the skeleton root
    std::vector<int> joint_nodes;    // node index per joint
};

// Joint nodes under an armature node, the skinned body, and the skin.
Rig add_rig(Glb& g, const std::string& armature_name, const std::vector<Joint>& joints, int body_mesh) {
    Rig rig;
    tinygltf::Node arm;
    arm.name = armature_name;
    rig.armature = g.node(arm);
    // Nodes are created first and linked in a second pass, so a joint may name a parent that
    // stands later in the list. The nodes are added in list order, which makes joint_nodes[i] the
    // node of joint i.
    for (std::size_t i = 0; i < joints.size(); ++i) {
        tinygltf::Node n;
        n.name = joints[i].name;
        const Vec3 t = local_translation(joints, i);
        n.translation = {t.x, t.y, t.z};
        rig.joint_nodes.push_back(g.node(n));
    }
    auto& nodes = g.model().nodes;
    for (std::size_t i = 0; i < joints.size(); ++i) {
        // A joint with parent -1 hangs directly under the armature node, which has no transform of
        // its own.
        const int parent = joints[i].parent < 0 ? rig.armature : rig.joint_nodes[static_cast<std::size_t>(joints[i].parent)];
        nodes[static_cast<std::size_t>(parent)].children.push_back(rig.joint_nodes[i]);
    }
    std::vector<float> ibm;
    // One matrix per joint, in the order of `skin.joints`. It moves a vertex from model space into
    // the space of its joint: a head joint at height 1.45 gets -1.45 as its y translation.
    for (const Joint& j : joints) {
        // Column-major inverse of a pure translation.
        ibm.insert(ibm.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -j.pos.x, -j.pos.y, -j.pos.z, 1});
    }
    tinygltf::Skin skin;
    skin.name = armature_name + "_skin";
    skin.skeleton = rig.armature;
    // The JOINTS_0 values written by box_mesh index this list and not the node list, which is why
    // the order of the joints must not change between the two.
    skin.joints = rig.joint_nodes;
    skin.inverseBindMatrices = g.accessor(ibm, 16, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4, 0);
    g.model().skins.push_back(skin);
    tinygltf::Node body;
    body.name = armature_name + "_body";
    body.mesh = body_mesh;
    body.skin = static_cast<int>(g.model().skins.size() - 1);
    // The node is added before the armature's children are looked up, because adding a node may
    // move the node vector and leave a reference into it dangling.
    const int body_node = g.node(body);
    g.model().nodes[static_cast<std::size_t>(rig.armature)].children.push_back(body_node);
    return rig;
}

// One sampler and the channel that drives `node`'s `path` with it.
void add_channel(tinygltf::Animation& anim, int input, int output, int node, const char* path) {
    // The sampler index counts within this animation and not within the model, so it is read from
    // `anim` right after the push.
    tinygltf::AnimationSampler s;
    s.input = input;
    s.output = output;
    s.interpolation = "LINEAR";
    anim.samplers.push_back(s);
    tinygltf::AnimationChannel ch;
    ch.sampler = static_cast<int>(anim.samplers.size() - 1);
    ch.target_node = node;
    ch.target_path = path;
    anim.channels.push_back(ch);
}

// Samples the phase functions at evenly spaced keys and stores the results as glTF channels.
// `joint_nodes` and `joints` must come from the same rig, as a motion's joint number indexes both.
void add_clips(Glb& g, const std::vector<ClipSpec>& clips, const std::vector<int>& joint_nodes,
               const std::vector<Joint>& joints) {
    // 17 keys make 16 equal steps, so the quarter points of a swing fall exactly on keys: the peak
    // at phase 0.25 is key 4. Both phase 0 and phase 1 are stored, and a clip made of whole swings
    // therefore ends in the pose it began with.
    constexpr int KEYS = 17;
    for (const ClipSpec& c : clips) {
        tinygltf::Animation anim;
        anim.name = c.name;
        std::vector<float> times;
        for (int k = 0; k < KEYS; ++k) times.push_back(c.seconds * static_cast<float>(k) / (KEYS - 1));
        // All channels of the clip share this one list of key times.
        const int input = g.accessor(times, 1, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, 0, true);
        for (const JointMotion& m : c.motions) {
            std::vector<float> rot;
            for (int k = 0; k < KEYS; ++k) {
                const float phase = static_cast<float>(k) / (KEYS - 1);
                // An empty function counts as angle 0. A motion that only has an offset thus still
                // gets a rotation channel, holding the identity (0, 0, 0, 1).
                const auto q = quat_xz(m.rot_x ? m.rot_x(phase) : 0.0f, m.rot_z ? m.rot_z(phase) : 0.0f);
                rot.insert(rot.end(), q.begin(), q.end());
            }
            const int node = joint_nodes[static_cast<std::size_t>(m.joint)];
            add_channel(anim, input, g.accessor(rot, 4, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, 0), node,
                        "rotation");
            if (m.offset) {
                std::vector<float> tr;
                // A translation channel replaces the node's translation instead of adding to it,
                // so the bind position is put back in. Hips at 0.9 with an offset of -0.25 are
                // written as 0.65; the bare offset would pull the joint to its parent's origin.
                const Vec3 t = local_translation(joints, static_cast<std::size_t>(m.joint));
                for (int k = 0; k < KEYS; ++k) {
                    const Vec3 o = m.offset(static_cast<float>(k) / (KEYS - 1));
                    tr.insert(tr.end(), {t.x + o.x, t.y + o.y, t.z + o.z});
                }
                add_channel(anim, input, g.accessor(tr, 3, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 0), node,
                            "translation");
            }
        }
        g.model().animations.push_back(anim);
    }
}

// Meant for a model with a single scene: it makes scene 0 the default, which is this one only when
// no scene was added before.
void one_scene(Glb& g, const std::string& name, std::vector<int> roots) {
    tinygltf::Scene s;
    s.name = name;
    s.nodes = std::move(roots);
    g.model().scenes.push_back(s);
    g.model().defaultScene = 0;
}

float deg(float d) { return d * PI / 180.0f; }

// ---- The player: 1.8 m, feet at the origin, facing +z.
base::Result<std::vector<std::uint8_t>> player_model() {
    // These values index `joints` below, so both lists have to keep the same order. Left is +x,
    // because the figure faces +z with y up.
    enum J { Hips, Spine, Chest, Head, ArmL, ArmR, LegL, LegR };
    const std::vector<Joint> joints = {
        {"hips", -1, {0, 0.9f, 0}},       {"spine", Hips, {0, 1.05f, 0}},   {"chest", Spine, {0, 1.3f, 0}},
        {"head", Chest, {0, 1.45f, 0}},   {"arm_l", Chest, {0.3f, 1.4f, 0}}, {"arm_r", Chest, {-0.3f, 1.4f, 0}},
        {"leg_l", Hips, {0.11f, 0.85f, 0}}, {"leg_r", Hips, {-0.11f, 0.85f, 0}},
    };
    // Atlas tiles: 0 skin, 1 shirt, 2 trousers, 3 shoes, 4 hair, 5 belt, 6 metal, 7 canvas.
    const std::vector<Rgb> tiles = {{222, 178, 144}, {56, 102, 160}, {64, 60, 56},  {60, 44, 32},
                                    {84, 58, 38},    {110, 76, 40},  {150, 152, 160}, {120, 110, 70}};
    // Boxes stand in model space, not relative to their joint. The hair reaches 1 cm past the head
    // on each side and 2 cm above it, so its faces lie outside the head's and do not flicker
    // against them.
    const std::vector<Box> body = {
        {{-0.2f, 0.85f, -0.11f}, {0.2f, 1.45f, 0.11f}, Chest, 1},   // torso
        {{-0.18f, 0.8f, -0.1f}, {0.18f, 0.95f, 0.1f}, Hips, 2},     // pelvis
        {{-0.18f, 1.45f, -0.18f}, {0.18f, 1.8f, 0.18f}, Head, 0},   // head
        {{-0.19f, 1.7f, -0.19f}, {0.19f, 1.82f, 0.19f}, Head, 4},   // hair
        {{0.21f, 0.8f, -0.08f}, {0.37f, 1.45f, 0.08f}, ArmL, 1},    // arms
        {{-0.37f, 0.8f, -0.08f}, {-0.21f, 1.45f, 0.08f}, ArmR, 1},
        {{0.02f, 0.0f, -0.09f}, {0.2f, 0.85f, 0.09f}, LegL, 2},     // legs
        {{-0.2f, 0.0f, -0.09f}, {-0.02f, 0.85f, 0.09f}, LegR, 2},
        {{0.02f, 0.0f, -0.09f}, {0.2f, 0.1f, 0.14f}, LegL, 3},      // shoes
        {{-0.2f, 0.0f, -0.09f}, {-0.02f, 0.1f, 0.14f}, LegR, 3},
    };
    Glb g;
    // The seed is a fixed number, so the grain comes out the same on each run.
    auto mat = add_material(g, "player", tiles, 0x706c61796572ULL, {true, 0.8f});
    if (!mat) return std::unexpected(mat.error());
    // The mesh has to exist before the rig, because add_rig stores its index in the body node.
    const int mesh = box_mesh(g, "player_body", body, *mat, true);
    const Rig rig = add_rig(g, "player", joints, mesh);
    // The four layer pieces, hidden by the client until worn.
    struct Layer {
        const char* name;
        int joint;
        Box box;
    };
    // Unlike the body, these boxes are measured from their joint, since they hang on the joint's
    // node and are not skinned. The hat's 0.33 to 0.45 over a head joint at 1.45 puts it between
    // 1.78 and 1.9. The joint inside each box is therefore -1.
    const Layer layers[] = {
        {"layer_hat", Head, {{-0.24f, 0.33f, -0.24f}, {0.24f, 0.45f, 0.24f}, -1, 5}},
        {"layer_helmet", Head, {{-0.21f, 0.1f, -0.21f}, {0.21f, 0.38f, 0.21f}, -1, 6}},
        {"layer_belt", Hips, {{-0.21f, -0.02f, -0.12f}, {0.21f, 0.05f, 0.12f}, -1, 5}},
        {"layer_backpack", Chest, {{-0.16f, -0.35f, -0.3f}, {0.16f, 0.05f, -0.11f}, -1, 7}},
    };
    for (const Layer& l : layers) {
        tinygltf::Node n;
        n.name = l.name;
        n.mesh = box_mesh(g, std::string(l.name) + "_mesh", {l.box}, *mat, false);
        // Taken into a variable first: adding the node may move the node vector, and the children
        // list on the next line is a reference into it.
        const int node = g.node(n);
        g.model().nodes[static_cast<std::size_t>(rig.joint_nodes[static_cast<std::size_t>(l.joint)])].children.push_back(node);
    }
    // Returns a function of the phase that owns copies of `amp` and `shift`, so it outlives this
    // call. A shift of 0.5 mirrors the movement: at phase 0.25 one leg stands at +28 degrees and
    // the other at -28.
    auto swing = [](float amp, float shift) { return [=](float p) { return deg(amp) * wave(p + shift); }; };
    auto still = [](float a) { return [=](float) { return deg(a); }; };
    auto nod = [](float amp) { return [=](float p) { return deg(amp) * wave(p); }; };
    // Each motion lists joint, x rotation, z rotation and offset, with {} for none. About x, a
    // negative angle brings a hanging limb forward, so sitting uses -90 for the legs. Children
    // inherit the turn of their parent: in "swim" the chest leans 60 degrees and the head turns
    // back 50, leaving 10. Walking moves the hips at twice the stride rate, highest at phase 0
    // with legs together and lowest at 0.25 with legs apart. "land" uses half a wave, so it dips
    // once and returns to the bind pose.
    const std::vector<ClipSpec> clips = {
        {"idle", 3.0f, {{Chest, nod(2), {}, {}}, {Head, nod(3), {}, {}}, {ArmL, nod(2), still(-4), {}}, {ArmR, nod(2), still(4), {}}}},
        {"walk", 1.0f, {{LegL, swing(28, 0), {}, {}}, {LegR, swing(28, 0.5f), {}, {}}, {ArmL, swing(20, 0.5f), {}, {}},
                        {ArmR, swing(20, 0), {}, {}}, {Head, nod(2), {}, {}},
                        {Hips, {}, {}, [](float p) { return Vec3{0, 0.02f * wave_cos(2 * p), 0}; }}}},
        {"run", 0.6f, {{LegL, swing(50, 0), {}, {}}, {LegR, swing(50, 0.5f), {}, {}}, {ArmL, swing(45, 0.5f), {}, {}},
                       {ArmR, swing(45, 0), {}, {}}, {Chest, still(10), {}, {}}, {Head, still(-8), {}, {}},
                       {Hips, {}, {}, [](float p) { return Vec3{0, 0.05f * wave_cos(2 * p), 0}; }}}},
        {"swim", 1.4f, {{Chest, still(60), {}, {}}, {Head, still(-50), {}, {}}, {ArmL, [](float p) { return deg(150) * wave(p); }, still(-30), {}},
                        {ArmR, [](float p) { return deg(150) * wave(p + 0.5f); }, still(30), {}},
                        {LegL, swing(15, 0), {}, {}}, {LegR, swing(15, 0.5f), {}, {}}}},
        {"fall", 0.8f, {{ArmL, still(-20), [](float p) { return deg(-120) + deg(10) * wave(p); }, {}},
                        {ArmR, still(-20), [](float p) { return deg(120) - deg(10) * wave(p); }, {}},
                        {LegL, still(-15), {}, {}}, {LegR, still(10), {}, {}}, {Head, still(10), {}, {}}}},
        {"land", 0.4f, {{Hips, [](float p) { return deg(-20) * wave(p * 0.5f); }, {},
                         [](float p) { return Vec3{0, -0.25f * wave(p * 0.5f), 0}; }},
                        {LegL, [](float p) { return deg(50) * wave(p * 0.5f); }, {}, {}},
                        {LegR, [](float p) { return deg(50) * wave(p * 0.5f); }, {}, {}},
                        {Head, [](float p) { return deg(10) * wave(p * 0.5f); }, {}, {}}}},
        {"sit", 2.0f, {{Hips, {}, {}, [](float) { return Vec3{0, -0.45f, 0}; }}, {LegL, still(-90), {}, {}},
                       {LegR, still(-90), {}, {}}, {ArmL, still(-30), {}, {}}, {ArmR, still(-30), {}, {}}, {Head, nod(3), {}, {}}}},
    };
    add_clips(g, clips, rig.joint_nodes, joints);
    one_scene(g, "player", {rig.armature});
    return g.finish();
}

// ---- Creatures: four legs, body, neck, head and tail, facing +z.
struct CreatureShape {
    // Also names the material, the armature and the scene, seeds the grain, and becomes the file
    // name in generate_models.
    std::string name;
    float leg;        // leg length
    float body_len, body_h, body_w;
    float neck;       // neck length
    float head;       // head size
    std::vector<Rgb> tiles;  // 0 coat, 1 belly, 2 dark (hooves, nose), 3 antler or tail tip
    bool antlers;
    bool bushy_tail;
};

// Derives every joint and box from the few lengths in the shape, so one function serves all
// creatures. Positions are in model space with the hooves at y = 0 and the body centred on x = z =
// 0.
base::Result<std::vector<std::uint8_t>> creature_model(const CreatureShape& c) {
    enum J { Body, Neck, Head, LegFL, LegFR, LegBL, LegBR, Tail };
    // Half the body length, so the body runs from -hz to hz: 1.3 gives 0.65 each way.
    const float hz = c.body_len * 0.5f;
    // Height of the back, from which neck, head and tail are placed: a leg of 0.75 and a body of
    // 0.5 put it at 1.25.
    const float top = c.leg + c.body_h;
    // Same order as the enum J above. Each leg's pivot is at the height of the body's underside,
    // so the leg swings from its upper end.
    const std::vector<Joint> joints = {
        {"body", -1, {0, c.leg + c.body_h * 0.5f, 0}},
        {"neck", Body, {0, top - c.body_h * 0.2f, hz * 0.8f}},
        {"head", Neck, {0, top + c.neck * 0.7f, hz + c.neck * 0.4f}},
        {"leg_fl", Body, {c.body_w * 0.35f, c.leg, hz * 0.75f}},
        {"leg_fr", Body, {-c.body_w * 0.35f, c.leg, hz * 0.75f}},
        {"leg_bl", Body, {c.body_w * 0.35f, c.leg, -hz * 0.75f}},
        {"leg_br", Body, {-c.body_w * 0.35f, c.leg, -hz * 0.75f}},
        {"tail", Body, {0, top - c.body_h * 0.2f, -hz}},
    };
    // Half the thickness of a leg: a body 0.42 wide gives 0.05, so the leg is about 0.1 thick.
    const float lw = c.body_w * 0.12f;
    std::vector<Box> boxes = {
        {{-c.body_w * 0.5f, c.leg, -hz}, {c.body_w * 0.5f, top, hz}, Body, 0},
        {{-c.body_w * 0.25f, top - c.body_h * 0.4f, hz * 0.7f}, {c.body_w * 0.25f, top + c.neck * 0.8f, hz + c.neck * 0.3f}, Neck, 0},
        {{-c.head * 0.4f, top + c.neck * 0.6f, hz + c.neck * 0.2f}, {c.head * 0.4f, top + c.neck * 0.6f + c.head * 0.7f, hz + c.neck * 0.2f + c.head * 1.3f}, Head, 0},
        {{-c.head * 0.15f, top + c.neck * 0.62f, hz + c.neck * 0.2f + c.head * 1.3f}, {c.head * 0.15f, top + c.neck * 0.62f + c.head * 0.2f, hz + c.neck * 0.2f + c.head * 1.4f}, Head, 2},
    };
    const int legs[] = {LegFL, LegFR, LegBL, LegBR};
    for (int l : legs) {
        const Vec3 p = joints[static_cast<std::size_t>(l)].pos;
        // The leg reaches 5 cm up into the body, so no gap opens at the joint when it swings. Its
        // lowest 8 percent is left to the dark hoof box that follows: 0.06 of a 0.75 leg.
        boxes.push_back({{p.x - lw, 0.08f * c.leg, p.z - lw}, {p.x + lw, c.leg + 0.05f, p.z + lw}, l, 0});
        boxes.push_back({{p.x - lw, 0.0f, p.z - lw}, {p.x + lw, 0.08f * c.leg, p.z + lw}, l, 2});
    }
    // A bushy tail is half as long as the body, any other 12 percent of it. For a body of 0.6 that
    // is 0.3, and the tip box then adds another fifth, from 0.3 to 0.36 behind the body.
    const float tail_len = c.bushy_tail ? c.body_len * 0.5f : c.body_len * 0.12f;
    const float tail_w = c.bushy_tail ? c.body_w * 0.25f : c.body_w * 0.1f;
    boxes.push_back({{-tail_w, top - c.body_h * 0.4f, -hz - tail_len}, {tail_w, top - c.body_h * 0.05f, -hz}, Tail, c.bushy_tail ? 0 : 1});
    if (c.bushy_tail) {
        boxes.push_back({{-tail_w, top - c.body_h * 0.4f, -hz - tail_len * 1.2f}, {tail_w, top - c.body_h * 0.05f, -hz - tail_len}, Tail, 3});
    }
    // The belly plate sticks out 1 cm below the body. Flush with the underside, the two faces
    // would lie in one plane and flicker.
    boxes.push_back({{-c.body_w * 0.45f, c.leg - 0.01f, -hz * 0.9f}, {c.body_w * 0.45f, c.leg + 0.02f, hz * 0.9f}, Body, 1});
    if (c.antlers) {
        // Equal to the upper edge of the head box above, so the antlers start on top of the head;
        // if that box changes, this sum has to follow.
        const float ay = top + c.neck * 0.6f + c.head * 0.7f;
        const float az = hz + c.neck * 0.2f + c.head * 0.3f;
        for (float side : {1.0f, -1.0f}) {
            // Both ends are chosen by side because Box needs min below max: multiplying by -1
            // would swap them and turn the faces inside out. The right post thus runs from -0.09
            // to -0.05.
            boxes.push_back({{side > 0 ? 0.05f : -0.09f, ay, az - 0.03f}, {side > 0 ? 0.09f : -0.05f, ay + 0.45f, az + 0.03f}, Head, 3});
            boxes.push_back({{side > 0 ? 0.09f : -0.35f, ay + 0.3f, az - 0.03f}, {side > 0 ? 0.35f : -0.09f, ay + 0.34f, az + 0.03f}, Head, 3});
        }
    }
    Glb g;
    // Seeding from the name gives each creature its own grain, repeated exactly on every run.
    auto mat = add_material(g, c.name, c.tiles, base::fnv1a64(c.name), {false, 0.9f});
    if (!mat) return std::unexpected(mat.error());
    const int mesh = box_mesh(g, c.name + "_body", boxes, *mat, true);
    const Rig rig = add_rig(g, c.name, joints, mesh);
    auto swing = [](float amp, float shift) { return [=](float p) { return deg(amp) * wave(p + shift); }; };
    auto still = [](float a) { return [=](float) { return deg(a); }; };
    // How far the body sinks when resting: 55 percent of the leg length, or about 0.41 for a leg
    // of 0.75.
    const float drop = c.leg * 0.55f;
    // Walking moves diagonal legs together, the other pair half a cycle later. Running sets the
    // two front legs 0.1 apart and the back pair half a cycle after them. When grazing, neck and
    // head add up to about 90 degrees, since the head hangs on the neck, and the head nods twice
    // per clip. The names are spelled out here while character_models takes its list from
    // CREATURE_CLIPS, so a rename has to reach both.
    const std::vector<ClipSpec> clips = {
        {"Idle", 4.0f, {{Head, [](float p) { return deg(4) * wave(p); }, {}, {}}, {Tail, {}, swing(15, 0), {}}}},
        {"Walk", 1.2f, {{LegFL, swing(22, 0), {}, {}}, {LegBR, swing(22, 0), {}, {}}, {LegFR, swing(22, 0.5f), {}, {}},
                        {LegBL, swing(22, 0.5f), {}, {}}, {Head, swing(3, 0.25f), {}, {}}}},
        {"Run", 0.5f, {{LegFL, swing(45, 0), {}, {}}, {LegFR, swing(45, 0.1f), {}, {}}, {LegBL, swing(45, 0.5f), {}, {}},
                       {LegBR, swing(45, 0.6f), {}, {}}, {Neck, still(-10), {}, {}},
                       {Body, swing(5, 0), {}, [](float p) { return Vec3{0, 0.04f * wave_cos(p), 0}; }}}},
        {"Graze", 3.0f, {{Neck, [](float p) { return deg(70) + deg(4) * wave(p); }, {}, {}},
                         {Head, [](float p) { return deg(20) + deg(6) * wave(2 * p); }, {}, {}}, {Tail, {}, swing(10, 0), {}}}},
        {"Rest", 4.0f, {{Body, {}, {}, [drop](float) { return Vec3{0, -drop, 0}; }}, {LegFL, still(-85), {}, {}},
                        {LegFR, still(-85), {}, {}}, {LegBL, still(85), {}, {}}, {LegBR, still(85), {}, {}},
                        {Head, [](float p) { return deg(3) * wave(p); }, {}, {}}}},
    };
    add_clips(g, clips, rig.joint_nodes, joints);
    one_scene(g, c.name, {rig.armature});
    return g.finish();
}

// ---- The glider: a frame and two canvas wings that unfold.
base::Result<std::vector<std::uint8_t>> glider_model() {
    Glb g;
    // Material 0 is the canvas: its base colour texture is the canvas atlas.
    const std::vector<Rgb> canvas = {{200, 60, 44}, {236, 226, 200}, {200, 60, 44}, {236, 226, 200},
                                     {236, 226, 200}, {200, 60, 44}, {236, 226, 200}, {200, 60, 44},
                                     {200, 60, 44}, {236, 226, 200}, {200, 60, 44}, {236, 226, 200},
                                     {236, 226, 200}, {200, 60, 44}, {236, 226, 200}, {200, 60, 44}};
    // Materials are numbered in the order of these calls, so the canvas has to be added before the
    // frame to become 0.
    auto cloth = add_material(g, "canvas", canvas, 0x63616e766173ULL, {false, 0.9f});
    // One colour is enough because the frame boxes show only tile 0.
    auto metal = add_material(g, "frame", {{90, 92, 98}}, 0x6672616d65ULL, {false, 0.4f});
    if (!cloth || !metal) return base::fail(base::ErrorKind::Internal, "glider textures failed");
    // Builds one wing from four panels side by side, each 0.3 wide, and returns its node. With
    // side 1 the panels run from 0.05 to 0.35 and on to 1.25; side -1 mirrors them.
    auto wing = [&](const char* name, float side) {
        std::vector<Box> boxes;
        for (int i = 0; i < 4; ++i) {
            const float x0 = side * (0.05f + 0.3f * static_cast<float>(i));
            const float x1 = side * (0.35f + 0.3f * static_cast<float>(i));
            // On the mirrored side x0 is the larger value, so min and max put the corners back in
            // order. Each panel lies 1 cm lower and is shorter than the one before: z goes from
            // -0.6 .. 0.5 at the centre to -0.3 .. 0.35 at the tip. Panel i shows tile i, which
            // makes the stripes.
            boxes.push_back({{std::min(x0, x1), -0.01f * static_cast<float>(i), -0.6f + 0.1f * static_cast<float>(i)},
                             {std::max(x0, x1), 0.02f - 0.01f * static_cast<float>(i), 0.5f - 0.05f * static_cast<float>(i)},
                             -1, i});
        }
        tinygltf::Node n;
        n.name = name;
        n.mesh = box_mesh(g, std::string(name) + "_mesh", boxes, *cloth, false);
        return g.node(n);
    };
    const int left = wing("wing_l", 1.0f);
    const int right = wing("wing_r", -1.0f);
    tinygltf::Node frame;
    frame.name = "frame";
    frame.mesh = box_mesh(g, "frame_mesh",
                          {{{-0.03f, -0.8f, -0.03f}, {0.03f, 0.0f, 0.03f}, -1, 0},
                           {{-0.6f, -0.82f, -0.03f}, {0.6f, -0.76f, 0.03f}, -1, 0}},
                          *metal, false);
    // The wings are children of the frame and have no translation, so their origin lies on the
    // centre line and scaling along x draws them in towards it.
    frame.children = {left, right};
    const int frame_node = g.node(frame);
    // The client hangs the model from the player's shoulders (1.4 m above the feet): the
    // control bar is there, the wings 0.8 m higher, just over the head.
    tinygltf::Node root;
    root.name = "glider";
    // Lifts the whole model so that the control bar, at -0.82 to -0.76 in the frame, comes to
    // about 0, the point the model is hung by.
    root.translation = {0, 0.8, 0};
    root.children = {frame_node};
    const int root_node = g.node(root);
    // Deploy spreads the wings from folded to open; Fold closes them.
    auto scale_clip = [&](const char* name, float from, float to) {
        tinygltf::Animation anim;
        anim.name = name;
        std::vector<float> times, scales;
        // Nine keys over 0.6 seconds, one every 0.075, so the eased curve survives the linear
        // interpolation between keys.
        for (int k = 0; k <= 8; ++k) {
            const float t = static_cast<float>(k) / 8.0f;
            times.push_back(0.6f * t);
            const float s = from + (to - from) * smooth(t);
            // Only x is scaled, so the wings keep their depth and thickness. At 0.05 the wing tip
            // moves from 1.25 to about 0.06.
            scales.insert(scales.end(), {s, 1.0f, 1.0f});
        }
        const int input = g.accessor(times, 1, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, 0, true);
        const int output = g.accessor(scales, 3, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 0);
        // Both wings use the same keys, so they open and close in step.
        for (int node : {left, right}) add_channel(anim, input, output, node, "scale");
        g.model().animations.push_back(anim);
    };
    scale_clip("Deploy", 0.05f, 1.0f);
    scale_clip("Fold", 1.0f, 0.05f);
    one_scene(g, "glider", {root_node});
    return g.finish();
}

// ---- Objects: their solid boxes, in cells from the object's corner.
std::vector<Box> object_boxes(std::span<const game::objects::ObjectBox> solid, int tile) {
    std::vector<Box> boxes;
    for (const auto& b : solid) {
        // Object models carry no skeleton, hence joint -1. One cell becomes one model unit, with
        // the origin at the object's corner and not at its centre.
        boxes.push_back({{b.min[0], b.min[1], b.min[2]}, {b.max[0], b.max[1], b.max[2]}, -1, tile});
    }
    return boxes;
}

// Writes one scene for the solid boxes and, for a kind that has an open state, a second scene
// named with "_open". Both use the same material, so the texture is stored once.
base::Result<std::vector<std::uint8_t>> object_model(const game::objects::ObjectKindDef& kind, std::string_view stem) {
    Glb g;
    const std::vector<Rgb> wood = {{150, 110, 64}, {120, 86, 50}, {176, 136, 84}, {96, 70, 44}};
    auto mat = add_material(g, std::string(stem), wood, base::fnv1a64(stem), {false, 0.8f});
    if (!mat) return std::unexpected(mat.error());
    auto scene_of = [&](std::span<const game::objects::ObjectBox> boxes, const std::string& name) {
        tinygltf::Node n;
        n.name = name;
        n.mesh = box_mesh(g, name + "_mesh", object_boxes(boxes, 0), *mat, false);
        const int node = g.node(n);
        tinygltf::Scene s;
        s.name = name;
        s.nodes = {node};
        g.model().scenes.push_back(s);
    };
    scene_of(kind.solid, std::string(stem));
    // Kinds without open boxes get a single scene. The closed scene is added first, so default
    // scene 0 is the closed one.
    if (!kind.solid_open.empty()) scene_of(kind.solid_open, std::string(stem) + "_open");
    g.model().defaultScene = 0;
    return g.finish();
}

// A file to write and the function that builds its bytes. The function runs later on a worker
// thread, so whatever it captures must still be alive then.
struct ModelJob {
    std::string path;
    std::function<base::Result<std::vector<std::uint8_t>>()> make;
};

// The values are matched to CreatureShape by position, and six of them in a row are floats, so the
// compiler does not notice two swapped lengths: leg, body length, height, width, neck, head.
std::vector<CreatureShape> creature_shapes() {
    const std::vector<Rgb> deer = {{138, 84, 50}, {196, 170, 130}, {40, 32, 28}, {200, 184, 150}};
    const std::vector<Rgb> fox = {{196, 90, 36}, {236, 228, 214}, {36, 28, 24}, {240, 236, 228}};
    return {
        {"red_deer", 0.75f, 1.3f, 0.5f, 0.42f, 0.45f, 0.28f, deer, true, false},
        {"red_deer_calf", 0.8f, 1.1f, 0.42f, 0.36f, 0.4f, 0.3f, deer, false, false},
        {"red_fox", 0.22f, 0.6f, 0.2f, 0.18f, 0.12f, 0.15f, fox, false, true},
    };
}

}  // namespace

// Pairs each character file with names of its clips and nodes, without building anything. The
// paths repeat those of generate_models, so a new creature or a moved file has to be entered in
// both places.
std::vector<ModelSpec> character_models() {
    std::vector<ModelSpec> specs;
    specs.push_back({"models/player/player.glb", {PLAYER_CLIPS.begin(), PLAYER_CLIPS.end()},
                     {PLAYER_NODES.begin(), PLAYER_NODES.end()}});
    specs.push_back({"models/creatures/red_deer.glb", {CREATURE_CLIPS.begin(), CREATURE_CLIPS.end()}, {"head"}});
    specs.push_back({"models/creatures/red_deer_calf.glb", {CREATURE_CLIPS.begin(), CREATURE_CLIPS.end()}, {"head"}});
    specs.push_back({"models/creatures/red_fox.glb", {CREATURE_CLIPS.begin(), CREATURE_CLIPS.end()}, {"head"}});
    specs.push_back({"models/glider.glb", {GLIDER_CLIPS.begin(), GLIDER_CLIPS.end()}, {"wing_l", "wing_r"}});
    return specs;
}

// Builds the full job list before any thread starts, so the workers only read it. Each job makes
// its own model, and results do not depend on the number of workers.
base::Status generate_models(const Output& out, std::size_t workers) {
    std::vector<ModelJob> jobs;
    jobs.push_back({"models/player/player.glb", player_model});
    for (const CreatureShape& c : creature_shapes()) {
        // The shape is captured by value, because the list returned by creature_shapes() is gone
        // once this loop ends.
        jobs.push_back({"models/creatures/" + c.name + ".glb", [c] { return creature_model(c); }});
    }
    jobs.push_back({"models/glider.glb", glider_model});
    for (const auto& kind : game::objects::object_kinds()) {
        const std::string path(kind.model);
        const std::string stem = std::filesystem::path(path).stem().string();
        // The kind is captured by reference, so the table behind object_kinds() has to stay in
        // place until run_jobs returns; the stem is local to this turn and is copied.
        jobs.push_back({path, [&kind, stem] { return object_model(kind, stem); }});
    }
    // Runs on several threads at once, so out.write is called concurrently, and two jobs must not
    // have the same path.
    return run_jobs(jobs.size(), workers, [&](std::size_t i) -> base::Status {
        auto bytes = jobs[i].make();
        // The path goes before the message, as the builders' own errors do not tell which file was
        // being made.
        if (!bytes) return base::fail(bytes.error().kind, jobs[i].path + ": " + bytes.error().message);
        return out.write(jobs[i].path, *bytes);
    });
}

}  // namespace tools::asset_gen
