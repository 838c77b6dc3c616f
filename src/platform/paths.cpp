/*
 * Chooses the program's data folder, creates folders with a clearer reason on failure, and
 * resolves a /proc exe link to a path. data_dir gathers the environment and user database values,
 * and data_dir_from picks among them from its arguments alone. create_folders asks link_to_nothing
 * for a reason only after the system has reported that something already exists.
 */
#include "platform/paths.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/env.hpp"
#include "platform/os_error.hpp"

namespace platform {

namespace {

// A relative value is refused because it would make the folder depend on the current directory.
// The empty test must come before front(), which is undefined on an empty view.
bool usable(std::optional<std::string_view> dir) {
    return dir && !dir->empty() && dir->front() == '/';
}

std::optional<std::string> account_home_dir() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit to report; 16384 bytes are used then.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // A user without an entry is not an error to getpwuid_r: it returns 0 and leaves found null.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir)
        return std::nullopt;
    // pw_dir points into buf, so the text is copied before buf goes.
    return std::string(pw.pw_dir);
}

}  // namespace

base::Result<std::filesystem::path> data_dir_from(std::optional<std::string_view> xdg_data_home,
                                                  std::optional<std::string_view> home,
                                                  std::optional<std::string_view> account_home) {
    if (usable(xdg_data_home)) return std::filesystem::path(*xdg_data_home) / APP_DIR_NAME;
    // With XDG_DATA_HOME "data", no HOME and the account home "/home/u", the result is
    // /home/u/.local/share/terravell-zint.
    for (const auto& h : {home, account_home}) {
        if (usable(h)) return std::filesystem::path(*h) / ".local" / "share" / APP_DIR_NAME;
    }
    return base::fail(base::ErrorKind::NotFound,
                      "no data folder: neither XDG_DATA_HOME nor HOME is an absolute path");
}

base::Result<std::filesystem::path> data_dir() {
    const auto xdg = get_env("XDG_DATA_HOME");
    const auto home = get_env("HOME");
    std::optional<std::string> account;
    if (!usable(home)) account = account_home_dir();
    auto view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
        if (!s) return std::nullopt;
        return std::string_view(*s);
    };
    // The views point into xdg, home and account, which must outlive this call.
    return data_dir_from(view(xdg), view(home), view(account));
}

std::optional<std::string> link_to_nothing(const std::filesystem::path& path) {
    // Climbs from path towards the root and stops at the first name that exists, since whatever is
    // missing below it can be made.
    for (std::filesystem::path at = path; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) return std::nullopt;
        if (errno != ENOENT) return std::nullopt;
        // stat follows links and lstat does not, so ENOENT from the first and success from the
        // second means a link whose target is missing.
        if (::lstat(at.c_str(), &st) == 0) {
            std::error_code ec;
            const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
            return at.string() + " is a link to " + (ec ? std::string("nothing") : to.string()) +
                   ", which does not exist";
        }
        // The parent of "/" is "/" itself, so without this an absolute path could loop for ever.
        if (at == at.parent_path()) break;
    }
    return std::nullopt;
}

base::Status create_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) return {};
    const auto link = ec == std::errc::file_exists ? link_to_nothing(folder) : std::nullopt;
    return base::fail(base::ErrorKind::Io, folder.string() + ": " + link.value_or(ec.message()));
}

base::Result<std::filesystem::path> program_file_of(const std::filesystem::path& exe_link) {
    std::error_code ec;
    auto p = std::filesystem::read_symlink(exe_link, ec);
    if (ec) return std::unexpected(os_error("readlink " + exe_link.string(), ec.value()));
    constexpr std::string_view DELETED = " (deleted)";
    const std::string& text = p.native();
    if (!text.ends_with(DELETED)) return p;
    // A program whose file is truly named so is still at that path.
    struct stat named {}, running {};
    // stat through the /proc link reaches the running file even after its name is gone, so equal
    // device and inode numbers prove that the suffix belongs to the name.
    if (::stat(p.c_str(), &named) == 0 && ::stat(exe_link.c_str(), &running) == 0 && named.st_dev == running.st_dev &&
        named.st_ino == running.st_ino)
        return p;
    return std::filesystem::path(text.substr(0, text.size() - DELETED.size()));
}

base::Result<std::filesystem::path> executable_path() { return program_file_of("/proc/self/exe"); }

}  // namespace platform
