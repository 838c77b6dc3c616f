// The asset loader, the node tree's placement and visibility, and scene instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/query.hpp"
#include "engine/stages.hpp"
#include "engine/tasks.hpp"
#include "renderer/animation/player.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/image/png.hpp"
#include "renderer/loader/asset_loader.hpp"
#include "renderer/skinning/skinning.hpp"
#include "renderer/tests/tiny_glb.hpp"
#include "test_paths.hpp"

namespace renderer::scene_test {
namespace {

using hierarchy::GlobalTransform;
using hierarchy::InheritedVisibility;
using hierarchy::Transform;
using hierarchy::Visibility;

// glm stores matrices by column, so column 3 holds the position. The component is read without a
// null check: the entity needs a GlobalTransform, which for a freshly spawned node means an update
// must have run first.
glm::vec3 origin_of(const engine::World& w, engine::Entity e) { return glm::vec3(w.get<GlobalTransform>(e)->matrix[3]); }

// The tolerance is absolute and applied per axis. The checks are non-fatal, so one call reports
// every axis that is off.
void expect_near(glm::vec3 a, glm::vec3 b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

// Hangs a chain of `length` nodes, each 1 mm above the last, below the body (at depth 2).
test_glb::Options with_chain(std::size_t length) {
    test_glb::Options o;
    // The length is captured by value because the edit runs inside test_glb::make, after this
    // function has returned.
    o.edit = [length](tinygltf::Model& m) {
        // Taken before anything is appended, so it is the index the chain's first node will get: 4
        // for the plain rig, whose nodes are 0 to 3.
        const int first = static_cast<int>(m.nodes.size());
        for (std::size_t i = 0; i < length; ++i) {
            tinygltf::Node n;
            n.translation = {0, 0.001, 0};
            // Names a node that the next round appends. With a length of 3 on the plain rig, node
            // 4 holds 5, node 5 holds 6, and node 6 stays a leaf.
            if (i + 1 < length) n.children = {first + static_cast<int>(i) + 1};
            m.nodes.push_back(n);
        }
        // Node 3 is the body at depth 2, so the chain's last node lies at depth 2 + length. The
        // length must be at least 1, or the body would name a child that was never appended.
        m.nodes[3].children = {first};
    };
    return o;
}

// Counts, in Last, the GlobalTransforms and InheritedVisibility written since the last update.
struct Writes {
    std::size_t transforms = 0, visibility = 0;
};

// Sets up an app with the hierarchy and a counter over what it writes. Tests read the counter
// after app.update(), and it then covers that update alone.
void hierarchy_app(engine::App& app) {
    app.add_plugin(hierarchy::HierarchyPlugin{});
    app.init_resource<Writes>();
    app.add_systems(engine::Last, engine::system("count_writes", [](engine::World& w) {
                        Writes& n = w.resource_mut<Writes>();
                        // Starts from zero each time it runs, so the counts do not add up over
                        // updates and a still tree reads as 0.
                        n = {};
                        w.query<const GlobalTransform>().changed<GlobalTransform>().each([&](const GlobalTransform&) { ++n.transforms; });
                        w.query<const InheritedVisibility>().changed<InheritedVisibility>().each(
                            [&](const InheritedVisibility&) { ++n.visibility; });
                    }));
}

// Four levels with a gap: parent, child, a group without a Transform, and a leaf. The expected
// positions check that the turn reaches down through the gap, and the counter checks how many
// global transforms an update writes.
TEST(Hierarchy, ChildrenArePlacedThroughTheirParentsAndOnlyChangesAreWritten) {
    engine::App app;
    hierarchy_app(app);
    engine::World& w = app.world();
    Transform turned;
    turned.translation = {1, 0, 0};
    // A quarter turn about y takes +z to +x. The child's offset (0, 0, 1) becomes (1, 0, 0), and
    // with the parent at (1, 0, 0) it lands at (2, 0, 0). The leaf's offset lies along the axis
    // and stays (0, 2, 0).
    turned.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    const engine::Entity parent = w.spawn(turned);
    const engine::Entity child = w.spawn(Transform{{0, 0, 1}});
    w.set_parent(child, parent);
    // A node without a placement of its own passes its parent's on.
    const engine::Entity group = w.spawn();
    w.set_parent(group, child);
    const engine::Entity leaf = w.spawn(Transform{{0, 2, 0}});
    w.set_parent(leaf, group);

    app.update();
    expect_near(origin_of(w, child), {2, 0, 0}, "the child, turned with its parent");
    expect_near(origin_of(w, leaf), {2, 2, 0}, "the leaf below a node without a transform");
    // Three of the four entities have a Transform: parent, child and leaf. The group has none and
    // adds nothing to the count.
    EXPECT_EQ(w.resource<Writes>().transforms, 3u);

    app.update();
    EXPECT_EQ(w.resource<Writes>().transforms, 0u) << "a still tree writes nothing";

    // Only the root's own Transform changes here, yet all three global transforms must be written
    // again, since the child's and the leaf's are derived from it.
    w.get_mut<Transform>(parent)->translation = {0, 0, 0};
    app.update();
    expect_near(origin_of(w, leaf), {1, 2, 0}, "the leaf after its root moved");
    EXPECT_EQ(w.resource<Writes>().transforms, 3u);
}

// Runs one tree through several visibility states without rebuilding it, so a state left over from
// the row before would show up as a wrong answer in the next.
TEST(Hierarchy, HiddenParentsHideEverythingBelowAndDespawnTakesTheSubtree) {
    engine::App app;
    hierarchy_app(app);
    engine::World& w = app.world();
    const engine::Entity root = w.spawn(Transform{}, Visibility{true});
    const engine::Entity mid = w.spawn(Transform{}, Visibility{true});
    const engine::Entity leaf = w.spawn(Transform{}, Visibility{true});
    const engine::Entity hidden_leaf = w.spawn(Transform{}, Visibility{false});
    w.set_parent(mid, root);
    w.set_parent(leaf, mid);
    w.set_parent(hidden_leaf, mid);

    struct Case {
        bool root_visible, mid_visible;
        bool leaf, hidden_leaf;
    };
    // The second row hides from the top, the third from the middle with the root shown again, and
    // the last repeats the first to show that the leaf comes back. The hidden leaf stays hidden in
    // every row because its own flag is off.
    for (const Case c : {Case{true, true, true, false}, Case{false, true, false, false}, Case{true, false, false, false},
                         Case{true, true, true, false}}) {
        w.get_mut<Visibility>(root)->visible = c.root_visible;
        w.get_mut<Visibility>(mid)->visible = c.mid_visible;
        app.update();
        EXPECT_EQ(w.get<InheritedVisibility>(leaf)->visible, c.leaf) << c.root_visible << c.mid_visible;
        EXPECT_EQ(w.get<InheritedVisibility>(hidden_leaf)->visible, c.hidden_leaf) << c.root_visible << c.mid_visible;
    }
    // The loop's last update already settled the flags. One more without any change must write
    // none of them.
    app.update();
    EXPECT_EQ(w.resource<Writes>().visibility, 0u) << "unchanged visibility is not written again";

    // The root alone is despawned; the other three must go with it through the parent links.
    w.despawn(root);
    for (const engine::Entity e : {root, mid, leaf, hidden_leaf}) EXPECT_FALSE(w.is_alive(e));
}

TEST(SceneLabel, NamesAFileAndItsSceneByIndex) {
    struct Case {
        const char* label;
        bool ok;
        const char* path;
        std::uint32_t scene;
    };
    // A path without a label means scene 0. After '#' the text must be "Scene" followed by digits
    // to the end, so a missing number, a trailing letter, a minus sign and another kind of label
    // are all refused.
    for (const Case c : {Case{"models/player/player.glb#Scene0", true, "models/player/player.glb", 0},
                         Case{"a.glb#Scene12", true, "a.glb", 12}, Case{"a.glb", true, "a.glb", 0},
                         Case{"a.glb#Mesh0", false, "", 0}, Case{"a.glb#Scene", false, "", 0},
                         Case{"a.glb#Scene1x", false, "", 0}, Case{"a.glb#Scene-1", false, "", 0}}) {
        const auto parsed = loader::parse_scene_label(c.label);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.label;
        // A refused label leaves the optional empty, so the reads below must not be reached. The
        // path and scene in those rows are placeholders that nothing compares.
        if (!c.ok) continue;
        EXPECT_EQ(parsed->first, c.path) << c.label;
        EXPECT_EQ(parsed->second, c.scene) << c.label;
    }
}

// Checks one reading of the small rig from end to end: nodes, skin, image, mesh layout and the
// three clips, one for each way of interpolating.
TEST(Gltf, ReadsNodesSkinsClipsImagesAndSkinnedMeshes) {
    const auto bytes = test_glb::make();
    auto doc = loader::parse_glb(bytes);
    ASSERT_TRUE(doc) << doc.error().message;
    // The result holds a pointer to the document, hence the two dereferences. The reference is
    // good for as long as doc lives.
    const loader::Document& d = **doc;
    ASSERT_EQ(d.nodes.size(), 4u);
    EXPECT_EQ(d.nodes[2].name, "head");
    EXPECT_FLOAT_EQ(d.nodes[2].transform.translation.y, 1.0f);
    ASSERT_EQ(d.skins.size(), 1u);
    // Joints are given as node indices: node 1 is the lower part and node 2 the head.
    EXPECT_EQ(d.skins[0].joints, (std::vector<std::uint32_t>{1, 2}));
    // Column 3, row 1 is the y translation of the second joint's inverse bind matrix. It is -1
    // because it undoes the head's bind position at y = 1.
    EXPECT_FLOAT_EQ((*d.skins[0].inverse_binds)[1][3][1], -1.0f);
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_TRUE(d.images[0].srgb) << "a base colour image is sampled as sRGB";
    EXPECT_EQ(d.images[0].data.size(), 16u);
    EXPECT_EQ(d.images[0].data[0], 255);
    ASSERT_EQ(d.meshes.size(), 1u);
    const loader::PrimitiveData& p = d.meshes[0].primitives[0];
    EXPECT_TRUE(p.skinned);
    // The skinned layout takes 64 bytes a vertex. The weights are its last 16, which the skin
    // weight test below relies on when it reads at byte 48.
    EXPECT_EQ(p.mesh.layout.stride, 64u);
    EXPECT_EQ(p.mesh.indices.size(), 72u);
    EXPECT_FLOAT_EQ(p.max.y, 1.6f);
    ASSERT_EQ(d.animations.size(), 3u);
    EXPECT_EQ(d.animation("bend")->curves[0].interpolation, animation::Interpolation::Linear);
    EXPECT_EQ(d.animation("hop")->curves[0].interpolation, animation::Interpolation::Step);
    EXPECT_EQ(d.animation("ease")->curves[0].interpolation, animation::Interpolation::CubicSpline);
    // A cubic spline stores three values per key (in-tangent, value, out-tangent), so two keys
    // make six.
    EXPECT_EQ(d.animation("ease")->curves[0].values.size(), 6u);
    // An unknown clip name gives null. The lookups above dereference theirs directly, which works
    // because the rig has those clips.
    EXPECT_EQ(d.animation("missing"), nullptr);
}

TEST(Gltf, RefusesBrokenFiles) {
    // The magic and version 2 are right, but these are 11 bytes and a GLB header alone takes 12.
    const std::vector<std::uint8_t> garbage = {'g', 'l', 'T', 'F', 2, 0, 0, 0, 9, 9, 9};
    EXPECT_FALSE(loader::parse_glb(garbage));
    auto cut = test_glb::make();
    // The header still states the full length, so the file claims more bytes than are left.
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(loader::parse_glb(cut)) << "a file cut short";
    EXPECT_FALSE(loader::parse_glb({})) << "an empty file";
    test_glb::Options past_the_buffer;
    past_the_buffer.first_joint = 64;
    EXPECT_FALSE(loader::parse_glb(test_glb::make(past_the_buffer))) << "a joint index past the joint buffer";
    // Trees an instance could never finish spawning (rig 0 holds lower 1 and body 3; lower holds head 2).
    struct Tree {
        const char* name;
        std::vector<int> rig, lower;
        const char* error;
    };
    // In the first two trees node 0 is its own ancestor, directly or by way of node 1, so climbing
    // from it never reaches a root. The third has no loop, but the head hangs below both the rig
    // and the lower part.
    for (const Tree& t : {Tree{"rig its own child", {0, 1, 3}, {2}, "node 0 has no root: its ancestors loop"},
                          Tree{"rig and lower each other's child", {1, 3}, {2, 0}, "node 0 has no root: its ancestors loop"},
                          Tree{"head with two parents", {1, 2, 3}, {2}, "node 2 has two parents"}}) {
        test_glb::Options o;
        o.rig_children = t.rig;
        o.lower_children = t.lower;
        const auto doc = loader::parse_glb(test_glb::make(o));
        ASSERT_FALSE(doc) << t.name;
        EXPECT_EQ(doc.error().message, t.error) << t.name;
    }
    // A tree one level deeper than an instance's walks may go (SceneFiles spawns the deepest).
    const auto deep = loader::parse_glb(test_glb::make(with_chain(loader::MAX_NODE_DEPTH - 1)));
    ASSERT_FALSE(deep) << "a tree too deep";
    // The chain starts at node 4, so its last node is 4 + 1023 - 1 = 1026, the one the message
    // names. The 1024 in the text is written out and must follow MAX_NODE_DEPTH if that changes.
    EXPECT_EQ(deep.error().message, "node " + std::to_string(4 + loader::MAX_NODE_DEPTH - 2) + " lies deeper than 1024 levels");
    // Accessors that name what is not there or claim more than any file holds (accessor 0 is
    // the body's positions), and the texture's image in a view past its buffer.
    struct Accessor {
        const char* name;
        std::function<void(tinygltf::Model&)> edit;
        const char* error;
    };
    // The two counts test different checks: 2^20 values overrun the view, while 2^40 are refused
    // for their number alone. Both are written as std::size_t, since a 40-bit shift does not fit
    // an int.
    const Accessor accessors[] = {
        {"a view that is not there", [](tinygltf::Model& m) { m.accessors[0].bufferView = 99; },
         "mesh 'body': accessor 0 reads past its buffer"},
        {"a buffer that is not there", [](tinygltf::Model& m) { m.bufferViews[0].buffer = 7; },
         "mesh 'body': accessor 0 reads past its buffer"},
        {"a count past the view", [](tinygltf::Model& m) { m.accessors[0].count = std::size_t{1} << 20; },
         "mesh 'body': accessor 0 reads past its buffer"},
        {"a count past any file", [](tinygltf::Model& m) { m.accessors[0].count = std::size_t{1} << 40; },
         "mesh 'body': accessor 0 holds too many values"},
        {"a count past any file without data", [](tinygltf::Model& m) {
             // glTF lets an accessor have no view, and its values are then zeros. No buffer bounds
             // the count in that case, so the limit on the number of values has to catch it.
             m.accessors[0].bufferView = -1;
             m.accessors[0].count = std::size_t{1} << 40;
         },
         "mesh 'body': accessor 0 holds too many values"},
        {"an image view longer than its buffer",
         [](tinygltf::Model& m) { m.bufferViews[static_cast<std::size_t>(m.images[0].bufferView)].byteLength = std::size_t{1} << 20; },
         "image 'red' reads past its buffer"},
        {"an image view starting past its buffer",
         [](tinygltf::Model& m) { m.bufferViews[static_cast<std::size_t>(m.images[0].bufferView)].byteOffset = std::size_t{1} << 20; },
         "image 'red' reads past its buffer"},
    };
    for (const Accessor& a : accessors) {
        test_glb::Options o;
        o.edit = a.edit;
        const auto doc = loader::parse_glb(test_glb::make(o));
        ASSERT_FALSE(doc) << a.name;
        EXPECT_EQ(doc.error().message, a.error) << a.name;
    }
}

// A binary of nothing but its JSON, nested `depth` levels deep in the asset's extras, the
// innermost array holding a string of a quote and 300 opening brackets.
std::vector<std::uint8_t> nested_json_glb(std::size_t depth) {
    // The three objects (the file, asset, extras) are levels 1 to 3, and the arrays make up the
    // rest: a depth of 256 gives 253 brackets. The depth must be at least 3, as the subtraction is
    // unsigned. The escaped quote catches a scan that takes it for the string's end, which would
    // then count 300 more levels.
    std::string json = R"({"asset":{"version":"2.0","extras":{"a":)" + std::string(depth - 3, '[') + "\"\\\"" +
                       std::string(300, '[') + "\"" + std::string(depth - 3, ']') + "}}}";
    while (json.size() % 4 != 0) json.push_back(' ');
    // Writes the lowest byte first by shifting, so the result does not depend on the host's byte
    // order.
    const auto le32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    std::vector<std::uint8_t> out = {'g', 'l', 'T', 'F'};
    le32(out, 2);
    // The total length is the 12-byte file header, the 8-byte chunk header and the JSON. There is
    // no binary chunk.
    le32(out, static_cast<std::uint32_t>(20 + json.size()));
    le32(out, static_cast<std::uint32_t>(json.size()));
    le32(out, 0x4E4F534Au);  // "JSON"
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

// JSON nested deeper than any model's is refused before the reader's parser, which goes a call
// deeper for each level, runs out of stack on it; brackets inside strings do not count.
TEST(Gltf, JsonNestedDeeperThanAModelsIsRefused) {
    // Exactly at the limit, with 300 more brackets inside the string: it is read only if those do
    // not count.
    const auto deepest = loader::parse_glb(nested_json_glb(256));
    EXPECT_TRUE(deepest) << deepest.error().message;
    // 257 is the first depth past the limit. 500000 makes a file of about 1 MB, deep enough to
    // show that the refusal comes before any recursion.
    for (const std::size_t depth : {257u, 500000u}) {
        const auto doc = loader::parse_glb(nested_json_glb(depth));
        ASSERT_FALSE(doc) << depth;
        EXPECT_EQ(doc.error().message, "the file's JSON nests deeper than 256 levels") << depth;
    }
}

// What a file names must be there, and what it needs must be read: else it is refused, never
// drawn in part or with nothing where something was asked for.
TEST(Gltf, FilesNamingWhatIsNotThereOrNeedingWhatIsNotReadAreRefused) {
    struct Case {
        const char* what;
        std::function<void(tinygltf::Model&)> edit;
        const char* error;  // "": read
    };
    // Most rows break one reference or one need of a rig that is otherwise whole, and the message
    // must name the object at fault. The rows with an empty error mark what must still be read.
    const Case cases[] = {
        {"a node's mesh", [](tinygltf::Model& m) { m.nodes[3].mesh = 9; }, "node 'body': a mesh out of range"},
        {"a node's skin", [](tinygltf::Model& m) { m.nodes[3].skin = 9; }, "node 'body': a skin out of range"},
        {"a primitive's material", [](tinygltf::Model& m) { m.meshes[0].primitives[0].material = 9; },
         "mesh 'body': material 9 is not there"},
        {"a material's texture", [](tinygltf::Model& m) { m.materials[0].pbrMetallicRoughness.baseColorTexture.index = 9; },
         "material 'skin': texture 9 is not there"},
        {"a texture's image", [](tinygltf::Model& m) { m.textures[0].source = 9; }, "material 'skin': texture 0: image 9 is not there"},
        {"a texture whose image an extension gives", [](tinygltf::Model& m) { m.textures[0].source = -1; }, ""},
        {"an image without a picture",
         [](tinygltf::Model& m) {
             m.images[0].bufferView = -1;
             m.images[0].mimeType.clear();
         },
         "image 'red' holds no picture"},
        {"compressed meshes",
         [](tinygltf::Model& m) { m.extensionsUsed = m.extensionsRequired = {"KHR_draco_mesh_compression"}; },
         "the file needs KHR_draco_mesh_compression, which is not read"},
        {"quantised attributes", [](tinygltf::Model& m) { m.extensionsUsed = m.extensionsRequired = {"KHR_mesh_quantization"}; }, ""},
    };
    for (const Case& c : cases) {
        test_glb::Options o;
        o.edit = c.edit;
        const auto doc = loader::parse_glb(test_glb::make(o));
        if (*c.error == '\0') {
            EXPECT_TRUE(doc) << c.what << ": " << doc.error().message;
            continue;
        }
        EXPECT_FALSE(doc) << c.what;
        // The check above is non-fatal so that the remaining rows still run. The error may only be
        // looked at when there is one, hence the guard.
        if (!doc) {
            EXPECT_EQ(doc.error().message, c.error) << c.what;
        }
    }
}

// Files of a few kilobytes that claim more than any model holds are refused before it is made.
TEST(Gltf, FilesThatWouldMakeMoreThanAModelHoldsAreRefusedUnmade) {
    struct Case {
        const char* what;
        std::function<void(tinygltf::Model&)> edit;
    };
    // Each row stays small as a file and goes past 1 GiB only through what reading it would make:
    // counts without data behind them, or one piece of data used many times.
    const Case cases[] = {
        {"positions without data under nine primitives (128 MiB each)",
         [](tinygltf::Model& m) {
             tinygltf::Primitive& p = m.meshes[0].primitives[0];
             // Leaves positions as the sole attribute, so that no other attribute's count can
             // disagree with the new one and the size is what gets the file refused.
             for (const char* a : {"NORMAL", "TEXCOORD_0", "JOINTS_0", "WEIGHTS_0"}) p.attributes.erase(a);
             m.accessors[0].bufferView = -1;
             // 2^22 vertices at 32 bytes are 128 MiB. Nine primitives make 1152 MiB, where eight
             // would come to exactly 1 GiB.
             m.accessors[0].count = std::size_t{1} << 22;
             m.meshes[0].primitives.assign(9, p);
         }},
        // Read beside what they make (their floats as read, 64 bytes a vertex with the vertex),
        // 20 million positions take 1.2 GiB, though the mesh kept of them is 610 MiB.
        {"20 million positions without data under one primitive",
         [](tinygltf::Model& m) {
             tinygltf::Primitive& p = m.meshes[0].primitives[0];
             for (const char* a : {"NORMAL", "TEXCOORD_0", "JOINTS_0", "WEIGHTS_0"}) p.attributes.erase(a);
             p.indices = -1;
             m.accessors[0].bufferView = -1;
             m.accessors[0].count = 20'000'000;
         }},
        {"one picture under 65 images (16 MiB each)",
         [](tinygltf::Model& m) {
             image::Rgba8Image img{2048, 2048, std::vector<std::uint8_t>(std::size_t{2048} * 2048 * 4, 0)};
             const auto png = image::encode_png(img).value();
             tinygltf::Image gi;
             gi.mimeType = "image/png";
             gi.bufferView = test_glb::add_view(m, png.data(), png.size());
             // All 65 images share one view, so the file holds the picture once. Unpacked, each is
             // 2048 x 2048 x 4 bytes = 16 MiB: 65 make 1040 MiB, while 64 would be exactly 1 GiB.
             m.images.assign(65, gi);
         }},
        {"keys without data under four channels (320 MiB each)",
         [](tinygltf::Model& m) {
             tinygltf::Animation& a = m.animations[1];  // "hop": step translations
             // Times and values get the same count, so the sampler still has one value per key. At
             // 320 MiB a channel (20 bytes for each of 2^24 keys), three channels make 960 MiB and
             // would fit; the fourth goes over.
             for (const int i : {a.samplers[0].input, a.samplers[0].output}) {
                 m.accessors[static_cast<std::size_t>(i)].bufferView = -1;
                 m.accessors[static_cast<std::size_t>(i)].count = std::size_t{1} << 24;
                 m.accessors[static_cast<std::size_t>(i)].minValues.clear();
                 m.accessors[static_cast<std::size_t>(i)].maxValues.clear();
             }
             a.channels.assign(4, a.channels[0]);
         }},
    };
    for (const Case& c : cases) {
        test_glb::Options o;
        o.edit = c.edit;
        const auto doc = loader::parse_glb(test_glb::make(o));
        EXPECT_FALSE(doc) << c.what;
        if (!doc) {
            EXPECT_EQ(doc.error().message, "the file makes more than the 1 GiB a model may hold") << c.what;
        }
    }
}

// A turn keyed by quaternions of another length than 1 turns as their unit ones do.
TEST(Gltf, RotationKeysOfAnyLengthTurnAtTheirOwnPace) {
    // The sine and cosine of 45 degrees, the half angle of a 90 degree turn. The unit key is
    // therefore (0, 0, h, h) in x, y, z, w order.
    const float h = std::sqrt(0.5f);
    for (const float length : {2.0f, 0.5f, 1.0f}) {
        test_glb::Options o;
        o.edit = [&](tinygltf::Model& m) {
            // "bend": 0 to 90 degrees about z over 1 s; its last key made `length` long.
            const tinygltf::Accessor& a = m.accessors[static_cast<std::size_t>(m.animations[0].samplers[0].output)];
            const float key[4] = {0, 0, h * length, h * length};
            // Skips the first key's 16 bytes to overwrite the second. The address is built from
            // the view's offset alone, so it relies on the accessor starting where its view does.
            std::memcpy(m.buffers[0].data.data() + m.bufferViews[static_cast<std::size_t>(a.bufferView)].byteOffset + 16, key, 16);
        };
        const auto doc = loader::parse_glb(test_glb::make(o));
        ASSERT_TRUE(doc) << doc.error().message;
        const animation::Curve& bend = (*doc)->animation("bend")->curves[0];
        const std::vector<animation::Arc> arcs = animation::arcs_of(bend);
        for (const float t : {0.25f, 0.5f, 0.75f}) {
            std::uint32_t cursor = 0;
            // At time t the turn is 90t degrees and the quaternion holds half of that. At t = 0.5
            // this is (0, 0, sin 22.5°, cos 22.5°), about (0, 0, 0.383, 0.924). Comparing
            // components also checks that the result has unit length, whatever the key's length.
            const glm::vec4 want(0, 0, std::sin(glm::radians(45.0f) * t), std::cos(glm::radians(45.0f) * t));
            // The curve is sampled on its own and with the arcs worked out beforehand; both must
            // give the same turn. The cursor starts at 0 for every time, so no sample depends on
            // the one before.
            for (const glm::vec4 got : {animation::sample(bend, t), animation::sample(bend, t, cursor, arcs)})
                for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-5f) << "keys of length " << length << " at " << t << " [" << k << "]";
        }
    }
}

// A node placed by a matrix gets the transform that gives that matrix back, also where the
// matrix scales an axis to nothing or its determinant is tiny (a model made in millimetres).
TEST(Gltf, NodesPlacedByAMatrixKeepItsTranslationTurnAndScale) {
    // Scales first, then turns, then moves. The axis is normalised here, so the table can give
    // axes such as (0, 1, 1).
    const auto trs = [](glm::vec3 t, float degrees, glm::vec3 axis, glm::vec3 s) {
        return glm::translate(glm::mat4(1.0f), t) * glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::normalize(axis)) *
               glm::scale(glm::mat4(1.0f), s);
    };
    struct Case {
        const char* what;
        glm::mat4 m;
    };
    // The millimetre row has a determinant of 1e-9, which a test against a small threshold would
    // take for zero. Where an axis is scaled to nothing, its column in the matrix is zero and no
    // longer tells the direction of that axis.
    for (const Case& c : {Case{"ordinary", trs({0, 3, 0}, 40, {0, 1, 1}, {2, 3, 4})},
                          Case{"millimetres", trs({5, 2, -1}, 30, {0, 1, 0}, glm::vec3(0.001f))},
                          Case{"one axis scaled to nothing", trs({1, 0, 0}, 90, {0, 0, 1}, {0, 1, 1})},
                          Case{"two axes scaled to nothing", trs({0, 0, 4}, 45, {1, 0, 0}, {0, 0, 2})},
                          Case{"scaled to nothing", trs({7, 8, 9}, 10, {1, 0, 0}, glm::vec3(0.0f))},
                          Case{"mirrored", trs({0, 1, 0}, 60, {1, 1, 0}, {-1, 1, 1})}}) {
        test_glb::Options o;
        o.edit = [&](tinygltf::Model& m) {
            // A glTF node has either a matrix or separate parts, so the head's translation goes
            // before the matrix is set.
            m.nodes[2].translation.clear();
            // glm and glTF both store matrices by column, so the 16 values are copied in order
            // without transposing.
            m.nodes[2].matrix.assign(glm::value_ptr(c.m), glm::value_ptr(c.m) + 16);
        };
        const auto doc = loader::parse_glb(test_glb::make(o));
        ASSERT_TRUE(doc) << c.what << ": " << doc.error().message;
        // Compares matrices and not the parts, because different parts can give the same matrix: a
        // mirrored x axis may come back as another mirrored axis with another turn.
        const glm::mat4 got = hierarchy::matrix_of((*doc)->nodes[2].transform);
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row) EXPECT_NEAR(got[col][row], c.m[col][row], 1e-5f) << c.what << " [" << col << "][" << row << "]";
    }
}

// A skinned vertex's weights come out summing to 1, whatever the file's sum; a vertex no joint
// carries, a weight below 0 and a weighted joint past its skin's joints are refused.
TEST(Gltf, SkinWeightsSumToOneAndFollowOnlyTheSkinsJoints) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::uint16_t joint;  // the first vertex's first joint (the skin has 2)
        glm::vec4 weights;    // the first vertex's
        glm::vec4 want;       // as read; none: refused with `error`
        const char* error;
    };
    // In the third row the weights sum to 0.994 and are scaled up to about 0.503 and 0.497. Joint
    // 9 passes while its weight is 0 and is refused once it has weight, as the skin's joints are 0
    // and 1. The row with -0.5 sums to exactly 1, so checking the sum alone would let it through.
    for (const Case& c : {Case{"summing to 1", 0, {0.25f, 0.75f, 0, 0}, {0.25f, 0.75f, 0, 0}, ""},
                          Case{"summing to 2", 0, {2, 0, 0, 0}, {1, 0, 0, 0}, ""},
                          Case{"short of 1 as bytes round", 1, {0.5f, 0.494f, 0, 0}, {0.5f / 0.994f, 0.494f / 0.994f, 0, 0}, ""},
                          Case{"a joint past the skin without weight", 9, {0, 1, 0, 0}, {0, 1, 0, 0}, ""},
                          Case{"a joint past the skin", 9, {1, 0, 0, 0}, {}, "node 'body': its mesh follows joint 9 of a skin of 2"},
                          Case{"no joint carries it", 0, {0, 0, 0, 0}, {}, "mesh 'body': a vertex that no joint carries"},
                          Case{"a weight below 0", 0, {1.5f, -0.5f, 0, 0}, {}, "mesh 'body': a joint weight below 0 or not a number"},
                          Case{"a weight not a number", 0, {nan, 1, 0, 0}, {}, "mesh 'body': a joint weight below 0 or not a number"}}) {
        test_glb::Options o;
        o.first_joint = c.joint;
        o.edit = [&](tinygltf::Model& m) {
            const tinygltf::Accessor& a = m.accessors[static_cast<std::size_t>(m.meshes[0].primitives[0].attributes["WEIGHTS_0"])];
            // Overwrites the first vertex's four float weights in the buffer. The other vertices
            // keep theirs, so one bad vertex must be enough to refuse the file.
            std::memcpy(m.buffers[0].data.data() + m.bufferViews[static_cast<std::size_t>(a.bufferView)].byteOffset, &c.weights, 16);
        };
        const auto doc = loader::parse_glb(test_glb::make(o));
        if (*c.error != '\0') {
            ASSERT_FALSE(doc) << c.what;
            EXPECT_EQ(doc.error().message, c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(doc) << c.what << ": " << doc.error().message;
        glm::vec4 got;
        // The weights begin at byte 48 of the 64-byte skinned vertex. They are copied out because
        // the vertices are kept as raw bytes.
        std::memcpy(&got, (*doc)->meshes[0].primitives[0].mesh.vertices.data() + 48, 16);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.want[k], 1e-6f) << c.what << " [" << k << "]";
    }
}

