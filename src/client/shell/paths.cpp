#include "client/shell/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/env.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "updater/install_manager.hpp"
#include "updater/install_source.hpp"

namespace client::shell {

namespace fs = std::filesystem;

std::optional<fs::path> DataPaths::data_folder() const {
    if (settings_files.empty()) return std::nullopt;
    return worlds.parent_path();
}

PathInputs current_path_inputs() {
    PathInputs in;
    if (auto exe = platform::executable_path()) in.program_folder = exe->parent_path();
    in.xdg_data_home = platform::get_env("XDG_DATA_HOME");
    in.home = platform::get_env("HOME");
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) in.account_home = std::string(pw->pw_dir);
    in.xdg_runtime_dir = platform::get_env("XDG_RUNTIME_DIR");
    in.tmpdir = platform::get_env("TMPDIR");
    in.uid = static_cast<std::uint32_t>(getuid());
    return in;
}

namespace {

// Why a data folder cannot be used, or nothing when it can: the folder, or
// its nearest existing ancestor when it is yet to be made, must be a folder
// this process can create a file in (a probe that is removed at once).
std::optional<std::string> folder_problem(const fs::path& folder) {
    fs::path at = folder;
    for (;;) {
        struct stat st{};
        if (stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return fmt::format("{} is not a folder", at.string());
            break;
        }
        // A file on the way reads as ENOTDIR: walk up to name it.
        if (errno != ENOENT && errno != ENOTDIR) return platform::last_os_error(at.string()).message;
        // The settings and worlds would each fail on it later with "File exists".
        if (errno == ENOENT)
            if (auto link = platform::link_to_nothing(at)) return link;
        const fs::path up = at.parent_path();
        if (up.empty() || up == at) return fmt::format("no part of {} exists", folder.string());
        at = up;
    }
    std::string probe = (at / ".tzn-write-probe-XXXXXX").string();
    const int fd = mkstemp(probe.data());
    if (fd < 0) return platform::last_os_error(fmt::format("cannot write in {}", at.string())).message;
    close(fd);
    unlink(probe.c_str());
    return std::nullopt;
}

bool has_marker(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / updater::PORTABLE_MARKER, ec);
}

DataPaths in_folder(const fs::path& folder) {
    DataPaths p;
    p.settings_files.push_back(folder / "settings.json");
    p.worlds = folder / "worlds";
    return p;
}

std::optional<std::string_view> nonempty(const std::optional<std::string>& v) {
    if (!v || v->empty()) return std::nullopt;
    return std::string_view(*v);
}

// A private folder for worlds when there is no data folder: one another user
// cannot have planted, unlike a fixed name in the shared temporary folder.
fs::path private_worlds_base(const PathInputs& in) {
    if (auto run = nonempty(in.xdg_runtime_dir); run && fs::path(*run).is_absolute()) {
        const fs::path candidate = fs::path(*run) / platform::APP_DIR_NAME;
        if (claim_private_folder(candidate, in.uid)) return candidate;
    }
    fs::path tmp = "/tmp";
    if (auto t = nonempty(in.tmpdir); t && fs::path(*t).is_absolute()) tmp = *t;
    const fs::path candidate = tmp / fmt::format("{}-{}", platform::APP_DIR_NAME, in.uid);
    if (claim_private_folder(candidate, in.uid)) return candidate;
    // The usual name is taken by someone else: a fresh folder of our own.
    std::string pattern = (tmp / fmt::format("{}-{}-XXXXXX", platform::APP_DIR_NAME, in.uid)).string();
    if (mkdtemp(pattern.data())) return fs::path(pattern);
    return candidate;  // nothing private can be made; the worlds' own writes report it
}

}  // namespace

bool claim_private_folder(const fs::path& folder, std::uint32_t uid) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st{};
    if (lstat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return false;  // a link or a file
    if (st.st_uid != uid) return false;
    return (st.st_mode & 077) == 0;
}

DataPaths resolve_paths(const PathInputs& in) {
    // locate_install looks only at the folders around the program.
    std::optional<updater::InstallInfo> install;
    if (!in.program_folder.empty()) install = updater::locate_install(in.program_folder / "client");

    // A writable program folder says nothing: a build tree is writable, and
    // its clean-up would take the player's worlds with it. Only the marker
    // makes an install portable; in an updater install it sits in the root,
    // since the program's own folder is replaced by each update.
    std::optional<fs::path> candidate;
    std::optional<fs::path> inside;  // a folder the data must not lie in
    if (install && has_marker(install->root)) {
        candidate = install->root;
    } else if (!install && !in.program_folder.empty() && has_marker(in.program_folder)) {
        candidate = in.program_folder;
    } else if (auto dir = platform::data_dir_from(nonempty(in.xdg_data_home), nonempty(in.home),
                                                   nonempty(in.account_home))) {
        candidate = *dir;
        if (install) inside = install->app_folder;
    }

    DataPaths p;
    std::optional<std::string> problem;
    if (candidate && !candidate->is_absolute())
        problem = "it is not an absolute path";
    else if (candidate && inside && !path_outside(*candidate, inside))
        problem = fmt::format("it lies in the program folder {}, which an update replaces", inside->string());
    else if (candidate)
        problem = folder_problem(*candidate);
    if (candidate && !problem) {
        p = in_folder(*candidate);
    } else {
        p.worlds = private_worlds_base(in) / "worlds";
        p.notices = {candidate ? fmt::format("paths: cannot use the data folder {}: {}; settings are not kept",
                                             candidate->string(), *problem)
                               : std::string(NO_DATA_FOLDER_NOTICE),
                     std::string(TEMP_WORLDS_NOTICE)};
    }
    if (install) p.install = InstallRecord{install->root, install->version};
    return p;
}

const DataPaths& data_paths() {
    static std::once_flag once;
    static DataPaths paths;
    std::call_once(once, [] { paths = resolve_paths(current_path_inputs()); });
    return paths;
}

std::vector<std::string> path_key_components(const fs::path& path) {
    std::vector<std::string> out;
    std::size_t fixed = 0;  // the root entry, which ".." never removes
    for (const fs::path& part : path) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        if (text == "..") {
            if (out.size() > fixed) out.pop_back();
            continue;
        }
        std::string lower;
        icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(lower);
        out.push_back(std::move(lower));
        if (part == path.root_directory() && out.size() == 1) fixed = 1;
    }
    return out;
}

bool path_outside(const fs::path& candidate, const std::optional<fs::path>& folder) {
    if (!candidate.is_absolute()) return false;
    if (!folder) return true;
    const auto c = path_key_components(candidate);
    const auto f = path_key_components(*folder);
    if (f.size() > c.size()) return true;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (c[i] != f[i]) return true;
    return false;
}

}  // namespace client::shell
