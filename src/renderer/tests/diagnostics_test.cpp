// The pass executor's published measurements: by pass and bracket, read back a frame late,
// with the draw items and the graph's fingerprint beside them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/hash.hpp"
#include "renderer/diagnostics.hpp"
#include "renderer/null_device.hpp"
#include "renderer/renderer.hpp"

namespace renderer::diagnostics_test {
namespace {

// Every path gets the same minimal source, so the renderer can build its programs without any
// shader files on disk.
ShaderLoader memory_loader() {
    return ShaderLoader([](const std::string&) -> base::Result<std::string> { return "#version 450 core\nvoid main() {}\n"; });
}

// A frame of one 8 x 8 camera.
bool one_camera_frame(Renderer& r) {
    // The camera is the whole world here: no meshes are extracted, so the passes run but have no
    // items to draw.
    return r.frame([](RenderWorld& w) {
        ExtractedCamera c;
        c.width = 8;
        c.height = 8;
        w.cameras.push_back(c);
    });
}

TEST(PassDiagnostics, TheExecutorPublishesPassesAndBracketsOnceTheFrameIsReadBack) {
    NullDevice device;
    Renderer r(device, memory_loader());
    auto d = std::make_shared<Diagnostics>();
    d->want_graph_hash = true;
    // A covering bracket over two passes with one of them nested inside, and a bracket beside its pass.
    d->brackets = {{"colour", "", {"opaque", "transparent"}, true},
                   {"inner", "colour", {"transparent"}, true},
                   {"beside", "", {"depth_prepass"}, false}};
    r.set_diagnostics(d);
    const auto frame = [&] { return one_camera_frame(r); };
    // Two frames, because a frame's timings arrive with the next one: after a single frame, empty
    // diagnostics would prove nothing about the flag.
    ASSERT_TRUE(frame());
    ASSERT_TRUE(frame());
    EXPECT_TRUE(d->empty()) << "passes are published only when asked for";
    EXPECT_EQ(d->draw_items.load(), 0u);
    EXPECT_EQ(d->allocated_bytes.load(), Diagnostics::NONE) << "the null device counts no bytes";

    // The renderer shares this object, so the flag takes effect without another set_diagnostics.
    // One more frame is then enough, as the frame before it is already there to be read back.
    d->record_passes = true;
    ASSERT_TRUE(frame());
    // The null device's clock advances 1000 ns per timestamp: each pass takes 1 µs.
    ASSERT_NE(d->samples("render/colour/elapsed_gpu"), nullptr);
    // Values are in milliseconds. The bracket sums its two listed passes, 1000 ns each, to 0.002;
    // the transmissive pass runs between them but is not listed, so it adds nothing.
    EXPECT_DOUBLE_EQ(d->samples("render/colour/elapsed_gpu")->back().value, 0.002);
    // A nested bracket's path runs through its parent, and its 0.001 is still counted in the
    // parent's 0.002.
    EXPECT_DOUBLE_EQ(d->samples("render/colour/inner/elapsed_gpu")->back().value, 0.001);
    EXPECT_NE(d->samples("render/colour/elapsed_cpu"), nullptr);
    EXPECT_EQ(d->samples("render/opaque/elapsed_gpu"), nullptr) << "covered by its bracket";
    // The bracket named beside does not cover its pass, so the pass keeps a path of its own next
    // to the bracket's.
    EXPECT_NE(d->samples("render/depth_prepass/elapsed_gpu"), nullptr);
    EXPECT_NE(d->samples("render/beside/elapsed_gpu"), nullptr);
    EXPECT_EQ(d->samples("render/colour/clipper_invocations"), nullptr) << "no primitive queries on this device";
    const std::uint64_t first = d->samples("render/colour/elapsed_gpu")->back().frame_ns;
    ASSERT_TRUE(frame());
    EXPECT_GT(d->samples("render/colour/elapsed_gpu")->back().frame_ns, first) << "one stamp per frame";
    EXPECT_EQ(d->samples("render/colour/elapsed_gpu")->size(), 2u);

    // "name stage" of each pass in run order, a zero byte after each.
    std::uint64_t h = base::FNV1A64_OFFSET;
    // Each text continues the hash from h. The extra multiplication is the FNV-1a step for the
    // zero byte: XOR with 0 changes nothing, which leaves only the product with the prime.
    for (const char* text : {"depth_prepass Main", "opaque Main", "transmissive Main", "transparent Main"})
        h = base::fnv1a64(text, h) * base::FNV1A64_PRIME;
    EXPECT_EQ(r.graph_fingerprint(), (std::pair<std::uint64_t, std::size_t>{h, 4}));
    ASSERT_TRUE(d->graph_hash);
    EXPECT_EQ(*d->graph_hash, r.graph_fingerprint());
}

TEST(PassDiagnostics, RecordedPassesSettleDeferredTimestampsAndOrdinaryFramesNeverStall) {
    NullDevice device;
    device.set_deferred_timestamps(true);
    Renderer r(device, memory_loader());
    auto d = std::make_shared<Diagnostics>();
    r.set_diagnostics(d);
    const auto frame = [&] { return one_camera_frame(r); };
    ASSERT_TRUE(frame());
    ASSERT_TRUE(frame());
    // Diagnostics are attached but not recording, so even outstanding timestamps must not make a
    // frame wait for the device.
    EXPECT_EQ(device.finishes(), 0u);
    d->record_passes = true;
    ASSERT_TRUE(frame());
    EXPECT_GT(device.finishes(), 0u);
}

TEST(PassDiagnostics, AFrameIsPublishedOnceTheNextOneIsDrawn) {
    NullDevice device;
    Renderer r(device, memory_loader());
    auto d = std::make_shared<Diagnostics>();
    d->record_passes = true;
    r.set_diagnostics(d);
    const auto frame = [&] { return one_camera_frame(r); };
    ASSERT_TRUE(frame());
    EXPECT_TRUE(d->empty());
    ASSERT_TRUE(frame());
    EXPECT_NE(d->samples("render/opaque/elapsed_gpu"), nullptr);
    EXPECT_FALSE(d->graph_hash) << "not asked for";
}

TEST(PassDiagnostics, EachPathKeepsItsNewestSamples) {
    Diagnostics d;
    for (std::uint64_t f = 1; f <= Diagnostics::KEPT + 3; ++f) d.publish("render/sky/elapsed_gpu", f, static_cast<double>(f));
    const auto* kept = d.samples("render/sky/elapsed_gpu");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->size(), Diagnostics::KEPT);
    // Stamps 1 to KEPT + 3 were published, three more than fit, so 1, 2 and 3 are gone and 4 is
    // the oldest.
    EXPECT_EQ(kept->front().frame_ns, 4u);
    EXPECT_EQ(kept->back().frame_ns, Diagnostics::KEPT + 3);
}

}  // namespace
}  // namespace renderer::diagnostics_test
