// Placed objects as drawn entities: their placement, and the drawing that follows the mirror.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "client/hud/object_tool.hpp"
#include "client/objects/objects.hpp"
#include "client/objects/preview.hpp"
#include "client/render/draw.hpp"
#include "client/render/gizmos.hpp"
#include "client/shell/flow_types.hpp"
#include "engine/state.hpp"
#include "renderer/gizmos/gizmos.hpp"
#include "ui_toolkit/input.hpp"
#include "engine/query.hpp"
#include "engine/app.hpp"
#include "engine/stages.hpp"
#include "engine/tasks.hpp"
#include "game/objects/world_objects.hpp"

namespace client::objects::objects_draw_test {
namespace {

using renderer::hierarchy::Transform;

TEST(ObjectPlacement, QuarterTurnsPutTheFootprintBackOnItsCells) {
    struct Case {
        std::uint16_t kind;
        std::uint8_t rotation;
        glm::vec3 root;
    };
    // A 3 x 3 x 2 table at (10, 64, 20).
    for (const Case c : {Case{1, 0, {10, 64, 20}}, Case{1, 1, {12, 64, 20}}, Case{1, 2, {13, 64, 22}}, Case{1, 3, {10, 64, 23}},
                         Case{0, 2, {11, 64, 21}}, Case{9, 1, {11, 64, 20}}}) {
        const Transform t = object_transform(c.kind, {10, 64, 20}, c.rotation);
        EXPECT_EQ(t.translation, c.root) << c.kind << " r" << int(c.rotation);
        const float yaw = float(c.rotation) * -1.5707964f;
        // A turn about the vertical axis alone is the quaternion (0, sin(yaw/2), 0, cos(yaw/2)),
        // and each step is minus a quarter turn.
        EXPECT_FLOAT_EQ(t.rotation.y, std::sin(yaw / 2.0f)) << c.kind << " r" << int(c.rotation);
        EXPECT_FLOAT_EQ(t.rotation.w, std::cos(yaw / 2.0f)) << c.kind << " r" << int(c.rotation);
    }
}

// An app with just the loader and the objects plugin. The asset root does not exist, so the tests
// look at entities and their components, not at loaded scenes.
struct Fixture {
    engine::App app;
    Fixture() {
        app.insert_resource(engine::TaskPools::create({1, 1, 1}));
        app.add_plugin(renderer::loader::AssetLoaderPlugin{"/nonexistent-asset-root"});
        app.add_plugin(ObjectsPlugin{});
    }
    engine::World& w() { return app.world(); }
    // Writes the mirror's record directly, past any placement check, so a test can use an unknown
    // kind or leave an object in the air. Setting an id again replaces its whole record.
    void set(std::uint64_t id, std::uint16_t kind, game::objects::Cell at, std::uint8_t rotation = 0, std::uint8_t state = 0) {
        w().resource_mut<game::objects::WorldObjects>().by_id[id] = {id, kind, at, rotation, state};
    }
    // The id must be drawn already, so call this only after an update.
    engine::Entity entity(std::uint64_t id) { return w().resource<DrawnObjects>().by_id.at(id).entity; }
};

TEST(ObjectDrawing, FollowsTheMirrorAndSwapsTheDoorsScene) {
    Fixture f;
    f.set(1, 0, {0, 64, 0});
    f.set(2, 3, {4, 64, 0});
    f.set(3, 7, {8, 64, 0});  // no such kind
    f.app.update();
    auto& drawn = f.w().resource<DrawnObjects>();
    ASSERT_EQ(drawn.by_id.size(), 2u) << "unknown kinds are not drawn";
    const engine::Entity crate = f.entity(1), door = f.entity(2);
    EXPECT_EQ(f.w().get<renderer::hierarchy::Name>(crate)->value, "Crate");
    // A copy, so it still holds the shut scene when the component changes below.
    const auto closed = f.w().get<renderer::loader::SceneRoot>(door)->scene;
    EXPECT_EQ(closed.scene, 0u);

    f.set(2, 3, {4, 64, 0}, 0, 1);
    // One quarter turn of a single cell shifts the root by 1 along x, so a crate at x 1 is drawn
    // at x 2.
    f.set(1, 0, {1, 64, 0}, 1);
    f.app.update();
    EXPECT_EQ(f.entity(2), door) << "the door keeps its entity";
    EXPECT_EQ(f.w().get<renderer::loader::SceneRoot>(door)->scene.scene, 1u) << "an open door shows scene 1";
    // Open and shut are two scenes of one document, so the door's change of state swaps the scene
    // index alone.
    EXPECT_EQ(f.w().get<renderer::loader::SceneRoot>(door)->scene.document, closed.document);
    EXPECT_EQ(f.w().get<Transform>(crate)->translation, glm::vec3(2, 64, 0)) << "moved and turned";

    // An id gone from the mirror must lose both its entity and its entry in DrawnObjects, or a
    // later lookup would find a dead entity.
    f.w().resource_mut<game::objects::WorldObjects>().by_id.erase(1);
    f.app.update();
    EXPECT_FALSE(f.w().is_alive(crate));
    EXPECT_FALSE(f.w().resource<DrawnObjects>().by_id.contains(1));
}

TEST(ObjectTool, LeavingPlayResetsTheTool) {
    engine::World w;
    w.insert_resource(hud::ObjectTool{});
    // Both fields get values other than their defaults first, so the checks fail if the reset
    // skips either.
    w.resource_mut<hud::ObjectTool>().rotation = 3;
    w.resource_mut<hud::ObjectTool>().feedback = "Action applied";
    reset_object_tool(w);
    EXPECT_EQ(w.resource<hud::ObjectTool>().rotation, 0);
    EXPECT_TRUE(w.resource<hud::ObjectTool>().feedback.empty());
}

}  // namespace
}  // namespace client::objects::objects_draw_test

