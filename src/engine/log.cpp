/*
 * Filters log events by level and target, writes them to standard error through spdlog and copies
 * them to live captures. One process-wide registry holds the logger, the current filter, the count
 * hook and the list of captures. set_filter publishes a filter together with its lowest level,
 * which enabled tests before it loads the filter itself. Events that pass go to detail::emit,
 * which calls the hook, writes the line and then formats it again for the captures. emit does no
 * filtering of its own, so its callers must ask enabled first.
 */
#include "engine/log.hpp"
#include "engine/log_stamp.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/env.hpp"

namespace engine::log {

namespace {

// The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// Names joined by "::", each non-empty.
bool valid_target(std::string_view target) {
    if (target.empty()) {
        return false;
    }
    // Each round checks one part. "net::" fails on the empty part after the separator, and "a:b"
    // fails because a single colon is not a name character.
    std::size_t pos = 0;
    for (;;) {
        const std::size_t sep = target.find("::", pos);
        const std::string_view part = target.substr(pos, sep == std::string_view::npos ? target.npos : sep - pos);
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_name_char)) {
            return false;
        }
        if (sep == std::string_view::npos) {
            return true;
        }
        pos = sep + 2;
    }
}

std::unexpected<base::Error> bad_item(std::string_view item, std::string_view why) {
    return base::fail(base::ErrorKind::InvalidArgument,
                      fmt::format("bad log filter item \"{}\": {}", item, why));
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Trace: return spdlog::level::trace;
        case Level::Debug: return spdlog::level::debug;
        case Level::Info: return spdlog::level::info;
        case Level::Warn: return spdlog::level::warn;
        case Level::Error: return spdlog::level::err;
        case Level::Off: break;
    }
    // Off lands here, as would a value outside the enum.
    return spdlog::level::off;
}

// Fixed-width upper-case level, so messages line up.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name = "?";
        switch (msg.level) {
            case spdlog::level::trace: name = "TRACE"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = " INFO"; break;
            case spdlog::level::warn: name = " WARN"; break;
            case spdlog::level::err: name = "ERROR"; break;
            default: break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog clones custom flags along with their formatter; this one has no state, so a new
    // object will do.
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

// spdlog's own date and millisecond fields split a time before 1970 toward zero: the second came
// out one too late and the milliseconds as a ten-digit wrapped figure.
class StampFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        // Works from the message's own time point, as the tm argument carries no milliseconds.
        const std::string stamp = time_stamp(msg.time);
        dest.append(stamp.data(), stamp.data() + stamp.size());
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<StampFlag>();
    }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flags must be added before set_pattern, which compiles the pattern with the flags known
    // at that moment.
    f->add_flag<LevelFlag>('*').add_flag<StampFlag>('J').set_pattern("%J %* %v");
    return f;
}

struct Registry {
    std::shared_ptr<spdlog::logger> logger;
    // Replaced as a whole and never edited in place, so a reader that loaded the old filter can
    // finish with it. The initial filter's threshold is Info, in agreement with most_verbose
    // below.
    std::atomic<std::shared_ptr<const Filter>> filter{std::make_shared<const Filter>()};
    // Checked first so that disabled trace and debug calls stay cheap.
    std::atomic<Level> most_verbose{Level::Info};
    // Null when no hook is installed.
    std::atomic<std::shared_ptr<const CountHook>> hook;
    // Tells whether captures is non-empty, so that emit can skip the mutex when nobody is
    // capturing. It changes only under captures_mutex.
    std::atomic<bool> capturing{false};
    std::mutex captures_mutex;
    std::vector<std::shared_ptr<Capture::State>> captures;

    Registry() {
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        logger = std::make_shared<spdlog::logger>("tzn", std::move(sink));
        logger->set_formatter(make_formatter());
        // Lets everything through spdlog, whose own default level would drop trace and debug; the
        // filter here decides instead.
        logger->set_level(spdlog::level::trace);
        logger->flush_on(spdlog::level::warn);
    }
};

// Never destroyed: threads may still log while static objects go away at exit.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

// Shared between a Capture and any emit in progress, so it can outlive the Capture while a line is
// being added. The mutex guards both the formatter and the lines.
struct Capture::State {
    std::mutex mutex;
    std::unique_ptr<spdlog::formatter> formatter = make_formatter();
    std::vector<Line> lines;
};

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace: return "trace";
        case Level::Debug: return "debug";
        case Level::Info: return "info";
        case Level::Warn: return "warn";
        case Level::Error: return "error";
        case Level::Off: return "off";
    }
    return "off";
}

