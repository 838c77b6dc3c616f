// The frame's sound span as the frame trace and the frame-time report read it.
#include <gtest/gtest.h>

#include <chrono>

#include "client/spans/frame_spans.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound_feeds/sound_feeds.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"

namespace client_sound_feeds_span_test {

namespace {

using client::spans::FrameSpans;
using client::spans::SPAN_SOUND;

TEST(SoundFeedsSpan, EachFrameTheSoundSpanWithItsCommandHandOverFillsTheSoundSlot) {
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{{1, 2, 1}});
    app.add_message<client::ui::UiCue>();
    client::sound::SoundOptions o;
    o.offline = true;
    o.manifest = "no-such-manifest.json";  // an empty bank: the voice systems still run
    o.music.frequency = client::sound::music::MusicFrequency::Off;
    client::sound::add_sound_plugins(app, o);
    app.add_plugin(client::sound_feeds::SoundFeedsPlugin{});
    ASSERT_TRUE(app.world().has_resource<FrameSpans>()) << "the feeds make the spans when no feature did";
    for (int frame = 0; frame < 3; ++frame) {
        app.update();
        const std::chrono::nanoseconds span = app.world().resource<client::sound::SoundSpan>().span;
        EXPECT_GT(span.count(), 0);
        // The post-update hand-over of the commands is in the span the slot holds.
        EXPECT_EQ(app.world().resource<FrameSpans>().spans[SPAN_SOUND], span) << "frame " << frame;
    }
}

}  // namespace

}  // namespace client_sound_feeds_span_test
