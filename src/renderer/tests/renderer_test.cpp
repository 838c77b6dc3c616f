#include "renderer/renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include <glm/gtc/matrix_transform.hpp>

#include "renderer/null_device.hpp"
#include "renderer/pipeline_listing.hpp"
#include "renderer/shapes.hpp"

namespace renderer::renderer_test {
namespace {

using Kind = NullDevice::Command::Kind;

// Shader files in memory; "broken.frag" carries the marker the null device refuses.
ShaderLoader memory_loader() {
    return ShaderLoader([](const std::string& name) -> base::Result<std::string> {
        if (name == "broken.frag") return std::string("#version 450 core\nBROKEN\n");
        return "#version 450 core\nvoid main() {}\n";
    });
}

std::vector<std::uint8_t> colour(float r) {
    std::vector<std::uint8_t> out(16);
    const float v[4] = {r, 0, 0, 1};
    std::memcpy(out.data(), v, 16);
    return out;
}

glm::mat4 at(float x, float y, float z) {
    glm::mat4 m(1.0f);
    m[3] = glm::vec4(x, y, z, 1.0f);
    return m;
}

struct RendererFrame : ::testing::Test {
    NullDevice device;
    Renderer renderer{device, memory_loader()};
    std::vector<RenderError> errors;
    MeshId cube;
    MaterialId solid_a, solid_b, glass, shimmer;

    void SetUp() override {
        device.fail_programs_containing("BROKEN");
        renderer.set_error_handler([this](const RenderError& e) {
            errors.push_back(e);
            return ErrorPolicy::Continue;
        });
        renderer.pipelines().add("solid", {"a.vert", "a.frag", "", {}, {}, "depth_only.frag"});
        PipelineDesc glass_desc{"a.vert", "a.frag", "", {}, {}, "depth_only.frag"};
        glass_desc.state.blend = BlendMode::Alpha;
        glass_desc.state.depth_write = false;
        renderer.pipelines().add("glass", glass_desc);
        cube = renderer.assets().add_mesh(cube_mesh(0.5f));
        solid_a = renderer.assets().add_material({"solid", Phase::Opaque, colour(1), {}, {}});
        solid_b = renderer.assets().add_material({"solid", Phase::Opaque, colour(0.5f), {}, {}});
        glass = renderer.assets().add_material({"glass", Phase::Transparent, colour(0.2f), {}, {}});
        shimmer = renderer.assets().add_material({"glass", Phase::Transmissive, colour(0.3f), {}, {}});
    }

