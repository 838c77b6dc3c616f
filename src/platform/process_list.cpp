#include "platform/process_list.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace platform {

namespace {

std::optional<int> parse_pid(const std::string& name) {
    int pid = 0;
    const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc{} || ptr != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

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
        std::error_code link_ec;
        auto exe = std::filesystem::read_symlink(it->path() / "exe", link_ec);
        if (!link_ec) info.exe = std::move(exe);
        out.push_back(std::move(info));
    }
    if (ec) return std::unexpected(os_error("list " + proc_root.string(), ec.value()));
    std::sort(out.begin(), out.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return out;
}

}  // namespace platform