namespace client::objects::objects_draw_test {
namespace {

TEST(PlacementPreview, TintsKeepTheSourceButTurnBlueOrRedAndTranslucent) {
    renderer::lit::LitMaterial source;
    source.base_color = {0.5f, 0.25f, 0.1f, 1.0f};
    source.perceptual_roughness = 0.7f;
    const auto valid = tinted(source, false), blocked = tinted(source, true);
    // Red is 0.05 + 0.2 * 0.5 = 0.15 and green 0.35 + 0.4 * 0.25 = 0.45: a fixed tint plus a share
    // of the source. The sums are written out because the comparison is exact and a rounded
    // literal could differ in the last bit.
    EXPECT_EQ(valid.base_color, glm::vec4(0.05f + 0.2f * 0.5f, 0.35f + 0.4f * 0.25f, 0.6f, 0.42f));
    EXPECT_EQ(blocked.base_color, glm::vec4(0.5f + 0.4f * 0.5f, 0.06f + 0.2f * 0.25f, 0.04f, 0.42f));
    EXPECT_EQ(valid.emissive, glm::vec3(0.015f, 0.18f, 0.3f));
    EXPECT_EQ(blocked.emissive, glm::vec3(0.35f, 0.025f, 0.01f));
    for (const auto& m : {valid, blocked}) {
        EXPECT_EQ(m.alpha, renderer::lit::AlphaMode::Blend);
        EXPECT_EQ(m.perceptual_roughness, 0.7f) << "the rest of the source is kept";
    }
}

TEST(PlacementPreview, OneGhostFollowsTheCandidateAndGoesWithIt) {
    Fixture f;
    engine::World& w = f.w();
    auto& tool = w.resource_mut<hud::ObjectTool>();
    tool.holding = true;
    tool.kind = 0;
    // The fields are x, y, z, kind, rotation and open.
    tool.candidate = hud::ObjectTool::Candidate{3, 64, 4, 0, 0, 0};
    // Queries the world afresh on each call, so it also sees a ghost left behind by mistake, not
    // just the latest one.
    const auto ghosts = [&] {
        std::vector<engine::Entity> out;
        w.query<const PlacementPreview>().each([&](engine::Entity e, const PlacementPreview&) { out.push_back(e); });
        return out;
    };
    // Called directly instead of through an app update, so each step shows the effect of this one
    // function.
    sync_placement_preview(w);
    ASSERT_EQ(ghosts().size(), 1u);
    const engine::Entity first = ghosts()[0];
    w.resource_mut<hud::ObjectTool>().candidate->rotation = 1;
    sync_placement_preview(w);
    ASSERT_EQ(ghosts(), std::vector<engine::Entity>{first}) << "a quarter turn moves the same ghost";
    // The candidate stays at x 3; the single-cell turn adds 1 to the root, as for a placed crate.
    EXPECT_EQ(w.get<Transform>(first)->translation, glm::vec3(4, 64, 4));
    // A door now: the crate's ghost goes and the closed door's comes.
    w.resource_mut<hud::ObjectTool>().kind = 3;
    // The tool and its candidate each carry a kind, and both are changed so that they agree.
    w.resource_mut<hud::ObjectTool>().candidate->kind = 3;
    sync_placement_preview(w);
    ASSERT_EQ(ghosts().size(), 1u);
    // Another kind gets a new entity, unlike a turn, which keeps the old one.
    EXPECT_NE(ghosts()[0], first);
    EXPECT_EQ(w.get<renderer::loader::SceneRoot>(ghosts()[0])->scene.scene, 0u);
    // The tool is still holding a kind; losing the candidate is enough to remove the ghost.
    w.resource_mut<hud::ObjectTool>().candidate.reset();
    sync_placement_preview(w);
    EXPECT_TRUE(ghosts().empty());
}

}  // namespace
}  // namespace client::objects::objects_draw_test