std::string time_stamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor rounds toward the past, also before 1970, which keeps the time of day non-negative.
    // One millisecond before the epoch gives day -1 and 86399999 ms into it:
    // 1969-12-31T23:59:59.999Z.
    const auto ms = floor<milliseconds>(when);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss clock{ms - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

std::optional<Level> parse_level(std::string_view name) {
    for (Level level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error, Level::Off}) {
        const std::string_view want = level_name(level);
        // The sizes are compared first because equal reads as many characters from want as name
        // has. Only name is lowered, as level_name already gives lower case.
        if (name.size() == want.size() &&
            std::equal(name.begin(), name.end(), want.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
            return level;
        }
    }
    return std::nullopt;
}

bool target_matches(std::string_view pattern, std::string_view target) {
    if (!target.starts_with(pattern)) {
        return false;
    }
    const std::string_view rest = target.substr(pattern.size());
    return rest.empty() || rest.starts_with("::");
}

base::Result<Filter> Filter::parse(std::string_view spec) {
    Filter filter;
    std::size_t pos = 0;
    // The bound is inclusive so that an empty tail is still visited: for "info," pos goes 0, 5, 6,
    // and the round at 5 finds an empty item and skips it.
    while (pos <= spec.size()) {
        const std::size_t comma = std::min(spec.find(',', pos), spec.size());
        const std::string_view item = base::trim(spec.substr(pos, comma - pos));
        pos = comma + 1;
        if (item.empty()) {
            continue;
        }
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            const auto level = parse_level(item);
            if (!level) {
                return bad_item(item, "unknown level");
            }
            // A later bare level replaces an earlier one, so "info,warn" ends with warn as the
            // default.
            filter.default_ = *level;
            continue;
        }
        // Splits at the first '='; in "net=a=b" the level text is "a=b", which is rejected as
        // unknown.
        const std::string_view target = base::trim(item.substr(0, eq));
        const std::string_view level_text = base::trim(item.substr(eq + 1));
        if (!valid_target(target)) {
            return bad_item(item, "bad target");
        }
        const auto level = parse_level(level_text);
        if (!level) {
            return bad_item(item, "unknown level");
        }
        filter.set(target, *level);
    }
    return filter;
}

void Filter::set(std::string_view target, Level level) {
    // Changing the level in place keeps the order intact, since the target's length stays the
    // same.
    for (auto& d : directives_) {
        if (d.target == target) {
            d.level = level;
            return;
        }
    }
    Directive d{std::string(target), level};
    // Longest first, so the first match is the most specific one.
    const auto at = std::find_if(directives_.begin(), directives_.end(),
                                 [&](const Directive& o) { return o.target.size() < d.target.size(); });
    // Goes after targets of equal length. Their order is irrelevant, because two different targets
    // of one length cannot both match the same event.
    directives_.insert(at, std::move(d));
}

Level Filter::threshold(std::string_view target) const {
    // Relies on the order kept by set: with "net=warn,net::server=debug", the target "net::server"
    // meets its own directive before "net".
    for (const auto& d : directives_) {
        if (target_matches(d.target, target)) {
            return d.level;
        }
    }
    return default_;
}

// Levels are ordered from Trace up to Off, so the minimum is the most verbose: "warn,net=debug"
// gives Debug.
Level Filter::most_verbose() const {
    Level lowest = default_;
    for (const auto& d : directives_) {
        lowest = std::min(lowest, d.level);
    }
    return lowest;
}

void set_filter(Filter filter) {
    auto& r = registry();
    // Must be read before the filter is moved away below.
    const Level lowest = filter.most_verbose();
    r.filter.store(std::make_shared<const Filter>(std::move(filter)));
    r.most_verbose.store(lowest);
}

Filter current_filter() {
    // The loaded pointer lives until the copy is made, so a set_filter in between cannot free the
    // filter being copied.
    return *registry().filter.load();
}

base::Status init_from_env() {
    const auto value = platform::get_env(FILTER_ENV);
    // A value of only whitespace counts as unset. The view may point into value, which therefore
    // has to outlive the parse.
    const std::string_view spec = value && !base::trim(*value).empty() ? std::string_view(*value) : DEFAULT_FILTER;
    auto parsed = Filter::parse(spec);
    if (!parsed) {
        // Installed before the warning, which an earlier, stricter filter could have dropped.
        set_filter(Filter());
        warn("log", "ignoring {}: {}", FILTER_ENV, parsed.error().message);
        return std::unexpected(std::move(parsed.error()));
    }
    set_filter(std::move(*parsed));
    return {};
}

