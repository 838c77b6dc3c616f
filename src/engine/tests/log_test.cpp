/*
 * Tests logging from the filter string to the finished line: parsing, target matching, time
 * stamps, escaping, the count hook and set-up from the environment. Capture collects the lines
 * written while it exists, and the output tests compare its text or, through split_line(), the
 * formatted line without its changing time. The filter and the hook are global state, so tests
 * that touch them use the LogOutput fixture, which resets both afterwards.
 */
#include "engine/log.hpp"
#include "engine/log_stamp.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/env.hpp"

namespace engine::log::log_test {
namespace {
// Counts how often it is formatted.
struct Counted {
    // A pointer, because the value is copied on its way to the formatter while all copies must
    // count into the test's one variable.
    int* formats;
};
}  // namespace
}  // namespace engine::log::log_test

// A specialisation of an fmt template cannot be declared inside the test namespace, so that
// namespace is closed after Counted and opened again below.
template <>
struct fmt::formatter<engine::log::log_test::Counted> : fmt::formatter<int> {
    auto format(engine::log::log_test::Counted c, fmt::format_context& ctx) const {
        // The number is raised first and then printed, so the text itself tells which formatting
        // this was: the first prints 1.
        return fmt::formatter<int>::format(++*c.formats, ctx);
    }
};