// Gives each test a folder with one good and one broken model, and an app whose loader reads from
// that folder. Loading finishes over several updates, so tests wait with update_until instead of
// counting updates.
class SceneFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the running test, so tests do not see each other's files.
        dir_ = test_scratch::fresh_folder(TZN_TEST_SCRATCH, std::string("scene-") +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_ / "models");
        const auto bytes = test_glb::make();
        // The stream is a temporary that closes at the end of the statement, so the whole file is
        // on disk before anything can load it.
        std::ofstream(dir_ / "models" / "rig.glb", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(dir_ / "models" / "broken.glb") << "not a model";
        app_.insert_resource(engine::TaskPools::create({1, 1, 1}));
        app_.add_plugin(loader::AssetLoaderPlugin{dir_});
    }

    // Updates until `done` holds, failing after the wait limit with `what`.
    template <typename F>
    void update_until(F done, const char* what) {
        // A steady clock, so a change of the system time can neither cut the wait short nor
        // stretch it.
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (!done()) {
            // A fatal check returns from this function, which is why it must return void. The
            // condition is tested before the first update, so a wait that is already over runs
            // none.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waited for " << what;
            app_.update();
            // Gives the task threads time to work instead of spinning through updates.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::filesystem::path dir_;
    engine::App app_;
};

TEST_F(SceneFiles, OneDocumentPerPathAndFailuresLoggedOnceLeaveEntitiesEmpty) {
    engine::World& w = app_.world();
    auto& loader = w.resource_mut<loader::AssetLoader>();
    const loader::DocumentHandle a = loader.load("models/rig.glb");
    EXPECT_EQ(loader.load("models/rig.glb"), a);
    // The label's scene is looked up in the same document as the plain path: two ways of asking,
    // one load.
    EXPECT_EQ(loader.load_scene("models/rig.glb#Scene0")->document, a);
    const loader::SceneHandle missing = loader.load_scene("models/none.glb", 0);
    const loader::SceneHandle broken = loader.load_scene("models/broken.glb", 0);
    // No update has run yet, so the document must still count as loading.
    EXPECT_EQ(loader.state(a), loader::LoadState::Loading);
    const engine::Entity e1 = w.spawn(loader::SceneRoot{missing}, Transform{});
    const engine::Entity e2 = w.spawn(loader::SceneRoot{missing}, Transform{});
    const engine::Entity e3 = w.spawn(loader::SceneRoot{broken}, Transform{});
    int ready = 0;
    // Registered before the first update, so no announcement can be missed. The counter is
    // expected to stay at 0.
    w.observe<loader::SceneInstanceReady>([&](engine::World&, const loader::SceneInstanceReady&, engine::Entity) { ++ready; });
    // A failed scene also gets a SceneInstance, with spawned left false. The component means
    // "settled", not "spawned", so waiting for it ends in either case.
    update_until([&] { return w.has<loader::SceneInstance>(e1) && w.has<loader::SceneInstance>(e2) && w.has<loader::SceneInstance>(e3); },
                 "the failed scenes to settle");
    const auto& l = w.resource<loader::AssetLoader>();
    EXPECT_EQ(l.state(missing.document), loader::LoadState::Failed);
    EXPECT_EQ(l.state(broken.document), loader::LoadState::Failed);
    // Failures are counted by document: one for the missing file and one for the broken one, with
    // three entities waiting on them.
    EXPECT_EQ(l.failures(), 2u) << "two entities on one missing file: one failure";
    EXPECT_FALSE(w.get<loader::SceneInstance>(e1)->spawned);
    EXPECT_TRUE(w.children(e1).empty());
    EXPECT_EQ(ready, 0);
}

TEST_F(SceneFiles, InstancesSpawnUnderTheirRootAnnounceReadyAndPoseFromClips) {
    engine::World& w = app_.world();
    const loader::SceneHandle scene = w.resource_mut<loader::AssetLoader>().load_scene("models/rig.glb", 0);
    const engine::Entity root = w.spawn(loader::SceneRoot{scene}, Transform{{10, 0, 0}}, Visibility{true});
    std::vector<engine::Entity> announced;
    w.observe<loader::SceneInstanceReady>(
        [&](engine::World&, const loader::SceneInstanceReady&, engine::Entity e) { announced.push_back(e); });
    update_until([&] { return !announced.empty(); }, "the rig's instance");
    // One more update after the announcement lets the new nodes be placed, and would show a second
    // announcement for the same root.
    app_.update();
    ASSERT_EQ(announced, std::vector<engine::Entity>{root});
    // A copy, because the component goes with the root when it is despawned, and the node list is
    // still needed after that.
    const loader::SceneInstance inst = *w.get<loader::SceneInstance>(root);
    ASSERT_TRUE(inst.spawned);
    // The instance lists its entities in the order of the document's nodes, so the file's node
    // indices work here too.
    const engine::Entity rig = inst.nodes[0], lower = inst.nodes[1], head = inst.nodes[2];
    EXPECT_EQ(w.parent(rig), root);
    EXPECT_EQ(w.parent(head), lower);
    EXPECT_EQ(w.get<hierarchy::Name>(head)->value, "head");
    EXPECT_TRUE(w.has<animation::AnimationPlayer>(rig)) << "the player sits on the scene's root node";
    EXPECT_EQ(w.get<animation::AnimationTarget>(lower)->player, rig);
    // The root stands at x = 10 and the head's bind position is 1 up, which gives (10, 1, 0).
    expect_near(origin_of(w, head), {10, 1, 0}, "the head in its bind pose");

    // Bend the lower joint a quarter turn about z: the head swings to x − 1.
    const loader::Document& doc = *w.resource<loader::AssetLoader>().document(scene.document);
    auto graph = std::make_shared<animation::AnimationGraph>();
    // The player is told what to play by the clip's node in the graph, not by the clip. The graph
    // therefore has to sit on the player's entity before play is of use.
    const animation::NodeIndex bend = graph->add_clip(doc.animation("bend"));
    w.insert(rig, animation::AnimationGraphRef{graph});
    w.get_mut<animation::AnimationPlayer>(rig)->play(bend).seek_to(1.0f);
    app_.update();
    // A quarter turn about z takes the head's offset (0, 1, 0) to (-1, 0, 0). From the root at x =
    // 10 that is (9, 0, 0).
    expect_near(origin_of(w, head), {9, 0, 0}, "the head after the bend");

    // Despawning the root takes the whole instance with it.
    w.despawn(root);
    for (const engine::Entity e : inst.nodes) EXPECT_FALSE(w.is_alive(e));
}

TEST_F(SceneFiles, TheDeepestTreeALoadTakesSpawnsAndIsPlaced) {
    // With a limit of 1024 the chain has 1022 nodes and ends at depth 2 + 1022 = 1024, the last
    // one allowed. One more node is the tree that RefusesBrokenFiles expects to be refused.
    const auto bytes = test_glb::make(with_chain(loader::MAX_NODE_DEPTH - 2));
    std::ofstream(dir_ / "models" / "deep.glb", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    engine::World& w = app_.world();
    const loader::SceneHandle scene = w.resource_mut<loader::AssetLoader>().load_scene("models/deep.glb", 0);
    const engine::Entity root = w.spawn(loader::SceneRoot{scene}, Transform{}, Visibility{true});
    update_until([&] { return w.has<loader::SceneInstance>(root); }, "the deep instance");
    app_.update();
    const loader::SceneInstance& inst = *w.get<loader::SceneInstance>(root);
    ASSERT_TRUE(inst.spawned);
    // The chain was appended after the rig's own nodes and in order, so the document's last node
    // is the deepest one.
    const engine::Entity leaf = inst.nodes.back();
    // 1022 steps of 1 mm add up to 1.022. The tolerance is wider than elsewhere because rounding
    // builds up over so many levels.
    EXPECT_NEAR(origin_of(w, leaf).y, 0.001f * static_cast<float>(loader::MAX_NODE_DEPTH - 2), 1e-3f);
    EXPECT_TRUE(w.get<InheritedVisibility>(leaf)->visible);
}

TEST_F(SceneFiles, ASkinnedInstanceGoneLeavesItsJointBufferAndMaterialToTheNext) {
    // Players and creatures come and go for as long as a session runs: each live instance of a
    // skinned mesh poses its own buffer through its own material, and one despawned hands both
    // to the next instead of leaving them in the store for ever.
    engine::World& w = app_.world();
    RenderAssets assets;
    std::size_t materials_made = 0;
    // Stands in for the renderer's material maker and counts its calls. The count is what tells a
    // reused material from a new one.
    w.insert_resource(loader::SceneRenderer{&assets, [&](const lit::LitMaterial&) {
                                                ++materials_made;
                                                return assets.add_material(Material{});
                                            }});
    const loader::SceneHandle scene = w.resource_mut<loader::AssetLoader>().load_scene("models/rig.glb", 0);
    const auto spawn = [&] { return w.spawn(loader::SceneRoot{scene}, Transform{}, Visibility{true}); };
    // A buffer and its material are compared as a pair, since a material is tied to the buffer its
    // instance poses.
    struct Skin {
        StorageId joints;
        MaterialId material;
        bool operator==(const Skin&) const = default;
    };
    const auto skins = [&] {
        std::vector<Skin> out;
        w.query<const skinning::SkinnedMesh, const hierarchy::MeshDraw>().each(
            [&](const skinning::SkinnedMesh& s, const hierarchy::MeshDraw& d) { out.push_back({s.buffer, d.material}); });
        return out;
    };
    engine::Entity a = spawn(), b = spawn();
    update_until([&] { return w.has<loader::SceneInstance>(a) && w.has<loader::SceneInstance>(b); }, "two rigs");
    const std::vector<Skin> first = skins();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0].joints, first[1].joints) << "two live instances share no buffer";
    EXPECT_NE(first[0].material, first[1].material);
    // The number made for two live instances is the baseline that fifty rounds of coming and going
    // must not raise.
    const std::size_t made = materials_made;
    for (int round = 0; round < 50; ++round) {
        // Both go before either returns, so two pairs are free when the new instances ask for
        // theirs.
        w.despawn(a);
        w.despawn(b);
        a = spawn();
        b = spawn();
        update_until([&] { return w.has<loader::SceneInstance>(a) && w.has<loader::SceneInstance>(b); }, "the rigs again");
    }
    std::vector<Skin> now = skins();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(materials_made, made) << "no material made for a returning instance";
    EXPECT_NE(now[0].joints, now[1].joints);
    // Searches the whole list, since the query may visit the instances in another order and either
    // one may get either pair. Matching whole pairs also shows that no buffer came back with the
    // other's material.
    for (const Skin& s : now) EXPECT_NE(std::find(first.begin(), first.end(), s), first.end()) << "a pair the gone ones held";
}

}  // namespace
}  // namespace renderer::scene_test
