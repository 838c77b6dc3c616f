#include "server/persistence/final_save_files.hpp"

#include <chrono>

#include <fmt/format.h>

#include "engine/log.hpp"
#include "platform/files.hpp"
#include "server/persistence/autosave.hpp"
#include "server/persistence/level_persistence.hpp"
#include "server/runtime/control.hpp"

namespace server::persistence {

namespace {

std::string shown(const std::filesystem::path& path, const std::filesystem::path& folder) {
    if (!folder.empty()) {
        const auto rel = path.lexically_relative(folder);
        if (!rel.empty() && *rel.begin() != "..") return rel.string();
    }
    return path.string();
}

// What the file on disk holds: the time it was last written, or that there is none.
std::string held(const std::filesystem::path& path) {
    // From the file system itself: std::filesystem refuses a write time past the year 2262.
    const auto stamp = platform::file_stamp(path);
    if (!stamp && stamp.error().kind == base::ErrorKind::NotFound) return "absent";
    if (!stamp) return fmt::format("unknown: {}", stamp.error().message);
    // Spelled out from the calendar: the time-point formatter of the fmt we build with turns the
    // instant into the process's local time, which TZ decides, while the text says UTC.
    const std::chrono::sys_seconds sys{std::chrono::seconds{stamp->modified_s}};
    const auto day = std::chrono::floor<std::chrono::days>(sys);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{sys - day};
    return fmt::format("written {:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

}  // namespace

void note_final_file(engine::World& world, const std::filesystem::path& path, bool written) {
    auto* files = world.get_resource_mut<FinalSaveFiles>();
    if (files == nullptr) return;
    (written ? files->written : files->unsaved).push_back(path);
}

std::vector<std::string> final_save_report(const FinalSaveFiles& files, const std::filesystem::path& folder,
                                           std::uint64_t tick) {
    if (files.unsaved.empty()) return {};
    std::string stale;
    for (const auto& p : files.unsaved) stale += fmt::format("{}{} ({})", stale.empty() ? "" : ", ", shown(p, folder), held(p));
    std::string fresh;
    for (const auto& p : files.written) fresh += fmt::format("{}{}", fresh.empty() ? "" : ", ", shown(p, folder));
    return {
        fmt::format("final save incomplete at tick {}: left holding an earlier save ({}): {}", tick, files.unsaved.size(),
                    stale),
        fmt::format("final save incomplete at tick {}: holding the stop ({}){}{}; every other file was unchanged since "
                    "its last save",
                    tick, files.written.size(), files.written.empty() ? "" : ": ", fresh),
    };
}

void report_final_save_files(engine::World& world) {
    if (world.read<runtime::ShutdownRequested>().empty()) return;
    const auto* files = world.get_resource<FinalSaveFiles>();
    if (files == nullptr) return;
    const auto* level = world.get_resource<LevelPersistence>();
    for (const auto& line : final_save_report(*files, level ? level->folder : std::filesystem::path(), sim_tick_now(world)))
        engine::log::error("server::persist", "{}", line);
}

}  // namespace server::persistence
