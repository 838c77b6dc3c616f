/*
 * Checks how release notes are read from markdown or JSON, cut to fixed budgets, and gathered from
 * feed entries for the releases between a running version and a target. Text goes in through
 * release_notes_for, which yields a title, a date and bullets; collect_release_notes applies the
 * same reading to a list of feed entries. The limits show in the expected values: 48 bytes of
 * title, five bullets, 8 KiB of input, and nine skipped releases besides the target.
 */
#include "updater/notes.hpp"

#include <gtest/gtest.h>

#include "updater/feed.hpp"

namespace updater::notes_test {
namespace {

TEST(ReleaseNotes, ReadsTitleDateAndBullets) {
    // The version comes from the argument, not from the heading. Both bullet marks count, and the
    // carriage return after "two" is dropped.
    const auto n = release_notes_for("1.0.5", "# Install & update\n\nReleased 2026-11-28\n\n- one\n- two\r\n* three\n");
    EXPECT_EQ(n.version, "1.0.5");
    EXPECT_EQ(n.title, "Install & update");
    EXPECT_EQ(n.released, "2026-11-28");
    EXPECT_EQ(n.bullets, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(ReleaseNotes, DropsExtraBlankAndIndentedBulletsAndKeepsTheFirstTitle) {
    // The second bullet holds only blanks and a control character, so nothing is left of it and it
    // takes no place among the five. The indented line is no bullet either, and "f" is the sixth
    // and falls away.
    const auto n = release_notes_for("1", "# \n# Second\n- a\n-  \x01\t \n  - indented\n- b\n- c\n- d\n- e\n- f\n");
    EXPECT_EQ(n.title, std::nullopt);  // the first title was empty; the second does not replace it
    EXPECT_EQ(n.bullets, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(ReleaseNotes, CutsTextsToTheirBudgetsOnCharacterBoundaries) {
    EXPECT_EQ(release_notes_for("1", "# " + std::string(60, 'x')).title, std::string(48, 'x'));
    // A two-byte character straddling byte 48 is left out whole.
    EXPECT_EQ(release_notes_for("1", "# " + std::string(47, 'y') + "\xC3\xA9zz").title, std::string(47, 'y'));
    // The cut at 44 bytes leaves 40 letters and four blanks, and those blanks are trimmed after
    // the cut.
    EXPECT_EQ(clean_note_text(std::string(40, 'a') + "        " + std::string(20, 'b'), 44), std::string(40, 'a'));
    // Control characters are removed without a space in their place. The bytes C2 85 are one such
    // character, U+0085, in UTF-8.
    EXPECT_EQ(clean_note_text(" a\tb\nc\xC2\x85 ", 96), "abc");
}

TEST(ReleaseNotes, DateLines) {
    struct Case {
        const char* line;
        std::optional<std::string> date;
    };
    // Month and day are checked for range and digit count, not against the length of the month, so
    // 31 February passes while month 13 and day 0 do not.
    const Case cases[] = {{"Released 2026-13-01", std::nullopt},
                          {"Released 2026-1-01", std::nullopt},
                          {"Released 26-01-01", std::nullopt},
                          {"Released 2026-02-31", "2026-02-31"},
                          {"Released    2026-02-03   ", "2026-02-03"},
                          {"Released 2026-02-00", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(release_notes_for("1", c.line).released, c.date) << c.line;
    // An invalid date line leaves room for a later valid one.
    EXPECT_EQ(release_notes_for("1", "Released 2026-13-01\nReleased 2026-12-01").released, "2026-12-01");
}

TEST(ReleaseNotes, ReadsOnlyTheFirst8KiB) {
    // The first bullet takes 8 bytes and the filler with its newline 8201, so "- late" starts at
    // offset 8209, past the 8192 bytes that are read.
    const std::string md = "- first\n" + std::string(8200, 'x') + "\n- late\n";
    EXPECT_EQ(release_notes_for("1", md).bullets, std::vector<std::string>{"first"});
}

TEST(ReleaseNotes, VersionTriples) {
    EXPECT_EQ(parse_version_triple("1.2.3-rc.1"), (VersionTriple{1, 2, 3}));
    EXPECT_EQ(parse_version_triple("1.2.3+b"), (VersionTriple{1, 2, 3}));
    // The last form has three parts but its first number does not fit in 64 bits; it has to be
    // refused, not wrapped.
    for (const char* bad : {"1.2", "1.2.3.4", "1..3", "v1.2.3", "1.2.x", "", "99999999999999999999.0.0"})
        EXPECT_EQ(parse_version_triple(bad), std::nullopt) << bad;
    EXPECT_EQ(parse_small_number("+12", 0, 3), 12);
    EXPECT_EQ(parse_small_number("256", 0, 3), std::nullopt);
}

// Entries share one package id unless a test names another, so they count as releases of the same
// package as the target.
FeedEntry entry(std::string version, std::string type, std::string notes, std::string id = "game") {
    FeedEntry e;
    e.package_id = std::move(id);
    e.version = std::move(version);
    e.type = std::move(type);
    e.notes_markdown = std::move(notes);
    return e;
}

TEST(ReleaseNotes, CollectsSkippedReleasesNewestFirstPreferringFullPackages) {
    std::vector<FeedEntry> feed;
    for (int v = 1; v <= 4; ++v) {
        feed.push_back(entry("1.0." + std::to_string(v), "delta", "- delta " + std::to_string(v)));
        // The capital letter shows that the type is compared without regard to case. The delta
        // comes first in the feed, so the full package has to displace it.
        feed.push_back(entry("1.0." + std::to_string(v), "Full", "- full " + std::to_string(v)));
    }
    // These three must stay out of the list: another package's release, the running version
    // itself, and one newer than the target.
    feed.push_back(entry("1.0.2", "full", "- other", "another"));
    feed.push_back(entry("1.0.0", "full", "- old"));
    feed.push_back(entry("1.0.6", "full", "- new"));
    const FeedEntry target = entry("1.0.5", "full", "- target");
    const auto list = collect_release_notes(feed, "1.0.0", target);
    ASSERT_EQ(list.size(), 5u);
    const char* want[] = {"target", "full 4", "full 3", "full 2", "full 1"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(list[i].bullets, std::vector<std::string>{want[i]});
    // A blank kept entry gives way to one with notes.
    const auto blank = collect_release_notes({entry("1.0.1", "full", "  "), entry("1.0.1", "delta", "- d")}, "1.0.0", target);
    // The target is always first, so the entry that won over the blank one is at index 1.
    ASSERT_EQ(blank.size(), 2u);
    EXPECT_EQ(blank[1].bullets, std::vector<std::string>{"d"});
    // Without a running version only the target is listed.
    EXPECT_EQ(collect_release_notes(feed, "1.0", target).size(), 1u);
}

TEST(ReleaseNotes, ListsAtMostNineSkippedReleases) {
    std::vector<FeedEntry> feed;
    // The minor numbers 1 to 12 have to be ordered as numbers: as text, 1.9.0 would come before
    // 1.12.0. The nine newest are 1.12.0 down to 1.4.0, after the target at index 0, which is
    // listed although its notes are empty.
    for (int v = 1; v <= 12; ++v) feed.push_back(entry("1." + std::to_string(v) + ".0", "full", "- " + std::to_string(v)));
    const auto list = collect_release_notes(feed, "1.0.0", entry("2.0.0", "full", ""));
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[1].version, "1.12.0");
    EXPECT_EQ(list[9].version, "1.4.0");
}

TEST(ReleaseNotes, JsonFormTakesAnObjectOrAPair) {
    auto a = notes_from_json(R"({"title":"T","bullets":["x","y"],"other":1})");
    ASSERT_TRUE(a);
    // Goes through to_markdown and back, so the bullets it writes must be ones release_notes_for
    // can read.
    EXPECT_EQ(release_notes_for("1", a->to_markdown()).bullets, (std::vector<std::string>{"x", "y"}));
    auto b = notes_from_json(R"(["T",["x"]])");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->title, "T");
    for (const char* bad : {R"({"title":"T"})", R"({"bullets":[]})", R"({"title":"T","title":"U","bullets":[]})", "[1,[]]"})
        EXPECT_FALSE(notes_from_json(bad)) << bad;
    EXPECT_NE(notes_from_json(R"({"bullets":[]})").error().message.find("title"), std::string::npos);
}

}  // namespace
}  // namespace updater::notes_test