#include "client/objects/card.hpp"

namespace client::objects::objects_draw_test {
namespace {

TEST(ObjectCard, ShowsTheHeldOrAimedObjectWithItsSizeTurnAndState) {
    game::objects::WorldObjects objects;
    objects.by_id[5] = {5, 3, {0, 64, 0}, 0, 1};  // an open door
    objects.by_id[6] = {6, 0, {2, 64, 0}, 0, 0};  // a crate
    hud::ObjectTool tool;
    // The objects in the mirror do not matter until one of them is aimed at.
    EXPECT_FALSE(panel_view(tool, objects)) << "nothing held or aimed: no card";

    tool.holding = true;
    tool.kind = 1;
    tool.rotation = 1;
    auto v = panel_view(tool, objects);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->name, "Walk-under table");
    // Width, height and depth after turning: the table is 3 x 3 x 2, and one quarter turn swaps
    // width and depth.
    EXPECT_EQ(metadata_text(*v), "2 \u00d7 3 \u00d7 3 m \u00b7 90\u00b0");
    EXPECT_EQ(v->action, "Place");
    // Nothing is blocked and there is no candidate yet, so the card tells the player where to aim.
    EXPECT_EQ(v->condition, "Aim at the top of solid ground");
    tool.candidate = hud::ObjectTool::Candidate{};
    EXPECT_EQ(panel_view(tool, objects)->condition, "Ready to place");
    tool.blocked = "All feet need solid ground";
    EXPECT_EQ(panel_view(tool, objects)->condition, "All feet need solid ground") << "the reason wins over a candidate";

    // The tool still holds the table and its blocked text; an aimed object hides both.
    tool.aimed = 5;
    v = panel_view(tool, objects);
    EXPECT_EQ(v->name, "Door") << "aimed wins over held";
    EXPECT_TRUE(v->aimed);
    EXPECT_EQ(metadata_text(*v), "1 \u00d7 2 \u00d7 1 m \u00b7 0\u00b0");
    EXPECT_EQ(v->condition, "Open");
    EXPECT_EQ(v->action, "Close");
    objects.by_id[5].state = 0;
    // The action names what a press would do, so it is the opposite of the condition shown beside
    // it.
    EXPECT_EQ(panel_view(tool, objects)->action, "Open");
    EXPECT_EQ(panel_view(tool, objects)->condition, "Closed");
    tool.aimed = 6;
    EXPECT_EQ(panel_view(tool, objects)->condition, "Ready to use");
    tool.aimed = 99;
    EXPECT_EQ(panel_view(tool, objects)->name, "Walk-under table") << "an aimed id gone from the mirror falls back to the held one";