bool enabled(Level level, std::string_view target) {
    auto& r = registry();
    // A level below the lowest threshold cannot pass for any target. With the filter "info", a
    // debug call ends here without loading the shared filter.
    if (level == Level::Off || level < r.most_verbose.load(std::memory_order_relaxed)) {
        return false;
    }
    return r.filter.load()->enabled(level, target);
}

void set_count_hook(CountHook hook) {
    auto& r = registry();
    // An empty function is stored as null, so emit needs only the pointer test and never calls an
    // empty function, which would throw. A thread already in emit holds the old hook and may still
    // call it after this returns.
    if (hook) {
        r.hook.store(std::make_shared<const CountHook>(std::move(hook)));
    } else {
        r.hook.store(nullptr);
    }
}

// Takes a finished message, so braces in it are plain text; the log template formats its arguments
// and calls emit directly.
void write(Level level, std::string_view target, std::string_view message) {
    if (enabled(level, target)) {
        detail::emit(level, target, message);
    }
}

void flush() {
    registry().logger->flush();
}

void detail::emit(Level level, std::string_view target, std::string_view message) {
    auto& r = registry();
    // The local pointer keeps the hook alive during the call even if another thread replaces it.
    // The hook gets the message as passed in, before it is made fit for a terminal.
    if (const auto hook = r.hook.load()) {
        (*hook)(level, target, message);
    }
    // Messages carry paths, stored texts and errors from outside: none of them may drive the
    // terminal the log is read on.
    const std::string text = fmt::format("{}: {}", target, base::utf8_terminal_safe(message));
    const auto spd_level = to_spdlog(level);
    // Passed as a string view and not as a format string, so braces in the text are not read as
    // placeholders.
    r.logger->log(spd_level, spdlog::string_view_t(text.data(), text.size()));

    // Pairs with the release stores made when a Capture starts or ends.
    if (!r.capturing.load(std::memory_order_acquire)) {
        return;
    }
    // Copying the list keeps captures_mutex from being held while formatting, and the shared
    // pointers keep each state alive if its Capture is destroyed meanwhile.
    std::vector<std::shared_ptr<Capture::State>> captures;
    {
        std::lock_guard lock(r.captures_mutex);
        captures = r.captures;
    }
    // Built once for all captures, so they record the same time stamp.
    const spdlog::details::log_msg msg("tzn", spd_level, spdlog::string_view_t(text.data(), text.size()));
    for (const auto& c : captures) {
        std::lock_guard lock(c->mutex);
        spdlog::memory_buf_t buf;
        c->formatter->format(msg, buf);
        std::string formatted(buf.data(), buf.size());
        // The formatter ends the line with the platform's newline, one or two characters, which
        // Line::formatted leaves out.
        while (!formatted.empty() && (formatted.back() == '\n' || formatted.back() == '\r')) {
            formatted.pop_back();
        }
        c->lines.push_back(Capture::Line{level, std::string(target), text, std::move(formatted)});
    }
}

Capture::Capture() : state_(std::make_shared<State>()) {
    auto& r = registry();
    std::lock_guard lock(r.captures_mutex);
    // Listed before the flag is raised, so an emit that sees the flag finds this state in the
    // list.
    r.captures.push_back(state_);
    r.capturing.store(true, std::memory_order_release);
}

Capture::~Capture() {
    auto& r = registry();
    std::lock_guard lock(r.captures_mutex);
    // Compares pointers, so only this capture's entry goes. The flag then follows what is left,
    // and an outer capture goes on recording after a nested one ends.
    std::erase(r.captures, state_);
    r.capturing.store(!r.captures.empty(), std::memory_order_release);
}

// Returns a copy, which the caller can read while other threads keep logging.
std::vector<Capture::Line> Capture::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

std::vector<std::string> Capture::texts() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    out.reserve(state_->lines.size());
    for (const auto& line : state_->lines) {
        out.push_back(line.text);
    }
    return out;
}

// Drops the lines so far; the capture stays registered and records what follows.
void Capture::clear() {
    std::lock_guard lock(state_->mutex);
    state_->lines.clear();
}

}  // namespace engine::log