namespace engine::log::log_test {
namespace {

using D = Filter::Directive;

TEST(LogFilter, ParsesGoodStrings) {
    struct Case {
        std::string_view spec;
        Level default_level;
        std::vector<D> directives;  // most specific first
    };
    // A bare level sets the default wherever it stands, and Info applies when there is none.
    // Spaces around items and an empty last item are ignored. For a repeated target the later
    // directive wins: "net=warn,error,net=off" leaves only net at Off.
    const Case cases[] = {
        {"", Level::Info, {}},
        {"info", Level::Info, {}},
        {"WARN", Level::Warn, {}},
        {"off", Level::Off, {}},
        {"info,net=warn", Level::Info, {{"net", Level::Warn}}},
        {" debug , net::server = error ,", Level::Debug, {{"net::server", Level::Error}}},
        {"net=warn,error,net=off", Level::Error, {{"net", Level::Off}}},
        {"net=warn,net::server::udp=trace,engine::tasks=off",
         Level::Info,
         {{"net::server::udp", Level::Trace}, {"engine::tasks", Level::Off}, {"net", Level::Warn}}},
        {"terrain-v5.scan=debug", Level::Info, {{"terrain-v5.scan", Level::Debug}}},
    };
    for (const Case& c : cases) {
        auto f = Filter::parse(c.spec);
        ASSERT_TRUE(f.has_value()) << c.spec << ": " << f.error().message;
        EXPECT_EQ(f->default_level(), c.default_level) << c.spec;
        EXPECT_EQ(f->directives(), c.directives) << c.spec;
    }
}

TEST(LogFilter, RefusesBadStringsNamingTheItem) {
    struct Case {
        std::string_view spec;
        std::string_view item;
    };
    // One bad item refuses the whole string, even next to good ones as in "info,warning". Level
    // names must match exactly, and a target may be divided only by "::" with a non-empty name on
    // both sides.
    const Case cases[] = {
        {"loud", "loud"},
        {"info,warning", "warning"},
        {"net=", "net="},
        {"=warn", "=warn"},
        {"net=loud", "net=loud"},
        {"net=warn=info", "net=warn=info"},
        {"net:=warn", "net:=warn"},
        {"net::=warn", "net::=warn"},
        {"a:::b=info", "a:::b=info"},
        {"::net=info", "::net=info"},
        {"ne t=info", "ne t=info"},
    };
    for (const Case& c : cases) {
        auto f = Filter::parse(c.spec);
        ASSERT_FALSE(f.has_value()) << c.spec;
        EXPECT_EQ(f.error().kind, base::ErrorKind::InvalidArgument) << c.spec;
        // The quotes are part of the search, so for "info,warning" a message that quoted the whole
        // string would not pass.
        EXPECT_NE(f.error().message.find(fmt::format("\"{}\"", c.item)), std::string::npos)
            << c.spec << " -> " << f.error().message;
    }
}

TEST(LogFilter, TargetMatchesItselfAndItsChildrenOnly) {
    struct Case {
        std::string_view pattern, target;
        bool match;
    };
    // A match needs the whole pattern at the start of the target, followed by its end or by "::".
    // That rules out "network" and the single colon of "net:x", and a child pattern does not cover
    // its parent.
    const Case cases[] = {
        {"net", "net", true},
        {"net", "net::server", true},
        {"net", "net::server::udp", true},
        {"net", "network", false},
        {"net", "net:x", false},
        {"net", "ne", false},
        {"net::server", "net", false},
        {"net::server", "net::serverx", false},
        {"server", "net::server", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(target_matches(c.pattern, c.target), c.match) << c.pattern << " ~ " << c.target;
    }
}

TEST(LogFilter, MostSpecificDirectiveDecides) {
    auto f = Filter::parse("warn,net=info,net::server=error,engine::tasks=off");
    ASSERT_TRUE(f.has_value());
    struct Case {
        Level level;
        std::string_view target;
        bool enabled;
    };
    // The most specific directive replaces the wider ones and is not combined with them: a Warn
    // for net::server is dropped although net=info would let it through. The engine::tasks
    // directive leaves its parent engine to the default. Off is not a level an event can pass
    // with.
    const Case cases[] = {
        {Level::Info, "autosave", false},       {Level::Warn, "autosave", true},
        {Level::Info, "net", true},             {Level::Debug, "net", false},
        {Level::Info, "net::client", true},     {Level::Warn, "net::server", false},
        {Level::Error, "net::server::x", true}, {Level::Info, "network", false},
        {Level::Error, "engine::tasks", false}, {Level::Warn, "engine", true},
        {Level::Off, "net", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << level_name(c.level) << " " << c.target;
    }
    // The loosest level among the default and the directives: warn, info, error and off give Info.
    EXPECT_EQ(f->most_verbose(), Level::Info);
}

// "2026-12-21T06:40:00.123Z  INFO text" -> (" INFO", "text"); empty when the
// timestamp is malformed.
std::pair<std::string, std::string> split_line(std::string_view line) {
    // A pattern of 25 characters in which d stands for a digit and the others for themselves, the
    // closing space included.
    const std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ ";
    // The level takes five characters and is followed by a space, so a line has at least 31. The
    // length is tested first because the second condition reads character 30.
    if (line.size() < shape.size() + 6 || line[shape.size() + 5] != ' ') {
        return {};
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // isdigit() is undefined for negative values, which a plain char can hold for bytes above
        // 127, hence the cast.
        const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        if (!ok) {
            return {};
        }
    }
    // The level keeps its padding, so Info comes back as " INFO". A line with an empty message
    // still gives a valid, empty second part.
    return {std::string(line.substr(shape.size(), 5)), std::string(line.substr(shape.size() + 6))};
}

class LogOutput : public ::testing::Test {
protected:
    // Runs even when an ASSERT ended the test early, so a strict filter or a leftover hook does
    // not reach the next test.
    void TearDown() override {
        set_filter(Filter());
        set_count_hook({});
    }
};

TEST_F(LogOutput, LineIsTimeLevelTargetAndMessage) {
    Capture capture;
    info("autosave", "wrote {} regions", 3);
    warn("net::server", "peer {} timed out", "a");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, Level::Info);
    EXPECT_EQ(lines[0].target, "autosave");
    EXPECT_EQ(lines[0].text, "autosave: wrote 3 regions");
    // The written line repeats the target inside the message part, so the formatted text after the
    // level equals the text field.
    EXPECT_EQ(split_line(lines[0].formatted), (std::pair<std::string, std::string>{" INFO", "autosave: wrote 3 regions"}));
    EXPECT_EQ(split_line(lines[1].formatted), (std::pair<std::string, std::string>{" WARN", "net::server: peer a timed out"}));
}

// A clock set before 1970 still gives the calendar time, rounded down to the millisecond.
TEST(LogStamp, UtcToTheMillisecondOnEitherSideOf1970) {
    using namespace std::chrono;
    // Rounding goes towards the past: one nanosecond before 1970 is the last millisecond of 1969,
    // where cutting towards zero would give 1970. After 1970 the extra digits are dropped, so
    // 123456 us prints as .123. The last entry is the largest value of a 64-bit nanosecond clock
    // and must not overflow.
    const std::pair<system_clock::duration, const char*> stamps[] = {
        {0ms, "1970-01-01T00:00:00.000Z"},
        {-1ns, "1969-12-31T23:59:59.999Z"},
        {-1500ms, "1969-12-31T23:59:58.500Z"},
        {seconds(-18446400) + 250ms, "1969-06-01T12:00:00.250Z"},
        {seconds(1799067598) + 123456us, "2027-01-04T12:59:58.123Z"},
        {system_clock::duration::max(), "2262-04-11T23:47:16.854Z"},
    };
    for (const auto& [since, text] : stamps) EXPECT_EQ(time_stamp(system_clock::time_point(since)), text) << text;
}

// A message carries paths and stored texts from outside: their escape sequences, carriage returns
// and stray bytes reach the terminal as escapes, while a line break the caller wrote stays.
TEST_F(LogOutput, ControlBytesInAMessageAreWrittenAsEscapes) {
    Capture capture;
    // The literal is split after \x9b because a hex escape takes in every hex digit that follows
    // and would swallow the 31. The byte 9b alone is not valid UTF-8, so it comes out as the
    // replacement character, the bytes ef bf bd in the expected text.
    const std::string folder = "w\x1b]0;owned\x07\x1b[2J\rforged \x9b" "31m";
    error("server::persist", "{}/level.json: cannot read", folder);
    write(Level::Warn, "singleplayer", "stopped.\ntail\tline");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text,
              "server::persist: w\\u{1b}]0;owned\\u{7}\\u{1b}[2J\\rforged \xef\xbf\xbd" "31m/level.json: cannot read");
    EXPECT_EQ(split_line(lines[0].formatted).second, lines[0].text);
    // Line feed and tab pass unchanged, unlike the carriage return above.
    EXPECT_EQ(lines[1].text, "singleplayer: stopped.\ntail\tline");
}

TEST_F(LogOutput, FilterDecidesWhatIsWrittenAndArgumentsAreNotFormattedWhenOff) {
    set_filter(*Filter::parse("warn,net=debug"));
    Capture capture;
    int formats = 0;
    debug("autosave", "skipped {}", Counted{&formats});
    info("autosave", "skipped {}", Counted{&formats});
    warn("autosave", "kept {}", Counted{&formats});
    debug("net::server", "kept 2");
    trace("net", "skipped");
    write(Level::Error, "x", "kept 3");
    write(Level::Info, "x", "skipped");
    EXPECT_FALSE(enabled(Level::Info, "autosave"));
    EXPECT_TRUE(enabled(Level::Debug, "net::client"));
    // Only the warn call formatted its argument. The debug and info calls were refused by the
    // filter before any text was built, which keeps disabled logging cheap.
    EXPECT_EQ(formats, 1);
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"autosave: kept 1", "net::server: kept 2", "x: kept 3"}));
}