    struct Case {
        std::optional<std::uint32_t> pending;
        std::string_view feedback, shown;
        ui_toolkit::Color colour;
    };
    // A pending request wins over the feedback text, which may belong to an earlier action.
    // Otherwise the text picks the colour: one for success, another for both failures, and white
    // for none. The aimed id is still 99, so the held table's card carries these lines.
    for (const Case c : {Case{std::nullopt, "", "", ui_toolkit::Color::srgb_u8(255, 255, 255, 0.8f)},
                         Case{std::nullopt, "Action applied", "Action applied", ui_toolkit::Color::srgb_u8(95, 211, 138)},
                         Case{7u, "Action applied", "Waiting for server", ui_toolkit::Color::srgb_u8(255, 194, 122)},
                         Case{std::nullopt, "Server rejected the action", "Server rejected the action", ui_toolkit::Color::srgb_u8(255, 180, 168)},
                         Case{std::nullopt, "Action not sent; try again shortly", "Action not sent; try again shortly",
                              ui_toolkit::Color::srgb_u8(255, 180, 168)}}) {
        tool.pending = c.pending;
        tool.feedback = c.feedback;
        v = panel_view(tool, objects);
        EXPECT_EQ(v->feedback, c.shown);
        EXPECT_EQ(v->feedback_colour, c.colour) << c.shown;
    }
    tool.kind = 9;
    tool.aimed.reset();
    v = panel_view(tool, objects);
    // An unknown kind still gives a card, with a fallback name and no size, so callers must expect
    // empty metadata.
    EXPECT_EQ(v->name, "Object unavailable");
    EXPECT_EQ(metadata_text(*v), "");
}

// ---- Outlines

struct Outline {
    glm::vec3 centre, size;
    glm::vec4 srgb;
};

// The frame's cuboids, twelve lines each.
std::vector<Outline> outlines(const engine::World& w) {
    const auto& lines = w.resource<renderer::gizmos::Gizmos>().lines;
    // A cuboid has twelve edges. An EXPECT does not stop the function, so the loop's bound also
    // has to keep an incomplete last group from being read.
    EXPECT_EQ(lines.size() % 12, 0u);
    std::vector<Outline> out;
    for (std::size_t i = 0; i + 12 <= lines.size(); i += 12) {
        // Starts inside out, so the first line's ends set both bounds and the result is the box
        // around all twelve lines.
        glm::vec3 lo(INFINITY), hi(-INFINITY);
        for (std::size_t k = i; k < i + 12; ++k) {
            lo = glm::min(lo, glm::min(lines[k].from, lines[k].to));
            hi = glm::max(hi, glm::max(lines[k].from, lines[k].to));
            // Different colours within one group would mean the lines of two boxes are mixed and
            // the box computed here is meaningless.
            EXPECT_EQ(lines[k].srgb, lines[i].srgb);
        }
        out.push_back({(lo + hi) * 0.5f, hi - lo, lines[i].srgb});
    }
    return out;
}

void expect_outline(const Outline& o, glm::vec3 centre, glm::vec3 size, glm::vec4 srgb, const char* what) {
    // Positions come from float arithmetic and get a tolerance; the colour is compared exactly.
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(o.centre[k], centre[k], 1e-5f) << what << " centre " << k;
        EXPECT_NEAR(o.size[k], size[k], 1e-5f) << what << " size " << k;
    }
    EXPECT_EQ(o.srgb, srgb) << what;
}

