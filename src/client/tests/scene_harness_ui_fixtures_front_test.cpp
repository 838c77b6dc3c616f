/*
 * Checks the fixture data behind the front menu's update offer. The first test sets two
 * environment variables, row by row, and reads back the kind of offer they select. The second
 * skips the environment: it passes each kind straight to the fixture builder and checks the
 * release that comes back, with its version, size and parsed notes. The plain offer and the newest
 * note of the three-release offer are both held against the what's-new fixture, so these texts
 * have to change together.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "client/scene_harness/ui_fixtures.hpp"
#include "client/scene_harness/ui_fixtures_front.hpp"

namespace client::scene_harness::scene_harness_ui_fixtures_front_test {
namespace {

// Sets or clears a variable for the test's span and puts the old value back after it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string because the pointer from getenv may go stale once
        // setenv or unsetenv runs.
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    // An empty old_ means the variable was unset before, so it is removed again rather than set to
    // an empty string.
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
    // A copy would put the old value back a second time, perhaps over a newer one.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const char* value) {
        if (value) ::setenv(name_, value, 1);
        else ::unsetenv(name_);
    }
    // The pointer is kept without copying the text, so the name has to outlive the object; the
    // callers pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UiFixturesFront, OfferFollowsTheEnvironmentOnlyForAnExactOne) {
    const struct {
        const char* edge;
        const char* notes;
        UpdateOfferKind want;
    } cases[] = {
        {nullptr, nullptr, UpdateOfferKind::WhatsNew}, {"1", "1", UpdateOfferKind::Edge},
        {"1", nullptr, UpdateOfferKind::Edge},         {nullptr, "1", UpdateOfferKind::Notes},
        {"11", "1", UpdateOfferKind::Notes},           {"true", "0", UpdateOfferKind::WhatsNew},
        {"", " 1", UpdateOfferKind::WhatsNew},
    };
    // Edge wins when both variables are "1". "11", "true", the empty string and " 1" all count as
    // not set, so {"11", "1"} falls through to Notes.
    for (const auto& c : cases) {
        // Both guards live for one row, so the next row starts from the surrounding environment
        // again.
        const ScopedEnv edge("TZINT_UPDATE_EDGE", c.edge);
        const ScopedEnv notes("TZINT_UPDATE_NOTES", c.notes);
        EXPECT_EQ(update_offer_kind(), c.want) << (c.edge ? c.edge : "unset") << " / " << (c.notes ? c.notes : "unset");
    }
}

TEST(UiFixturesFront, OffersCarryTheirReleasesThroughTheNotesReader) {
    const frontend::Notes whats_new = whats_new_fixture();
    EXPECT_EQ(notes_markdown({"T", {"a", "b"}}), "# T\n\n- a\n- b\n");

    const frontend::Release plain = update_offer_fixture(UpdateOfferKind::WhatsNew);
    EXPECT_EQ(plain.version, "0.1.2");
    EXPECT_EQ(plain.size, 222000000u);
    // The count is asserted because the lines after it index the first note; going on with an
    // empty list would read out of bounds.
    ASSERT_EQ(plain.notes.size(), 1u);
    EXPECT_EQ(plain.notes[0].version, "0.1.2");
    EXPECT_EQ(plain.notes[0].title, whats_new.title);
    EXPECT_EQ(plain.notes[0].bullets, whats_new.bullets);
    EXPECT_FALSE(plain.notes[0].released);

    const frontend::Release edge = update_offer_fixture(UpdateOfferKind::Edge);
    EXPECT_EQ(edge.version, "0.1.2");
    EXPECT_EQ(edge.size, 222000000u);
    ASSERT_EQ(edge.notes.size(), 1u);
    // The title is optional, and the next line dereferences it.
    ASSERT_TRUE(edge.notes[0].title);
    EXPECT_EQ(edge.notes[0].title->size(), 48u);
    ASSERT_EQ(edge.notes[0].bullets.size(), 5u);
    for (const std::string& b : edge.notes[0].bullets) EXPECT_EQ(b.size(), 96u);

    // Newest first; the date line of the first is read as its release date, not a bullet.
    const frontend::Release notes = update_offer_fixture(UpdateOfferKind::Notes);
    EXPECT_EQ(notes.version, "0.1.19");
    EXPECT_EQ(notes.size, 222000000u);
    ASSERT_EQ(notes.notes.size(), 3u);
    const char* versions[] = {"0.1.19", "0.1.18", "0.1.17"};
    const char* titles[] = {"Install & update", "Smoother frames and steadier water", "Weather that follows the clouds"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(notes.notes[i].version, versions[i]);
        EXPECT_EQ(notes.notes[i].title, titles[i]);
        EXPECT_EQ(notes.notes[i].bullets.size(), 3u) << i;
    }
    EXPECT_EQ(notes.notes[0].released, "2026-11-28");
    // A note without a date line leaves the release date empty and still yields its three bullets.
    EXPECT_FALSE(notes.notes[1].released);
    EXPECT_EQ(notes.notes[0].bullets, whats_new.bullets);
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_ui_fixtures_front_test