TEST_F(LogOutput, CountHookSeesPassingEventsWithBareMessage) {
    set_filter(*Filter::parse("info,quiet=off"));
    // Atomic because four threads log at the same time.
    std::atomic<int> warnings{0}, errors{0}, others{0};
    std::atomic<int> packet_errors{0};
    set_count_hook([&](Level level, std::string_view target, std::string_view message) {
        if (level == Level::Warn) {
            ++warnings;
        } else if (level == Level::Error) {
            ++errors;
            // The hook gets the message without its "net: " prefix; with the prefix this test
            // would not match.
            if (target == "net" && message.starts_with("Failed to process packet")) {
                ++packet_errors;
            }
        } else {
            ++others;
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 20; ++i) {
                info("a", "i {}", i);
                warn("a", "w {}", i);
                warn("quiet", "filtered {}", i);
                error("quiet", "filtered {}", i);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    error("net", "Failed to process packet from {}", "peer");
    error("net", "bind failed");
    // Four threads with 20 warnings each. Those for quiet are filtered out before the hook, and so
    // are its errors, which leaves the two net errors below. The counts are read straight after
    // the join, so a log call must have run the hook by the time it returns.
    EXPECT_EQ(warnings.load(), 80);
    EXPECT_EQ(errors.load(), 2);
    EXPECT_EQ(packet_errors.load(), 1);
    EXPECT_EQ(others.load(), 80);

    // The hook refers to this test's local counters, so it has to be removed before they go out of
    // scope.
    set_count_hook({});
    warn("a", "not counted");
    EXPECT_EQ(warnings.load(), 80);
}

TEST_F(LogOutput, InitReadsFilterFromEnvironment) {
    const auto saved = platform::get_env(FILTER_ENV);
    struct Case {
        std::optional<std::string_view> value;
        bool ok;
        Level default_level;
        std::size_t directives;
    };
    const Case cases[] = {
        {std::nullopt, true, Level::Info, 0},
        {"", true, Level::Info, 0},
        {"error,net=debug", true, Level::Error, 1},
        {"info,net=noisy", false, Level::Info, 0},
    };
    for (const Case& c : cases) {
        // Starts from a filter unlike any expected result, so a call that left the old one in
        // place would fail the checks below.
        set_filter(*Filter::parse("trace,x=off"));
        if (c.value) {
            ASSERT_TRUE(platform::set_env(FILTER_ENV, *c.value));
        } else {
            ASSERT_TRUE(platform::unset_env(FILTER_ENV));
        }
        Capture capture;
        const auto status = init_from_env();
        EXPECT_EQ(status.has_value(), c.ok) << c.value.value_or("(unset)");
        const Filter f = current_filter();
        // A bad value does not keep the previous filter: it falls back to Info without directives,
        // dropping the valid "info" item's neighbour as well.
        EXPECT_EQ(f.default_level(), c.default_level);
        EXPECT_EQ(f.directives().size(), c.directives);
        if (!c.ok) {
            const auto texts = capture.texts();
            // Exactly one line is logged for the refused value, and it must pass the fallback
            // filter to be captured.
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_TRUE(texts[0].starts_with("log: ignoring TZN_LOG: bad log filter item \"net=noisy\"")) << texts[0];
        }
    }
    // The environment belongs to the whole process, so the variable gets its old value back, or is
    // removed when it was not set before.
    if (saved) {
        ASSERT_TRUE(platform::set_env(FILTER_ENV, *saved));
    } else {
        ASSERT_TRUE(platform::unset_env(FILTER_ENV));
    }
}

}  // namespace
}  // namespace engine::log::log_test