// The candidate in green or red by its open-state box when it is an open door, the aimed object
// in its colour, and a 0.12 cube 0.1 above every open crate, table or doorway (never a door).
TEST(ObjectGizmos, CandidateAimedAndOpenMarkers) {
    Fixture f;
    f.set(1, 0, {5, 64, 5}, 0, 1);   // an open crate
    f.set(2, 3, {8, 64, 8}, 0, 1);   // an open door: no marker
    f.set(3, 0, {12, 64, 12});       // a shut crate, aimed
    auto& tool = f.w().resource_mut<hud::ObjectTool>();
    tool.holding = true;
    tool.kind = 3;
    tool.candidate = hud::ObjectTool::Candidate{0, 64, 0, 3, 1, 1};  // an open door, a quarter turn
    tool.aimed = 3;
    draw_object_gizmos(f.w());
    std::vector<Outline> o = outlines(f.w());
    // One outline each for the candidate, the aimed crate and the open crate's marker. The open
    // door adds none. The checks below also fix this drawing order.
    ASSERT_EQ(o.size(), 3u);
    // The door is 0.18 thick, so its centre lies at z 0.09, and every side is 0.008 larger than
    // the object. An open door turned once covers the same box as a shut, unturned one, which the
    // blocked case below repeats.
    expect_outline(o[0], {0.5f, 65.0f, 0.09f}, {1.008f, 2.008f, 0.188f}, {0.2f, 0.95f, 0.7f, 1.0f}, "free candidate");
    expect_outline(o[1], {12.5f, 64.5f, 12.5f}, {0.908f, 1.008f, 0.908f}, {0.95f, 0.95f, 0.85f, 1.0f}, "aimed, shut");
    // The crate stands at y 64 and is 1 high, so 0.1 above its top is 65.1.
    expect_outline(o[2], {5.5f, 65.1f, 5.5f}, glm::vec3(0.12f), {0.1f, 0.95f, 0.95f, 1.0f}, "open crate's marker");

    // Drawing appends lines and no frame runs between the two calls, so the first set must be
    // cleared by hand.
    f.w().resource_mut<renderer::gizmos::Gizmos>().lines.clear();
    auto& t = f.w().resource_mut<hud::ObjectTool>();
    t.blocked = "Blocked";
    t.candidate->open = 0;
    t.candidate->rotation = 0;
    t.aimed = 1;
    draw_object_gizmos(f.w());
    o = outlines(f.w());
    // The third outline is again the marker of the open crate, which is now aimed at as well. The
    // shut crate, no longer aimed at, gets nothing.
    ASSERT_EQ(o.size(), 3u);
    expect_outline(o[0], {0.5f, 65.0f, 0.09f}, {1.008f, 2.008f, 0.188f}, {1.0f, 0.25f, 0.18f, 1.0f}, "blocked candidate, shut");
    expect_outline(o[1], {5.5f, 64.5f, 5.5f}, {0.908f, 1.008f, 0.908f}, {0.1f, 0.95f, 0.95f, 1.0f}, "aimed, open");
}

// Out of play, or in the frame Tab goes down, nothing is outlined.
TEST(ObjectGizmos, NoneWhileTheInputIsTaken) {
    struct Case {
        const char* what;
        bool menu;
        bool tab;
    };
    for (const Case c : {Case{"in play", false, false}, Case{"in the menu", true, false}, Case{"Tab went down", false, true}}) {
        Fixture f;
        // An open crate has a marker without being aimed at, so an empty line list means drawing
        // was held back and not that there was nothing to draw.
        f.set(1, 0, {5, 64, 5}, 0, 1);
        if (c.menu) f.w().insert_resource(engine::State<shell::Screen>{shell::Screen::Menu});
        ui_toolkit::ButtonInput<ui_toolkit::KeyCode> keys;
        if (c.tab) keys.press(ui_toolkit::KeyCode{9});
        f.w().insert_resource(std::move(keys));
        draw_object_gizmos(f.w());
        EXPECT_EQ(f.w().resource<renderer::gizmos::Gizmos>().lines.empty(), c.menu || c.tab) << c.what;
    }
}

