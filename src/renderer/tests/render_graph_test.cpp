#include "renderer/render_graph.hpp"

#include <gtest/gtest.h>

namespace renderer {
namespace {

using Graph = RenderGraph<std::vector<std::string>>;

Graph::Run log(const std::string& name) {
    return [name](std::vector<std::string>& out) { out.push_back(name); };
}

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
    EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace renderer
