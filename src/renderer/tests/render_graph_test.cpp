/*
 * Checks the order in which a render graph runs named nodes, and which graphs it refuses. Each
 * node appends its own name to the vector passed to run(), so that vector afterwards reads as the
 * execution order. Refusal comes at two points: add() turns down a repeated name at once, while
 * unknown names, cycles and edges against the stage order get past add() and fail only when
 * order() or run() resolves the whole graph. Nodes may therefore be added before the ones they
 * name.
 */
#include "renderer/render_graph.hpp"

#include <gtest/gtest.h>

namespace renderer::render_graph_test {
namespace {

using Graph = RenderGraph<std::vector<std::string>>;

// The name is captured by value because the returned callable outlives the temporary string built
// from a literal at each call.
Graph::Run log(const std::string& name) {
    return [name](std::vector<std::string>& out) { out.push_back(name); };
}

// "post" is added first yet runs last, through the chain post, transparent, opaque. "shadows" and
// "prepass" have no predecessors, so their added order decides between them, and "opaque" waits
// for both although "prepass" is added after it.
TEST(RenderGraph, RunsNodesAfterTheirPredecessorsElseInAddedOrder) {
    Graph g;
    ASSERT_TRUE(g.add("post", log("post"), {"transparent"}));
    ASSERT_TRUE(g.add("shadows", log("shadows")));
    ASSERT_TRUE(g.add("opaque", log("opaque"), {"shadows", "prepass"}));
    ASSERT_TRUE(g.add("prepass", log("prepass")));
    ASSERT_TRUE(g.add("transparent", log("transparent"), {"opaque"}));
    std::vector<std::string> ran;
    ASSERT_TRUE(g.run(ran));
    EXPECT_EQ(ran, (std::vector<std::string>{"shadows", "prepass", "opaque", "transparent", "post"}));
}

TEST(RenderGraph, RefusesDuplicatesUnknownPredecessorsAndCycles) {
    Graph g;
    ASSERT_TRUE(g.add("a", log("a")));
    EXPECT_FALSE(g.add("a", log("a")));

    Graph unknown;
    ASSERT_TRUE(unknown.add("a", log("a"), {"missing"}));
    std::vector<std::string> ran;
    EXPECT_FALSE(unknown.run(ran));

    Graph cycle;
    ASSERT_TRUE(cycle.add("a", log("a"), {"b"}));
    ASSERT_TRUE(cycle.add("b", log("b"), {"a"}));
    EXPECT_FALSE(cycle.order());
    EXPECT_FALSE(cycle.run(ran));
    // Both failed runs were given this same vector, so its being empty shows that neither ran even
    // one node before failing.
    EXPECT_TRUE(ran.empty());
}

TEST(RenderGraph, StagesRunInTurnAndNodesMayNameWhatTheyPrecede) {
    Graph g;
    ASSERT_TRUE(g.add("tonemap", log("tonemap"), NodeOrder{Stage::Post, {}, {}}));
    ASSERT_TRUE(g.add("taa", log("taa"), NodeOrder{Stage::EarlyPost, {}, {}}));
    ASSERT_TRUE(g.add("opaque", log("opaque")));
    ASSERT_TRUE(g.add("sky", log("sky"), NodeOrder{Stage::Main, {"opaque"}, {"transparent"}}));
    ASSERT_TRUE(g.add("transparent", log("transparent"), {"opaque"}));
    ASSERT_TRUE(g.add("shadows", log("shadows"), NodeOrder{Stage::Prepass, {}, {}}));
    // "tonemap" shares this stage and was added first, so only the precede edge puts "bloom" ahead
    // of it.
    ASSERT_TRUE(g.add("bloom", log("bloom"), NodeOrder{Stage::Post, {}, {"tonemap"}}));
    std::vector<std::string> ran;
    ASSERT_TRUE(g.run(ran));
    EXPECT_EQ(ran, (std::vector<std::string>{"shadows", "opaque", "sky", "transparent", "taa", "bloom", "tonemap"}));

    // An edge against the stage order can never hold; a precede edge must name a node.
    Graph against;
    ASSERT_TRUE(against.add("post", log("post"), NodeOrder{Stage::Post, {}, {"main"}}));
    // With no stage given the node takes the default one, which has to come before Post for the
    // edge above to conflict.
    ASSERT_TRUE(against.add("main", log("main")));
    EXPECT_FALSE(against.order());
    Graph unknown;
    ASSERT_TRUE(unknown.add("a", log("a"), NodeOrder{Stage::Main, {}, {"missing"}}));
    EXPECT_FALSE(unknown.order());
}

TEST(RenderGraph, IfPresentNamesBindOnlyWhenTheirNodeIsInTheGraph) {
    // Left to the added order, "far" would run before "clouds"; the if-present names turn it round.
    Graph both;
    ASSERT_TRUE(both.add("transparent", log("transparent")));
    ASSERT_TRUE(both.add("far", log("far"), NodeOrder{.after = {"transparent"}, .after_if_present = {"clouds"}}));
    ASSERT_TRUE(both.add("under", log("under"), NodeOrder{.before = {"transparent"}}));
    ASSERT_TRUE(both.add("clouds", log("clouds"), NodeOrder{.after = {"transparent"}}));
    // Both "under" and "low" must precede "transparent", and "under" was added earlier, so only
    // the if-present name puts "low" first.
    ASSERT_TRUE(both.add("low", log("low"), NodeOrder{.before = {"transparent"}, .before_if_present = {"under"}}));
    const auto order = both.order();
    ASSERT_TRUE(order) << order.error().message;
    EXPECT_EQ(*order, (std::vector<std::string>{"low", "under", "transparent", "clouds", "far"}));

    // Without the nodes they name they keep the added order, and the graph is whole.
    Graph alone;
    ASSERT_TRUE(alone.add("transparent", log("transparent")));
    ASSERT_TRUE(alone.add("far", log("far"), NodeOrder{.after = {"transparent"}, .after_if_present = {"clouds"}}));
    ASSERT_TRUE(alone.add("low", log("low"), NodeOrder{.before = {"transparent"}, .before_if_present = {"under"}}));
    std::vector<std::string> ran;
    ASSERT_TRUE(alone.run(ran));
    EXPECT_EQ(ran, (std::vector<std::string>{"low", "transparent", "far"}));

    // The plain names still must name a node, and an if-present name that is there still counts
    // in a cycle or against the stage order.
    Graph plain;
    ASSERT_TRUE(plain.add("far", log("far"), NodeOrder{.after = {"clouds"}}));
    EXPECT_FALSE(plain.order());
    Graph cycle;
    ASSERT_TRUE(cycle.add("a", log("a"), NodeOrder{.after_if_present = {"b"}}));
    ASSERT_TRUE(cycle.add("b", log("b"), NodeOrder{.after = {"a"}}));
    EXPECT_FALSE(cycle.order());
    Graph staged;
    ASSERT_TRUE(staged.add("post", log("post"), NodeOrder{.stage = Stage::Post, .before_if_present = {"main"}}));
    ASSERT_TRUE(staged.add("main", log("main")));
    EXPECT_FALSE(staged.order());
}

TEST(RenderGraph, InactiveNodesAreSkippedWithoutASpan) {
    Graph g;
    bool on = false;
    ASSERT_TRUE(g.add("a", log("a")));
    // The condition captures the flag by reference, so setting it between runs changes the outcome
    // without rebuilding the graph.
    ASSERT_TRUE(g.add("b", log("b"), NodeOrder{}, [&](std::vector<std::string>&) { return on; }));
    std::vector<std::string> ran, spans;
    auto around = [&](const std::string& n, bool begin) {
        // Keeping only the begin calls gives at most one entry per node run.
        if (begin) spans.push_back(n);
    };
    ASSERT_TRUE(g.run(ran, around));
    // Checked before the second run because neither vector is cleared between runs.
    EXPECT_EQ(spans, (std::vector<std::string>{"a"}));
    on = true;
    ASSERT_TRUE(g.run(ran, around));
    // The first run leaves "a" and the second adds "a" and "b", so the condition is asked again on
    // each run.
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "a", "b"}));
}

}  // namespace
}  // namespace renderer::render_graph_test