// The gizmo mesh is built only in frames whose lines changed, and hidden while there are none.
TEST(ObjectGizmos, TheMeshIsRebuiltOnlyWhenTheLinesChange) {
    engine::App app;
    app.add_plugin(render::GizmosPlugin{});
    renderer::RenderAssets assets;
    app.insert_resource(render::MeshAssets{&assets});
    // No renderer runs here, so the test supplies a default material id itself.
    app.world().resource_mut<render::GizmoDraw>().material = renderer::MaterialId{};
    // Adds the given number of boxes, runs one frame and returns the builds so far and whether the
    // mesh is visible. Before the first build there may be no entity, which counts as hidden.
    const auto frame = [&](int boxes) {
        for (int i = 0; i < boxes; ++i)
            app.world().resource_mut<renderer::gizmos::Gizmos>().cuboid(glm::vec3(float(i)), glm::vec3(1.0f), glm::vec4(1.0f));
        app.update();
        const auto& d = app.world().resource<render::GizmoDraw>();
        const auto* v = d.entity ? app.world().get<renderer::hierarchy::Visibility>(*d.entity) : nullptr;
        return std::pair{d.builds, v != nullptr && v->visible};
    };
    EXPECT_EQ(frame(0), (std::pair<std::uint64_t, bool>{0, false}));
    EXPECT_EQ(frame(1), (std::pair<std::uint64_t, bool>{1, true}));
    // The lines were added anew, so the build count can stay at 1 only if their contents are
    // compared.
    EXPECT_EQ(frame(1), (std::pair<std::uint64_t, bool>{1, true})) << "the same box again";
    EXPECT_EQ(frame(2), (std::pair<std::uint64_t, bool>{2, true}));
    // Hiding needs no build, so the count stays at 2 and the mesh keeps the two boxes that are
    // measured below.
    EXPECT_EQ(frame(0), (std::pair<std::uint64_t, bool>{2, false}));
    EXPECT_TRUE(app.world().resource<renderer::gizmos::Gizmos>().lines.empty()) << "the lines last one frame";
    const auto& d = app.world().resource<render::GizmoDraw>();
    ASSERT_TRUE(d.mesh);
    const auto* mesh = assets.mesh(*d.mesh);
    ASSERT_NE(mesh, nullptr);
    // Two boxes of 12 lines give 24 bars, each with 8 corners of its own.
    EXPECT_EQ(mesh->value.vertices.size(), 24u * 8u * renderer::gizmos::GIZMO_VERTEX_BYTES) << "two boxes' 24 bars";
    EXPECT_EQ(mesh->value.indices.size(), 24u * 24u);
}

TEST(ObjectGizmos, BarsHugTheirLinesInLinearColour) {
    // The second line starts and ends at the same point, so it has no direction to build a bar
    // along.
    const std::vector<renderer::gizmos::GizmoLine> lines{{{0, 0, 0}, {2, 0, 0}, {1.0f, 0.5f, 0.0f, 1.0f}}, {{1, 1, 1}, {1, 1, 1}, glm::vec4(1.0f)}};
    const renderer::MeshData m = renderer::gizmos::gizmo_mesh(lines, 0.02f);
    ASSERT_EQ(m.vertices.size(), 8u * renderer::gizmos::GIZMO_VERTEX_BYTES) << "a line of no length is left out";
    for (std::size_t v = 0; v < 8; ++v) {
        glm::vec3 p;
        glm::vec4 c;
        // The vertex buffer is raw bytes, hence the copies: the position is at offset 0 and the
        // colour at offset 32 of each vertex.
        std::memcpy(&p, m.vertices.data() + v * renderer::gizmos::GIZMO_VERTEX_BYTES, 12);
        std::memcpy(&c, m.vertices.data() + v * renderer::gizmos::GIZMO_VERTEX_BYTES + 32, 16);
        // With a width of 0.02, each corner lies 0.01 from the line's axis, which here is the x
        // axis.
        EXPECT_NEAR(std::hypot(p.y, p.z), 0.01f, 1e-6f) << v;
        // The first four corners belong to the start and the last four to the end, each 0.01 away
        // from it along the line.
        EXPECT_NEAR(std::abs(p.x - (v < 4 ? 0.0f : 2.0f)), 0.01f, 1e-6f) << v;
        // ((0.5 + 0.055) / 1.055)^2.4 is about 0.21404. Red at 1 and blue at 0 decode to
        // themselves, so those two are compared exactly.
        EXPECT_NEAR(c.g, 0.21404f, 1e-4f) << "sRGB 0.5 in linear light";
        EXPECT_EQ(c.r, 1.0f);
        EXPECT_EQ(c.b, 0.0f);
    }
}

}  // namespace
}  // namespace client::objects::objects_draw_test