    static ExtractedCamera camera() {
        ExtractedCamera c;
        c.pose = look_at({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
        c.projection = Perspective{};
        c.width = 64;
        c.height = 32;
        return c;
    }

    bool frame(std::vector<ExtractedMesh> meshes, bool prepass = true) {
        return renderer.frame([&](RenderWorld& w) {
            auto c = camera();
            c.depth_prepass = prepass;
            w.cameras.push_back(c);
            w.meshes = meshes;
        });
    }

    // Object block offsets of the draws, in draw order, and whether each wrote colour.
    std::vector<std::pair<std::uint32_t, bool>> draws() const {
        std::vector<std::pair<std::uint32_t, bool>> out;
        std::uint32_t object = 0;
        bool colour_on = true;
        for (const auto& c : device.commands()) {
            if (c.kind == Kind::SetPipeline) colour_on = c.b == 1;
            if (c.kind == Kind::BindUniform && c.a == OBJECT_BINDING) object = c.b;
            if (c.kind == Kind::Draw) out.emplace_back(object / 256, colour_on);
        }
        return out;
    }
};

TEST_F(RendererFrame, QueuesOpaqueFrontToBackByPipelineThenTransmissiveThenTransparentBackToFront) {
    device.set_recording(true);
    // Indices into the frame's object block: 0 far solid_a, 1 near solid_a,
    // 2 solid_b, 3 near glass, 4 far glass, 5 near shimmer, 6 far shimmer.
    ASSERT_TRUE(frame({{cube, solid_a, at(0, 0, -5)},
                       {cube, solid_a, at(0, 0, 5)},
                       {cube, solid_b, at(0, 0, 8)},
                       {cube, glass, at(0, 0, 6)},
                       {cube, glass, at(0, 0, -8)},
                       {cube, shimmer, at(0, 0, 7)},
                       {cube, shimmer, at(0, 0, -9)}}));
    const std::vector<std::pair<std::uint32_t, bool>> expected = {
        // depth prepass: opaque only, colour masked
        {1, false}, {0, false}, {2, false},
        // opaque colour pass in the same order
        {1, true}, {0, true}, {2, true},
        // transmissive, far to near, all before any transparent one however near
        {6, true}, {5, true},
        // transparent, far to near
        {4, true}, {3, true},
    };
    EXPECT_EQ(draws(), expected);
    EXPECT_EQ(renderer.stats().drawn, 10u);
    EXPECT_TRUE(errors.empty()) << errors.front().message;

    device.clear_commands();
    ASSERT_TRUE(frame({{cube, solid_a, at(0, 0, 0)}}, false));
    EXPECT_EQ(draws(), (std::vector<std::pair<std::uint32_t, bool>>{{0, true}}));
}

// The camera at z 10 looks down -z; an item with a view box that the camera cannot see is left
// out of the prepass and the colour pass, one without a box is drawn wherever it stands.
TEST_F(RendererFrame, ItemsWhoseViewBoxIsOutOfSightAreNotDrawn) {
    const Aabb unit{{0, 0, 0}, {0.5f, 0.5f, 0.5f}};
    struct Case {
        const char* what;
        glm::mat4 model;
        std::optional<Aabb> box;
        bool drawn;
    };
    const Case cases[] = {
        {"ahead", at(0, 0, 0), unit, true},
        {"behind the eye", at(0, 0, 20), unit, false},
        {"far to the side", at(60, 0, 0), unit, false},
        {"far below", at(0, -60, 0), unit, false},
        {"off to the side, its box reaching into view", at(60, 0, 0), Aabb{{-60, 0, 0}, {0.5f, 0.5f, 0.5f}}, true},
        {"behind the eye without a box", at(0, 0, 20), std::nullopt, true},
    };
    for (const Case& c : cases) {
        ExtractedMesh m{cube, solid_a, c.model};
        m.view_box = c.box;
        device.clear_commands();
        device.set_recording(true);
        ASSERT_TRUE(frame({m}));
        EXPECT_EQ(draws().size(), c.drawn ? 2u : 0u) << c.what;
    }
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// An item the one camera cannot see leaves its passes; with two cameras neither takes the mark,
// which was judged for one.
TEST_F(RendererFrame, AnItemOutOfSightIsLeftOutOnlyWithOneCamera) {
    struct Case {
        const char* what;
        bool out_of_sight;
        std::size_t cameras;
        std::size_t draws;
    };
    const Case cases[] = {
        {"in sight", false, 1, 2}, {"out of sight", true, 1, 0}, {"out of sight of one of two", true, 2, 4}};
    for (const Case& c : cases) {
        ExtractedMesh m{cube, solid_a, at(0, 0, 0)};
        m.out_of_sight = c.out_of_sight;
        device.clear_commands();
        device.set_recording(true);
        ASSERT_TRUE(renderer.frame([&](RenderWorld& w) {
            for (std::size_t i = 0; i < c.cameras; ++i) w.cameras.push_back(camera());
            w.meshes = {m};
        }));
        EXPECT_EQ(draws().size(), c.draws) << c.what;
    }
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// Items the prepass leaves out draw front to back by the nearest point of their box: a long box
// whose origin lies far off but whose near end reaches past a small one goes first. Items in the
// prepass keep the order of their origins.
TEST_F(RendererFrame, ItemsOutsideThePrepassDrawByTheNearestPointOfTheirBox) {
    renderer.pipelines().add("unprepassed", {"a.vert", "a.frag", "", {}, {}, ""});
    const MaterialId plain = renderer.assets().add_material({"unprepassed", Phase::Opaque, colour(1), {}, {}});
    // Camera at z 10 looking down -z: the long box spans z -20..8, its origin at -20.
    const Aabb long_box{{0, 0, 14}, {0.5f, 0.5f, 14}};
    const Aabb unit{{0, 0, 0}, {0.5f, 0.5f, 0.5f}};
    for (const bool prepassed : {false, true}) {
        const MaterialId m = prepassed ? solid_a : plain;
        ExtractedMesh far_origin{cube, m, at(0, 0, -20)}, small{cube, m, at(0, 0, 0)};
        far_origin.view_box = long_box;
        small.view_box = unit;
        ASSERT_TRUE(frame({far_origin, small}));
        device.clear_commands();
        device.set_recording(true);
        ASSERT_TRUE(frame({far_origin, small}));
        const auto d = draws();
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d.back().first, prepassed ? 0u : 1u) << prepassed;
        EXPECT_EQ(d.size(), prepassed ? 4u : 2u);
    }
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// Runs of faces pointing one way along an axis are left out where the eye stands behind all their
// planes; what lies outside every run, and the runs the eye may see the front of, join up.
TEST(FacingRanges, LeaveOutTheRunsTheEyeStandsBehind) {
    // 60 indices: [0, 12) +y between y 0 and 2, [12, 24) +x at x 4..8, [24, 36) -x at x 4..8,
    // [36, 48) untagged, [48, 60) -z at z -1.
    const std::vector<FacingRange> runs = {
        {{0, 12}, 1, true, 0.0f, 2.0f}, {{12, 12}, 0, true, 4.0f, 8.0f}, {{24, 12}, 0, false, 4.0f, 8.0f},
        {{48, 12}, 2, false, -1.0f, -1.0f}};
    struct Case {
        const char* what;
        glm::vec3 eye;
        std::vector<IndexRange> drawn;
    };
    const Case cases[] = {
        {"above, past the +x planes, in front of -z", {10, 5, -3}, {{0, 24}, {36, 24}}},
        {"above, short of the -x planes, behind -z", {0, 5, 3}, {{0, 12}, {24, 24}}},
        {"between the x planes sees both", {6, 5, -3}, {{0, 60}}},
        {"below every top, past +x", {10, -1, 3}, {{12, 12}, {36, 12}}},
        {"on the last -x plane, kept: edge on", {8, 5, 3}, {{0, 48}}},
    };
    std::vector<IndexRange> drawn;
    for (const Case& c : cases) {
        facing_index_ranges(runs, 60, c.eye, drawn);
        EXPECT_EQ(drawn, c.drawn) << c.what;
    }
    facing_index_ranges({{{0, 12}, 1, true, 0.0f, 2.0f}}, 12, {0, -5, 0}, drawn);
    EXPECT_TRUE(drawn.empty());
}

// A near chunk's six runs, as its mesher lays them (+x, -x, +y, -y, +z, -z, 12 indices each),
// on planes from 4 to 28 (the -y faces from 8 to 20): an eye within every run's planes keeps
// all; past a run's planes on the side its faces turn from, that run goes.
TEST(FacingRanges, AChunksSixRunsKeepWhatTheEyeMaySee) {
    std::vector<FacingRange> runs;
    for (std::uint8_t f = 0; f < 6; ++f)
        runs.push_back({{f * 12u, 12u}, static_cast<std::uint8_t>(f / 2), f % 2 == 0, f == 3 ? 8.0f : 4.0f, f == 3 ? 20.0f : 28.0f});
    struct Case {
        const char* what;
        glm::vec3 eye;
        std::vector<IndexRange> drawn;
    };
    const Case cases[] = {
        {"inside every run's planes", {16, 16, 16}, {{0, 72}}},
        {"on the outermost planes, kept: edge on", {4, 20, 28}, {{0, 72}}},
        {"past +x, above, past +z", {40, 50, 40}, {{0, 12}, {24, 12}, {48, 12}}},
        {"short of -x, below, short of -z", {-9, -3, -9}, {{12, 12}, {36, 12}, {60, 12}}},
        {"below every +y plane", {16, 2, 16}, {{0, 24}, {36, 36}}},
        {"above every -y plane", {16, 24, 16}, {{0, 36}, {48, 24}}},
    };
    std::vector<IndexRange> drawn;
    for (const Case& c : cases) {
        facing_index_ranges(runs, 72, c.eye, drawn);
        EXPECT_EQ(drawn, c.drawn) << c.what;
    }
}

// A perspective camera's prepass and colour pass draw only the runs it may see the front of; an
// orthographic one, looking along a direction rather than from a point, and a pipeline that draws
// back faces too draw the mesh whole.
TEST_F(RendererFrame, FacingRunsAPerspectiveEyeStandsBehindAreNotDrawn) {
    PipelineDesc two_sided{"a.vert", "a.frag", "", {}, {}, "depth_only.frag"};
    two_sided.state.cull = CullMode::None;
    renderer.pipelines().add("two_sided", two_sided);
    const MaterialId unculled = renderer.assets().add_material({"two_sided", Phase::Opaque, colour(1), {}, {}});
    MeshData data = cube_mesh(0.5f);
    const auto n = static_cast<std::uint32_t>(data.indices.empty() ? data.short_indices.size() : data.indices.size());
    ASSERT_GE(n, 24u);
    // The runs stand for faces at x = 0.5 facing +x and at x = -0.5 facing -x, whatever the
    // cube's own faces are: the renderer goes by the runs alone.
    data.facing = {{{0, 6}, 0, true, 0.5f, 0.5f}, {{6, 6}, 0, false, -0.5f, -0.5f}};
    const MeshId tagged = renderer.assets().add_mesh(std::move(data));
    struct Case {
        const char* what;
        float x;
        bool ortho;
        MaterialId material;
        std::uint32_t indices;  // per draw; 0: the whole mesh
    };
    const Case cases[] = {
        {"eye on the +x side", -3.0f, false, solid_a, n - 6},
        {"eye on the -x side", 3.0f, false, solid_a, n - 6},
        {"eye between the planes", 0.0f, false, solid_a, n - 12},
        {"orthographic", -3.0f, true, solid_a, 0},
        {"back faces drawn", -3.0f, false, unculled, 0},
    };
    for (const Case& c : cases) {
        device.clear_commands();
        device.set_recording(true);
        ASSERT_TRUE(renderer.frame([&](RenderWorld& w) {
            auto cam = camera();
            if (c.ortho) cam.projection = Orthographic{};
            w.cameras.push_back(cam);
            w.meshes = {{tagged, c.material, at(c.x, 0, 0)}};
        }));
        std::vector<std::uint32_t> counts;
        for (const auto& cmd : device.commands())
            if (cmd.kind == Kind::Draw) counts.push_back(cmd.c);
        EXPECT_EQ(counts, (std::vector<std::uint32_t>{c.indices, c.indices})) << c.what;
    }
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

TEST_F(RendererFrame, PipelinesNotReadyYetSkipTheirDrawsUntilBuilt) {
    renderer.set_pipeline_budget(0);
    ASSERT_TRUE(frame({{cube, solid_a, at(0, 0, 0)}, {cube, glass, at(1, 0, 0)}}));
    EXPECT_EQ(renderer.pipelines().status("solid"), PipelineStatus::NotReady);
    EXPECT_EQ(renderer.stats().not_ready, 2u);
    EXPECT_EQ(device.stats().draws, 0u);

    renderer.set_pipeline_budget(1);
    ASSERT_TRUE(frame({{cube, solid_a, at(0, 0, 0)}, {cube, glass, at(1, 0, 0)}}));
    EXPECT_EQ(renderer.pipelines().pending(), 1u);
    EXPECT_EQ(renderer.stats().not_ready, 1u);

    ASSERT_TRUE(frame({{cube, solid_a, at(0, 0, 0)}, {cube, glass, at(1, 0, 0)}}));
    EXPECT_EQ(renderer.stats().not_ready, 0u);
}

TEST_F(RendererFrame, FailedPipelineReportsItsLogAndOthersStillDraw) {
    renderer.pipelines().add("bad", {"a.vert", "broken.frag", "", {}, {}, ""});
    const MaterialId bad = renderer.assets().add_material({"bad", Phase::Opaque, colour(1), {}, {}});
    ASSERT_TRUE(frame({{cube, bad, at(0, 0, 0)}, {cube, solid_a, at(1, 0, 0)}}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, RenderErrorKind::Validation);
    EXPECT_NE(errors[0].message.find("pipeline bad: shader broken.frag does not compile"), std::string::npos);
    EXPECT_EQ(renderer.pipelines().status("bad"), PipelineStatus::Failed);
    EXPECT_NE(renderer.pipelines().error("bad"), nullptr);
    EXPECT_EQ(renderer.stats().not_ready, 1u);
    EXPECT_EQ(renderer.stats().drawn, 2u);  // prepass and colour of the good one
}

TEST_F(RendererFrame, PipelineListingGoesInRegistrationOrderWithEachStateAsHeld) {
    renderer.pipelines().add("bad", {"a.vert", "broken.frag", "", {}, {}, ""});
    renderer.pipelines().add("cull", {"", "", "cull.comp", {}, {}, ""});
    // Builds go in name order: "bad" and "cull" this frame, the two registered first wait.
    renderer.set_pipeline_budget(2);
    ASSERT_TRUE(frame({}));
    using Row = std::tuple<std::uint32_t, bool, std::string_view, std::string_view, PipelineStatus, bool>;
    std::vector<Row> got;
    for (const PipelineListing& p : renderer.pipelines().listing())
        got.emplace_back(p.id, p.compute, p.label, p.shader, p.status, !p.error.empty());
    const std::vector<Row> want = {{0, false, "solid", "a.frag", PipelineStatus::NotReady, false},
                                   {1, false, "glass", "a.frag", PipelineStatus::NotReady, false},
                                   {2, false, "bad", "broken.frag", PipelineStatus::Failed, true},
                                   {3, true, "cull", "cull.comp", PipelineStatus::Ready, false}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(renderer.pipelines().pending(), 2u);
}

TEST_F(RendererFrame, MaterialsAndMeshesReuploadOnlyWhenChanged) {
    const std::vector<ExtractedMesh> scene = {{cube, solid_a, at(0, 0, 0)}};
    ASSERT_TRUE(frame(scene));
    const auto buffers = device.live_buffers();
    const auto uploads = device.stats().buffer_uploads;
    ASSERT_TRUE(frame(scene));
    // Only the per-frame view block is rewritten: the object's model stayed.
    const auto per_frame = device.stats().buffer_uploads - uploads;
    EXPECT_EQ(per_frame, 1u);

    renderer.assets().edit_material(solid_a)->uniforms = colour(0.25f);
    const auto before_edit = device.stats().buffer_uploads;
    ASSERT_TRUE(frame(scene));
    EXPECT_EQ(device.stats().buffer_uploads - before_edit, per_frame + 1);

    // A new mesh version remakes its buffers and frees the old ones.
    ASSERT_TRUE(renderer.assets().set_mesh(cube, quad_mesh(1.0f, 1.0f)));
    ASSERT_TRUE(frame(scene));
    EXPECT_EQ(device.live_buffers(), buffers);
    EXPECT_EQ(device.live_meshes(), 1u);
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// Object blocks hold the model and the normal matrix; a frame sends again
// only the span of slots whose model changed, and what the buffer holds is
// what a full rewrite would hold.
TEST_F(RendererFrame, ObjectBlocksAreResentOnlyWhereAModelChanged) {
    glm::mat4 turned = glm::rotate(at(1, 2, 3), 0.7f, glm::normalize(glm::vec3(1, 2, 0)));
    turned = glm::scale(turned, {1.0f, 2.0f, 0.5f});
    std::vector<ExtractedMesh> scene = {{cube, solid_a, at(0, 0, 0)}, {cube, solid_a, turned}, {cube, solid_b, at(4, 0, 0)},
                                        {cube, solid_b, at(5, 0, 0)}};
    auto object_block = [&](std::size_t i) {
        return device.read_buffer(device.bound_uniform(OBJECT_BINDING), i * 256, 128);
    };
    auto expected_block = [](const glm::mat4& m) {
        std::vector<std::uint8_t> out(128);
        const glm::mat4 n(glm::transpose(glm::inverse(glm::mat3(m))));
        std::memcpy(out.data(), &m[0][0], 64);
        std::memcpy(out.data() + 64, &n[0][0], 64);
        return out;
    };
    auto expect_blocks = [&] {
        for (std::size_t i = 0; i < scene.size(); ++i) {
            const auto got = object_block(i), want = expected_block(scene[i].model);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t f = 0; f < 32; ++f) {
                float g, w;
                std::memcpy(&g, got.data() + f * 4, 4);
                std::memcpy(&w, want.data() + f * 4, 4);
                EXPECT_NEAR(g, w, 1e-6f) << "object " << i << " float " << f;
            }
        }
    };
    ASSERT_TRUE(frame(scene));
    expect_blocks();
    auto sent = device.stats().bytes_uploaded;
    ASSERT_TRUE(frame(scene));
    const auto view_only = device.stats().bytes_uploaded - sent;

    // Objects 1 and 2 move: slots 1 to 2 go again, nothing else.
    scene[1].model = glm::rotate(scene[1].model, 0.3f, glm::vec3(0, 0, 1));
    scene[2].model = at(4, 1, 0);
    sent = device.stats().bytes_uploaded;
    ASSERT_TRUE(frame(scene));
    EXPECT_EQ(device.stats().bytes_uploaded - sent - view_only, 2u * 256u);
    expect_blocks();

    // More objects than the buffer holds: a new buffer gets every block.
    for (int i = 0; i < 40; ++i) scene.push_back({cube, solid_a, at(float(i), 1, 0)});
    ASSERT_TRUE(frame(scene));
    expect_blocks();
    // Fewer again, then the same count with a changed model past the old end.
    scene.resize(2);
    ASSERT_TRUE(frame(scene));
    scene.push_back({cube, solid_a, at(9, 9, 9)});
    ASSERT_TRUE(frame(scene));
    expect_blocks();
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// The third matrix of an object block takes this frame's world positions to
// last frame's: for a keyed object that moved, its own step; for one that
// stood, that is new, or carries no key, the identity.
TEST_F(RendererFrame, ObjectBlocksCarryEachKeyedObjectsStepSinceTheLastFrame) {
    auto motion_of = [&](std::size_t i) {
        const auto bytes = device.read_buffer(device.bound_uniform(OBJECT_BINDING), i * 256 + 128, 64);
        glm::mat4 m;
        std::memcpy(&m[0][0], bytes.data(), 64);
        return m;
    };
    auto expect_near = [](const glm::mat4& got, const glm::mat4& want, const char* what) {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) EXPECT_NEAR(got[c][r], want[c][r], 1e-5f) << what << " [" << c << "][" << r << "]";
    };
    const glm::mat4 start = glm::rotate(at(1, 0, 0), 0.4f, glm::vec3(0, 1, 0));
    const glm::mat4 moved = glm::rotate(at(1, 0.5f, -2), 0.9f, glm::vec3(0, 1, 0));
    ExtractedMesh keyed{cube, solid_a, start};
    keyed.motion_key = 7;
    ExtractedMesh plain{cube, solid_a, at(3, 0, 0)};
    ASSERT_TRUE(frame({keyed, plain}));
    expect_near(motion_of(0), glm::mat4(1.0f), "first frame of a keyed object");

    keyed.model = moved;
    plain.model = at(3, 2, 0);
    ASSERT_TRUE(frame({keyed, plain}));
    const glm::mat4 step = motion_of(0);
    expect_near(step, start * glm::inverse(moved), "a keyed object that moved");
    // A point on the object now lands where the same point stood last frame.
    const glm::vec4 corner(0.5f, 0.5f, 0.5f, 1.0f);
    const glm::vec4 back = step * (moved * corner), was = start * corner;
    EXPECT_NEAR(glm::distance(glm::vec3(back), glm::vec3(was)), 0.0f, 1e-5f);
    expect_near(motion_of(1), glm::mat4(1.0f), "an object without a key");

    // It stops: the block goes again with the identity, though its model is the same.
    ASSERT_TRUE(frame({keyed, plain}));
    expect_near(motion_of(0), glm::mat4(1.0f), "a keyed object that stood");
    // Its slot taken by another key: that object is new.
    keyed.motion_key = 8;
    keyed.model = start;
    ASSERT_TRUE(frame({keyed, plain}));
    expect_near(motion_of(0), glm::mat4(1.0f), "a new key in an old slot");
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// Many draws sort as a stable sort by key would order them: equal keys keep
// the order they were extracted in.
TEST_F(RendererFrame, ManyDrawsSortByKeyAndKeepTiesInOrder) {
    std::vector<ExtractedMesh> scene;
    for (int i = 0; i < 300; ++i) {
        // Rings of equal distance from the camera, in two materials: many equal keys.
        const float d = float(i % 7);
        scene.push_back({cube, i % 3 == 0 ? solid_b : solid_a, at(0, 0, 10.0f - d)});
        if (i % 5 == 0) scene.push_back({cube, glass, at(0, 0, 10.0f - d)});
    }
    ASSERT_TRUE(frame(scene));  // builds the pipelines
    device.set_recording(true);
    ASSERT_TRUE(frame(scene, false));
    std::vector<std::pair<std::uint64_t, std::uint32_t>> expect_opaque, expect_transparent;
    for (std::uint32_t i = 0; i < scene.size(); ++i) {
        const float dist = glm::length(glm::vec3(scene[i].model[3]) - glm::vec3(0, 0, 10));
        if (scene[i].material == glass)
            expect_transparent.emplace_back(transparent_sort_key(-dist), i);
        else
            expect_opaque.emplace_back(opaque_sort_key(renderer.pipelines().index("solid"), scene[i].material.index, dist), i);
    }
    auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(expect_opaque.begin(), expect_opaque.end(), by_key);
    std::stable_sort(expect_transparent.begin(), expect_transparent.end(), by_key);
    std::vector<std::pair<std::uint32_t, bool>> expected;
    for (const auto& [_, i] : expect_opaque) expected.emplace_back(i, true);
    for (const auto& [_, i] : expect_transparent) expected.emplace_back(i, true);
    EXPECT_EQ(draws(), expected);
}

TEST_F(RendererFrame, RemovedMeshesAreSkippedAndTheirGpuCopiesFreed) {
    const MeshId gone = renderer.assets().add_mesh(cube_mesh(1.0f));
    ASSERT_TRUE(frame({{gone, solid_a, at(0, 0, 0)}}));
    EXPECT_EQ(device.live_meshes(), 1u);
    renderer.assets().remove_mesh(gone);
    ASSERT_TRUE(frame({{gone, solid_a, at(0, 0, 0)}}));
    EXPECT_EQ(renderer.stats().missing, 1u);
    EXPECT_EQ(device.live_meshes(), 0u);
    ASSERT_TRUE(frame({{cube, MaterialId{}, at(0, 0, 0)}}));
    EXPECT_EQ(renderer.stats().missing, 1u);
    EXPECT_EQ(device.stats().draws, 2u);  // the first frame's prepass and colour draw only
    EXPECT_TRUE(errors.empty());
}

// Assets named for upload reach the GPU without a draw; the prepared queries follow each
// asset's version, and the frame-end calls see the frame's uploads done.
TEST_F(RendererFrame, UploadsWithoutDrawsAreReportedPreparedUntilTheAssetChanges) {
    const MeshId mesh = renderer.assets().add_mesh(cube_mesh(1.0f));
    const MaterialId mat = renderer.assets().add_material({"solid", Phase::Opaque, colour(1), {{5, std::vector<std::uint8_t>(32)}}, {}});
    const StorageId cells = renderer.assets().add_storage(16);
    std::vector<std::tuple<bool, bool, bool>> at_end;
    renderer.add_frame_end([&](const Renderer& r) {
        at_end.emplace_back(r.mesh_prepared(mesh), r.material_prepared(mat), r.storage_prepared(cells));
    });
    const auto ahead = [&](bool upload) {
        return renderer.frame([&](RenderWorld& w) {
            w.cameras.push_back(camera());
            if (!upload) return;
            w.upload_meshes.push_back(mesh);
            w.upload_materials.push_back(mat);
        });
    };
    EXPECT_FALSE(renderer.mesh_prepared(mesh) || renderer.material_prepared(mat) || renderer.storage_prepared(cells));
    ASSERT_TRUE(ahead(false));
    ASSERT_TRUE(renderer.assets().write_storage(cells, 0, {1}));
    ASSERT_TRUE(ahead(true));
    EXPECT_EQ(at_end, (std::vector<std::tuple<bool, bool, bool>>{{false, false, false}, {true, true, true}}));
    EXPECT_EQ(device.live_meshes(), 1u);
    EXPECT_EQ(device.stats().draws, 0u) << "uploaded, not drawn";

    // A drawn asset uploaded ahead is not uploaded again.
    const auto uploads = device.stats().buffer_uploads;
    ASSERT_TRUE(frame({{mesh, mat, at(0, 0, 0)}}));
    EXPECT_EQ(device.stats().buffer_uploads - uploads, 2u) << "the view and object blocks only";

    renderer.assets().edit_material(mat);
    ASSERT_TRUE(renderer.assets().set_mesh(mesh, quad_mesh(1.0f, 1.0f)));
    EXPECT_FALSE(renderer.mesh_prepared(mesh));
    EXPECT_FALSE(renderer.material_prepared(mat));
    ASSERT_TRUE(ahead(true));
    EXPECT_TRUE(renderer.mesh_prepared(mesh) && renderer.material_prepared(mat));
    renderer.assets().remove_mesh(mesh);
    EXPECT_FALSE(renderer.mesh_prepared(mesh)) << "a removed mesh";
    EXPECT_TRUE(errors.empty());
}

// A render-only asset gives its CPU room back once the GPU holds it, not just its length: a
// long-lived client holds thousands of chunk meshes. Other assets keep theirs.
TEST_F(RendererFrame, RenderOnlyAssetsFreeTheirCpuRoomOnceUploaded) {
    struct Case {
        const char* what;
        bool render_only;
        bool short_indices;
    };
    const Case cases[] = {
        {"render-only, 16-bit indices", true, true},
        {"render-only, 32-bit indices", true, false},
        {"kept", false, true},
    };
    for (const Case& c : cases) {
        MeshData data = cube_mesh(0.5f);
        data.render_only = c.render_only;
        if (c.short_indices) {
            data.short_indices.assign(data.indices.begin(), data.indices.end());
            data.indices.clear();
        }
        const std::size_t vertex_bytes = data.vertices.size();
        const MeshId mesh = renderer.assets().add_mesh(std::move(data));

        TextureData tex;
        tex.desc = {TextureKind::Tex2D, PixelFormat::Rgba8, 4, 4, 1, 1};
        tex.uploads = {{0, 0, std::vector<std::uint8_t>(64, 1)}};
        tex.render_only = c.render_only;
        const TextureId id = renderer.assets().add_texture(std::move(tex));
        const MaterialId mat = renderer.assets().add_material({"solid", Phase::Opaque, colour(1), {}, {{3, id, SamplerDesc{}}}});
        ASSERT_TRUE(frame({{mesh, mat, at(0, 0, 0)}})) << c.what;

        const MeshData& held = renderer.assets().mesh(mesh)->value;
        const std::vector<TextureUpload>& uploads = renderer.assets().texture(id)->value.uploads;
        if (c.render_only) {
            EXPECT_EQ(held.vertices.capacity() + held.indices.capacity() + held.short_indices.capacity(), 0u) << c.what;
            EXPECT_EQ(uploads.capacity(), 0u) << c.what;
        } else {
            EXPECT_EQ(held.vertices.size(), vertex_bytes) << c.what;
            EXPECT_EQ(uploads.size(), 1u) << c.what;
        }
        EXPECT_TRUE(renderer.mesh_prepared(mesh)) << c.what;
    }
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

TEST_F(RendererFrame, TexturedMaterialsUploadOnceAndBindTheirUnits) {
    TextureData tex;
    tex.desc = {TextureKind::Tex2DArray, PixelFormat::Rgba8, 4, 4, 2, 3};
    tex.uploads = {{0, 0, std::vector<std::uint8_t>(64)}, {0, 1, std::vector<std::uint8_t>(64)}};
    tex.generate_mips = true;
    const TextureId id = renderer.assets().add_texture(tex);
    const MaterialId mat = renderer.assets().add_material(
        {"solid", Phase::Opaque, colour(1), {{5, std::vector<std::uint8_t>(32)}}, {{3, id, SamplerDesc{}}}});
    device.set_recording(true);
    ASSERT_TRUE(frame({{cube, mat, at(0, 0, 0)}}));
    const auto uploads = device.stats().buffer_uploads;
    ASSERT_TRUE(frame({{cube, mat, at(0, 0, 0)}}));
    EXPECT_EQ(device.stats().buffer_uploads - uploads, 1u);  // the view block only: the model stayed
    const auto& cmds = device.commands();
    EXPECT_NE(std::find_if(cmds.begin(), cmds.end(), [](auto& c) { return c.kind == Kind::BindTexture && c.a == 3; }), cmds.end());
    EXPECT_NE(std::find_if(cmds.begin(), cmds.end(), [](auto& c) { return c.kind == Kind::BindStorage && c.a == 5; }), cmds.end());
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// Two materials bind one texture and only one of them, or neither, is edited when the texture
// changes: the next frame must bind no freed texture through either.
TEST_F(RendererFrame, MaterialsSharingATextureBindItsNewCopyOrNoneOnceItChanges) {
    TextureData tex;
    tex.desc = {TextureKind::Tex2D, PixelFormat::Rgba8, 4, 4, 1, 1};
    tex.uploads = {{0, 0, std::vector<std::uint8_t>(64, 1)}};
    enum class Change { DataAndOneMaterialEdited, DataAndAskedForOutsideAMaterial, Dropped };
    for (const Change change : {Change::DataAndOneMaterialEdited, Change::DataAndAskedForOutsideAMaterial, Change::Dropped}) {
        SCOPED_TRACE(static_cast<int>(change));
        errors.clear();
        const TextureId id = renderer.assets().add_texture(tex);
        const MaterialId edited = renderer.assets().add_material({"solid", Phase::Opaque, colour(1), {}, {{3, id, SamplerDesc{}}}});
        const MaterialId left = renderer.assets().add_material({"solid", Phase::Opaque, colour(0.5f), {}, {{3, id, SamplerDesc{}}}});
        const std::vector<ExtractedMesh> scene = {{cube, edited, at(-1, 0, 0)}, {cube, left, at(1, 0, 0)}};
        ASSERT_TRUE(frame(scene));
        ASSERT_TRUE(errors.empty()) << errors.front().message;
        if (change == Change::Dropped) {
            renderer.assets().drop_texture(id);
        } else {
            TextureData next = tex;
            next.uploads[0].bytes.assign(64, 2);
            ASSERT_TRUE(renderer.assets().set_texture(id, next));
        }
        if (change == Change::DataAndOneMaterialEdited) renderer.assets().edit_material(edited)->uniforms = colour(0.25f);
        if (change == Change::DataAndAskedForOutsideAMaterial) {
            ASSERT_TRUE(renderer.texture_of(id).valid());
        }
        device.set_recording(true);
        device.clear_commands();
        ASSERT_TRUE(frame(scene));
        device.set_recording(false);
        EXPECT_TRUE(errors.empty()) << errors.front().message;
        const auto binds = std::count_if(device.commands().begin(), device.commands().end(),
                                         [](const auto& c) { return c.kind == Kind::BindTexture && c.a == 3; });
        EXPECT_EQ(binds, change == Change::Dropped ? 0 : 4);  // each material in the prepass and in colour
    }
}

TEST_F(RendererFrame, RenderErrorPolicyDecidesWhetherRenderingGoesOn) {
    struct Case {
        RenderErrorKind kind;
        ErrorPolicy policy;
        bool keeps_rendering;
    };
    const Case cases[] = {
        {RenderErrorKind::Validation, ErrorPolicy::Continue, true},
        {RenderErrorKind::OutOfMemory, ErrorPolicy::StopRendering, false},
        // a lost context cannot draw again, whatever the handler says
        {RenderErrorKind::DeviceLost, ErrorPolicy::Continue, false},
    };
    for (const Case& c : cases) {
        NullDevice dev;
        Renderer r(dev, memory_loader());
        std::vector<RenderErrorKind> seen;
        r.set_error_handler([&](const RenderError& e) {
            seen.push_back(e.kind);
            return c.policy;
        });
        dev.inject_error({c.kind, "injected"});
        EXPECT_EQ(r.frame([](RenderWorld&) {}), c.keeps_rendering);
        EXPECT_EQ(seen, std::vector<RenderErrorKind>{c.kind});
        EXPECT_EQ(r.frame([](RenderWorld&) {}), c.keeps_rendering);
    }
}

TEST_F(RendererFrame, StorageAssetsStartZeroedTakeWritesInOrderAndAreNeverRemade) {
    const StorageId shared = renderer.assets().add_storage(16);
    EXPECT_FALSE(renderer.assets().write_storage(shared, 12, {1, 2, 3, 4, 5}));  // past the end
    EXPECT_FALSE(renderer.assets().write_storage(shared, 17, {}));
    ASSERT_TRUE(renderer.assets().write_storage(shared, 0, {1, 1, 1, 1, 1, 1, 1, 1}));
    ASSERT_TRUE(renderer.assets().write_storage(shared, 4, {2, 2, 2, 2}));  // the later write wins where they meet
    Material a{"solid", Phase::Opaque, colour(1), {}, {}, {{5, shared}}};
    Material b = a;
    b.shared_storage = {{6, shared}};
    const MaterialId ma = renderer.assets().add_material(a), mb = renderer.assets().add_material(b);
    device.set_recording(true);
    auto frame = [&] {
        return renderer.frame([&](RenderWorld& w) {
            w.cameras.push_back({});
            w.meshes.push_back({cube, ma, at(0, 0, -3)});
            w.meshes.push_back({cube, mb, at(1, 0, -3)});
        });
    };
    ASSERT_TRUE(frame());
    ASSERT_TRUE(frame());  // pipelines are built in the first frame
    std::vector<std::uint32_t> buffers;
    for (const auto& c : device.commands())
        if (c.kind == Kind::BindStorage) buffers.push_back(c.b);
    ASSERT_GE(buffers.size(), 2u);
    // Both materials bind the one buffer.
    EXPECT_TRUE(std::all_of(buffers.begin(), buffers.end(), [&](std::uint32_t b) { return b == buffers.front(); }));
    const std::size_t live = device.live_buffers();
    ASSERT_TRUE(renderer.assets().write_storage(shared, 12, {9, 9, 9, 9}));
    ASSERT_TRUE(frame());
    EXPECT_EQ(device.live_buffers(), live);
    const auto bytes = device.read_buffer(BufferHandle{buffers.front(), 1}, 0, 16);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 9, 9, 9, 9}));
    EXPECT_TRUE(errors.empty());

    // A buffer over the device's storage block limit fails loudly.
    const StorageId huge = renderer.assets().add_storage(device.limits().max_storage_block_bytes + 1);
    ASSERT_TRUE(renderer.assets().write_storage(huge, 0, {1}));
    ASSERT_TRUE(frame());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("storage block limit"), std::string::npos);
}

TEST(SortKeys, OrderPipelineMaterialThenDistance) {
    EXPECT_LT(opaque_sort_key(0, 9, 100.0f), opaque_sort_key(1, 0, 1.0f));
    EXPECT_LT(opaque_sort_key(1, 0, 100.0f), opaque_sort_key(1, 1, 1.0f));
    EXPECT_LT(opaque_sort_key(1, 1, 1.0f), opaque_sort_key(1, 1, 2.0f));
    // Transparent values ascend; the default value is minus the distance, so far draws first.
    EXPECT_LT(transparent_sort_key(-50.0f), transparent_sort_key(-2.0f));
    EXPECT_LT(transparent_sort_key(-INFINITY), transparent_sort_key(-1e30f));
    EXPECT_LT(transparent_sort_key(-0.5f), transparent_sort_key(0.25f));
    EXPECT_LT(transparent_sort_key(0.25f), transparent_sort_key(7.0f));
    // NaN and negative distances sort as nearest instead of anywhere.
    EXPECT_EQ(opaque_sort_key(0, 0, std::nanf("")), opaque_sort_key(0, 0, 0.0f));
}

TEST(SlotMap, StaleHandlesFindNothingAfterReuse) {
    SlotMap<BufferTag, int> map;
    const auto a = map.insert(1);
    ASSERT_TRUE(map.remove(a));
    const auto b = map.insert(2);
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(map.get(a), nullptr);
    ASSERT_NE(map.get(b), nullptr);
    EXPECT_EQ(*map.get(b), 2);
    EXPECT_EQ(map.get(BufferHandle{}), nullptr);
}

TEST(NullDevice, RefusesWhatADriverWouldRefuse) {
    NullDevice dev;
    const auto buf = dev.create_buffer({BufferKind::Uniform, 64, false}, {});
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"binding past the limit", [&] { dev.bind_uniform_buffer(15, buf, 0, 64); }},
        {"range past the end", [&] { dev.bind_uniform_buffer(0, buf, 0, 65); }},
        {"misaligned offset", [&] { dev.bind_uniform_buffer(0, buf, 16, 16); }},
        {"draw outside a pass", [&] { dev.draw(MeshHandle{}, 1); }},
        {"update of a static buffer", [&] { dev.update_buffer(buf, 0, std::vector<std::uint8_t>(4)); }},
        {"cube that is not square", [&] { dev.create_texture({TextureKind::Cube, PixelFormat::Rgba8, 4, 2, 6, 1}); }},
        {"upload of the wrong size", [&] {
             const auto t = dev.create_texture({TextureKind::Tex2DArray, PixelFormat::Rgba8, 4, 4, 3, 3});
             dev.upload_texture(t, {1, 2, std::vector<std::uint8_t>(4 * 4 * 4)});
         }},
        {"region past the level's edge", [&] {
             const auto t = dev.create_texture({TextureKind::Tex2D, PixelFormat::R16UI, 8, 8, 1, 2});
             dev.upload_texture_region(t, {1, 2, 0, 3, 1}, std::vector<std::uint8_t>(3 * 2));
         }},
        {"region of the wrong size", [&] {
             const auto t = dev.create_texture({TextureKind::Tex2D, PixelFormat::RG8, 8, 8, 1, 1});
             dev.upload_texture_region(t, {0, 0, 0, 2, 2}, std::vector<std::uint8_t>(2 * 2 * 4));
         }},
        {"read of a missing level", [&] {
             const auto t = dev.create_texture({TextureKind::Tex2D, PixelFormat::RG8, 8, 8, 1, 1});
             (void)dev.read_texture(t, 1);
         }},
    };
    for (const Case& c : cases) {
        c.act();
        auto e = dev.take_error();
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e->kind, RenderErrorKind::Validation) << c.what;
        EXPECT_FALSE(dev.take_error()) << c.what;
    }
    // A mip level of an array layer with the right size passes.
    const auto t = dev.create_texture({TextureKind::Tex2DArray, PixelFormat::Rgba8, 4, 4, 3, 3});
    dev.upload_texture(t, {1, 2, std::vector<std::uint8_t>(2 * 2 * 4)});
    EXPECT_FALSE(dev.take_error());
    // A region touching the last column of a level passes; a level reads back at its size.
    const auto r = dev.create_texture({TextureKind::Tex2D, PixelFormat::R16UI, 8, 8, 1, 2});
    dev.upload_texture_region(r, {1, 1, 1, 3, 3}, std::vector<std::uint8_t>(3 * 3 * 2));
    EXPECT_FALSE(dev.take_error());
    EXPECT_EQ(dev.read_texture(r, 1).size(), 4u * 4u * 2u);
}

}  // namespace
}  // namespace renderer::renderer_test
