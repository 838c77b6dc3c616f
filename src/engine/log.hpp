#pragma once
// Logging: one line per event on standard error, "<time> <LEVEL> <target>: <message>".
// The target is the feature's name ("autosave", "net::server"); a filter
// string such as "info,net=warn" sets a default level and per-target levels.
#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace engine::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

// "trace", "debug", "info", "warn", "error", "off".
std::string_view level_name(Level level);
// The names above in any letter case.
std::optional<Level> parse_level(std::string_view name);

inline constexpr std::string_view DEFAULT_FILTER = "info";
inline constexpr std::string_view FILTER_ENV = "TZN_LOG";

// A pattern matches its own target and the targets below it: "net" matches
// "net" and "net::server", not "network".
bool target_matches(std::string_view pattern, std::string_view target);

class Filter {
public:
    struct Directive {
        std::string target;
        Level level;
        friend bool operator==(const Directive&, const Directive&) = default;
    };

    Filter() = default;
    explicit Filter(Level default_level) : default_(default_level) {}

    // Comma-separated items, each a level (the default) or "target=level";
    // a later item for the same target wins. Empty items are skipped, so ""
    // is the info default.
    static base::Result<Filter> parse(std::string_view spec);

    Level default_level() const { return default_; }
    // Most specific first.
    const std::vector<Directive>& directives() const { return directives_; }

    // The level of the longest directive matching the target, else the default.
    Level threshold(std::string_view target) const;
    bool enabled(Level level, std::string_view target) const {
        return level != Level::Off && level >= threshold(target);
    }
    // The lowest level any target lets through.
    Level most_verbose() const;

    void set(std::string_view target, Level level);

private:
    Level default_ = Level::Info;
    std::vector<Directive> directives_;
};

// Installs the filter from TZN_LOG ("info" when unset or empty). A bad
// string leaves the default filter in place, logs a warning and is returned.
base::Status init_from_env();

void set_filter(Filter filter);
Filter current_filter();

bool enabled(Level level, std::string_view target);

// Called with every event that passes the filter, from the thread that
// logs (so it must be thread-safe), before the line is written: level,
// target, and the message without the "target: " prefix. Filtered-out events
// are not seen. It must not log.
// An empty function removes it.
using CountHook = std::function<void(Level level, std::string_view target, std::string_view message)>;
void set_count_hook(CountHook hook);

// Writes the event if the filter lets it through.
void write(Level level, std::string_view target, std::string_view message);

void flush();

namespace detail {
void emit(Level level, std::string_view target, std::string_view message);
}

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level, target)) {
        return;
    }
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
    detail::emit(level, target, std::string_view(text.data(), text.size()));
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Trace, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Error, target, format, std::forward<Args>(args)...);
}

// Records every written line while it lives (lines still go to standard
// error too). For tests; captures may nest and run on any thread.
class Capture {
public:
    struct Line {
        Level level;
        std::string target;
        std::string text;       // "target: message"
        std::string formatted;  // the whole line as written, without the newline
    };

    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Line> lines() const;
    // Just the "target: message" texts.
    std::vector<std::string> texts() const;
    void clear();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace engine::log
