/*
 * Lists processes by walking the numbered folders under a proc root, reading each one's name,
 * program path and parent. A process can end during the walk, so one whose name cannot be read is
 * skipped, while a missing program path or parent still leaves it listed. The result is ordered by
 * pid.
 */
#include "platform/process_list.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace platform {

namespace {

// The whole name must be a positive number: "123" passes, while "self", "12a", "0" and a number
// too large for int give nullopt.
std::optional<int> parse_pid(const std::string& name) {
    int pid = 0;
    const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc{} || ptr != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

int current_pid() { return static_cast<int>(::getpid()); }

std::optional<int> parent_from_stat(std::string_view stat) {
    // The process name sits in parentheses and may itself hold spaces or ")", so the last ")" is
    // the one that ends it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // ") S 123 ...": one space, a one-letter state, one space, then the parent.
    std::string_view rest = stat.substr(close + 1);
    if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
    // For "42 (a) b) S 7 1", rest goes from " S 7 1" to "7 1", and the field up to the next space
    // is 7.
    rest.remove_prefix(3);
    const std::size_t end = rest.find(' ');
    const std::string_view field = rest.substr(0, end);
    int parent = 0;
    const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), parent);
    // Zero is accepted, as the first process has parent 0.
    if (ec != std::errc{} || ptr != field.data() + field.size() || parent < 0) return std::nullopt;
    return parent;
}

base::Result<std::vector<ProcessInfo>> list_processes(const std::filesystem::path& proc_root) {
    std::error_code ec;
    std::filesystem::directory_iterator it(proc_root, ec);
    if (ec) return std::unexpected(os_error("list " + proc_root.string(), ec.value()));

    std::vector<ProcessInfo> out;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(os_error("list " + proc_root.string(), ec.value()));
        const auto pid = parse_pid(it->path().filename().string());
        if (!pid) continue;

        auto comm = read_file(it->path() / "comm", 4096);
        if (!comm) continue;  // gone already
        std::string name = std::move(*comm);
        if (!name.empty() && name.back() == '\n') name.pop_back();

        ProcessInfo info{*pid, std::move(name), std::nullopt};
        if (auto exe = program_file_of(it->path() / "exe")) info.exe = std::move(*exe);
        if (auto stat = read_file(it->path() / "stat", 4096)) info.parent = parent_from_stat(*stat).value_or(0);
        out.push_back(std::move(info));
    }
    // When increment fails it leaves the iterator at the end, so the loop stops and the error must
    // be checked here.
    if (ec) return std::unexpected(os_error("list " + proc_root.string(), ec.value()));
    // Directory order is unspecified; sorting makes the result predictable.
    std::sort(out.begin(), out.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return out;
}

}  // namespace platform
