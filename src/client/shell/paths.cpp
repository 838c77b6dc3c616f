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
#include "platform/files.hpp"
#include "platform/paths.hpp"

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
    in.pid = static_cast<std::uint32_t>(getpid());
    in.uid = static_cast<std::uint32_t>(getuid());
    return in;
}

namespace {

// Creates the probe with create-new semantics: a leftover of the same name
// makes it fail and is left alone.
bool program_folder_writable(const fs::path& folder, std::uint32_t pid) {
    const fs::path probe = folder / fmt::format(".tzn-write-probe-{}", pid);
    auto fd = platform::create_new_file(probe, 0600);
    if (!fd) return false;
    fd->reset();
    std::error_code ignored;
    fs::remove(probe, ignored);
    return true;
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
    // No installer exists yet, so the program is never an installed copy and
    // the program folder is probed as a portable one.
    if (program_folder_writable(in.program_folder.empty() ? fs::path(".") : in.program_folder, in.pid))
        return in_folder(in.program_folder);

    if (auto dir = platform::data_dir_from(nonempty(in.xdg_data_home), nonempty(in.home), nonempty(in.account_home));
        dir && path_outside(*dir, std::nullopt))
        return in_folder(*dir);

    DataPaths p;
    p.worlds = private_worlds_base(in) / "worlds";
    p.notices = {std::string(NO_DATA_FOLDER_NOTICE), std::string(TEMP_WORLDS_NOTICE)};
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
