/*
 * Checks which single cue a frame of UI events plays and what sound request that cue turns into.
 * The picker carries a flag from frame to frame through its second argument, so the frames of a
 * case run in order on one flag. The request half needs a bank, built by hand here with one silent
 * click in it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "client/sound/ui_cues.hpp"

namespace client_sound_ui_cues_test {

namespace {

using namespace client::sound;

TEST(UiCues, OneCueAFrameAndNoPanelSoundRightAfterAClick) {
    struct Case {
        std::vector<std::vector<std::uint8_t>> frames;
        std::vector<std::optional<std::uint8_t>> heard;
    };
    const Case cases[] = {
        {{{0, 4}}, {0}},                    // the 0 dB click beats the quiet one
        {{{1, 0}}, {1}},                    // the open sound beats a click
        {{{0}, {1}}, {0, std::nullopt}},    // an open cue right after a click is dropped
        {{{0}, {}, {1}}, {0, std::nullopt, 1}},  // a frame without cues clears it
        {{{2, 2, 2}}, {2}},
        {{{3}, {2, 4}}, {3, 4}},
        {{{7}}, {std::nullopt}},
    };
    for (const Case& c : cases) {
        // Must outlive the inner loop: reset for each frame, the second frame of {0}, {1} would
        // give 1 instead of nothing.
        bool after = false;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(pick_ui_cue(c.frames[i], after), c.heard[i]) << "frame " << i;
        }
    }
}

TEST(UiCues, RequestUnrankedAtTheClockWithTheBanksCategory) {
    SoundBank bank;
    ManifestLoad load;
    BankSlot slot;
    auto file = std::make_unique<audio::DecodedSample>();
    file->channels = 1;
    file->rate = 48000;
    file->frame_count = 10;
    file->frames.assign(10, 0.0F);
    // The view points into the sample's heap buffer, so it is taken before the move empties
    // `file`; moving the owner leaves the buffer where it is.
    slot.views.push_back({file->frames.data(), 10, 1, 48000});
    slot.files.push_back(std::move(file));
    slot.category = 4;
    load.slots[*sound_id("ui.click")] = std::move(slot);
    (void)bank.install(std::move(load));
    const SoundRequest r = ui_cue_request(4, 2.5, 77, bank);
    EXPECT_EQ(r.sound, *sound_id("ui.click"));
    EXPECT_EQ(r.gain_db, -6.0F);
    EXPECT_EQ(r.tier, 0U);
    EXPECT_EQ(r.time, 2.5);
    EXPECT_FALSE(r.position.has_value());
    EXPECT_EQ(r.bank_category, 4U);
    EXPECT_EQ(ui_cue_request(1, 0.0, 1, bank).bank_category, 0U) << "no entry: category 0";
}

}  // namespace

}  // namespace client_sound_ui_cues_test
