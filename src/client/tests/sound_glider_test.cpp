#include <gtest/gtest.h>

#include "client/sound/glider.hpp"
#include "sound_source_fixture.hpp"

namespace client_sound_glider_test {

namespace {

using namespace client::sound;
using namespace client::sound::glider;

GliderState at(std::uint32_t seq, float x, std::uint8_t glider, std::uint8_t known, std::uint8_t flags = 0) {
    return {seq, {x, 50.0F, 0.0F}, {6.0F, -2.0F, 8.0F}, glider, known, flags};
}

TEST(SoundGlider, CuesAsItOpensAndFoldsButNotAcrossResetsOrJumps) {
    struct Step {
        GliderState s;
        std::optional<SoundId> cue;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"deployed mid-air, then folded",
         {{at(1, 0, 0, 0), std::nullopt}, {at(2, 1, 1, 0), DEPLOY}, {at(3, 2, 1, 1), std::nullopt}, {at(4, 3, 0, 1), FOLD}}},
        {"a lower sequence number", {{at(5, 0, 0, 0), std::nullopt}, {at(4, 1, 1, 0), std::nullopt}}},
        {"a jump of over 4 m", {{at(1, 0, 0, 0), std::nullopt}, {at(2, 4.5F, 1, 0), std::nullopt}}},
        {"already known as open", {{at(1, 0, 0, 1), std::nullopt}, {at(2, 1, 1, 1), std::nullopt}}},
        {"the same state again", {{at(1, 0, 0, 0), std::nullopt}, {at(1, 0, 1, 0), std::nullopt}}},
    };
    const SoundBank bank = sound_fixture::full_bank();
    for (const Case& c : cases) {
        GliderSound g;
        SoundRng rng = SoundRng::from(3);
        for (const Step& st : c.steps) {
            SoundRequests q;
            track_glider(g, st.s);
            play_glider_cue(g, st.s, bank, rng, q);
            ASSERT_EQ(q.requests.size(), st.cue ? 1U : 0U) << c.what << " seq " << st.s.seq;
            if (!st.cue) continue;
            const SoundRequest& r = q.requests[0];
            EXPECT_EQ(r.sound, *st.cue) << c.what;
            EXPECT_EQ(r.gain_db, *st.cue == DEPLOY ? -13.0F : -16.0F);
            EXPECT_EQ(r.speed, 0.72F);
            EXPECT_EQ(r.bank_category, 3U);
            EXPECT_FALSE(r.position);
            EXPECT_EQ(r.tier, 0U) << "the own player's limit";
        }
    }
}

TEST(SoundGlider, GlidingEndsOnLandingAndGivesTheAirspeed) {
    GliderSound g;
    SoundRng rng = SoundRng::from(3);
    SoundRequests q;
    const SoundBank bank = sound_fixture::full_bank();
    play_glider_cue(g, at(1, 0, 1, 1), bank, rng, q);
    EXPECT_TRUE(g.gliding);
    EXPECT_FLOAT_EQ(g.airspeed, std::sqrt(36.0F + 4.0F + 64.0F));
    play_glider_cue(g, at(2, 0, 1, 1, 0x01), bank, rng, q);
    EXPECT_FALSE(g.gliding) << "on the ground, still deployed";
    EXPECT_TRUE(q.requests.empty()) << "no fold cue until the glider folds";
}

}  // namespace

}  // namespace client_sound_glider_test
