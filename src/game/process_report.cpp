/*
 * Matches the names in a process snapshot against a short fixed set after taking out the caller,
 * its ancestors and its descendants. process_report reads the live list, converts ids and names,
 * and hands the result to busy_among, which works on that data alone. Names are lower-cased and
 * lose a trailing .exe before matching, so Ninja.EXE is reported as ninja.
 */
#include "game/process_report.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/utf8.hpp"
#include "platform/process_list.hpp"

namespace game {

namespace {

// The build driver and the compiler proper of the tool chain that builds us.
constexpr std::string_view BUILD_DRIVER = "ninja";
constexpr std::string_view COMPILER = "cc1plus";

bool counts(const std::string& name) {
    if (name == "server" || name == "client" || name == "bot" || name == "lab") return true;
    // A longer name that begins with client counts too, such as client_2.
    if (name.size() > 6 && name.starts_with("client")) return true;
    return name == BUILD_DRIVER || name == COMPILER;
}

}  // namespace

std::vector<std::string> busy_among(const std::vector<ProcessEntry>& snapshot, std::uint32_t self) {
    std::unordered_set<std::uint32_t> family{self};
    // Climbs through the ancestors; a parent already in the family ends the climb, so a loop of
    // parent ids cannot run forever.
    for (std::uint32_t d = self;;) {
        const auto it = std::find_if(snapshot.begin(), snapshot.end(), [&](const ProcessEntry& e) { return e.pid == d; });
        if (it == snapshot.end() || it->parent == 0 || family.contains(it->parent)) break;
        family.insert(it->parent);
        d = it->parent;
    }
    // The downward search starts from the caller alone, so another child of an ancestor stays
    // outside the family and can still be reported.
    std::vector<std::uint32_t> stack{self};
    while (!stack.empty()) {
        const std::uint32_t f = stack.back();
        stack.pop_back();
        for (const ProcessEntry& e : snapshot) {
            if (e.parent == f && !family.contains(e.pid)) {
                family.insert(e.pid);
                stack.push_back(e.pid);
            }
        }
    }
    std::vector<std::string> out;
    for (const ProcessEntry& e : snapshot) {
        if (family.contains(e.pid)) continue;
        std::string name = e.name;
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (name.size() > 3 && name.ends_with(".exe")) name.resize(name.size() - 4);
        if (counts(name)) out.push_back(std::move(name));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> process_report() {
    auto list = platform::list_processes();
    if (!list) return {};
    std::vector<ProcessEntry> snapshot;
    snapshot.reserve(list->size());
    for (const auto& p : *list) {
        snapshot.push_back(ProcessEntry{static_cast<std::uint32_t>(p.pid), static_cast<std::uint32_t>(p.parent), base::utf8_lossy(p.name)});
    }
    return busy_among(snapshot, static_cast<std::uint32_t>(platform::current_pid()));
}

}  // namespace game
