// The update road of an installed client under Xvfb: release 1.0.0 is packaged with the
// packaging tool and installed by hand into a root of the test's own; a signed feed served on
// 127.0.0.1 lists 1.0.1; the installed client downloads it, checks it, hands it to the update
// program and comes back as 1.0.1. Also the refusals: a tampered package, a bad signature, a
// running server of the install, and a client that runs from the build tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <variant>

#include "base/tests/scratch.hpp"
#include "base/json/reader.hpp"
#include "client/tests/game_client_run.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/tcp.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path build_dir() {
    auto self = platform::executable_path();
    return self ? self->parent_path() : fs::path();
}

// A program started with its output appended to the log; -2 or -3 when it could not start.
std::variant<platform::ChildProcess, int> start(const fs::path& program, const std::vector<std::string>& args,
                                                const fs::path& log) {
    platform::SpawnOptions o;
    o.stdin_mode = platform::Stdio::Null;
    auto out = platform::open_for_append(log, false);
    if (!out) return -2;
    o.stdout_mode = o.stderr_mode = platform::Stdio::Fd;
    o.stdout_fd = o.stderr_fd = out->get();
    auto child = platform::ChildProcess::spawn(program, args, o);
    if (!child) return -3;
    return std::move(*child);
}

// The exit code of a started program once it ends (bounded).
int finish(std::variant<platform::ChildProcess, int> started) {
    auto* child = std::get_if<platform::ChildProcess>(&started);
    if (!child) return std::get<int>(started);
    const auto until = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < until) {
        auto s = child->try_wait();
        if (s && *s) return (*s)->success() ? 0 : (*s)->code;
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

// Runs a program to its end (bounded) and gives its exit code.
int run(const fs::path& program, const std::vector<std::string>& args, const fs::path& log) {
    return finish(start(program, args, log));
}

struct ReportLine {
    std::uint32_t pid = 0;
    std::string event, state, card, version;
    base::json::Value doc;
};

std::vector<ReportLine> read_report(const fs::path& file) {
    std::vector<ReportLine> out;
    auto text = platform::read_file(file, 1 << 20);
    if (!text) return out;
    std::size_t at = 0;
    while (at < text->size()) {
        const std::size_t lf = text->find('\n', at);
        if (lf == std::string::npos) break;  // a line still being written
        auto doc = base::json::parse(std::string_view(*text).substr(at, lf - at));
        at = lf + 1;
        if (!doc) continue;
        ReportLine l;
        l.pid = static_cast<std::uint32_t>(doc->find("pid")->as_u64().value_or(0));
        l.event = *doc->find("event")->as_string();
        l.state = *doc->find("state")->as_string();
        l.card = *doc->find("card")->as_string();
        l.version = doc->find("version")->is_string() ? *doc->find("version")->as_string() : "";
        l.doc = std::move(*doc);
        out.push_back(std::move(l));
    }
    return out;
}

// The states a process reported, in order, without repeats.
std::vector<std::string> states_of(const std::vector<ReportLine>& lines, std::uint32_t pid) {
    std::vector<std::string> out;
    for (const ReportLine& l : lines) {
        if (l.pid != pid || l.event == "progress") continue;
        const std::string name = l.event == "state" ? l.state : l.event;
        if (out.empty() || out.back() != name) out.push_back(name);
    }
    return out;
}

// Everything of one run: a scratch folder, a key, an HTTP server over the published folder,
// the install root, and the report.
class UpdateRig {
public:
    explicit UpdateRig(const std::string& name)
        : dir_(test_scratch::own_folder(TZN_TEST_SCRATCH, name)) {
        fs::remove_all(dir_);
        fs::create_directories(pub_);
        fs::create_directories(root_ / "current");
        fs::create_directories(home_);
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
        ok_ = run(TZN_PACKAGE_RELEASE_BIN, {"--gen-key", (dir_ / "key").string()}, log_) == 0;
        start_http();
    }
    ~UpdateRig() {
        if (http_) {
            (void)http_->kill(SIGTERM);
            (void)http_->wait();
        }
    }
    bool ok() const { return ok_ && http_; }
    const fs::path& dir() const { return dir_; }
    const fs::path& root() const { return root_; }
    const fs::path& pub() const { return pub_; }
    fs::path report() const { return dir_ / "report.jsonl"; }
    fs::path log() const { return log_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // A release folder holding the built client (or a stand-in that ends at once) and a server.
    fs::path release_folder(const std::string& name, bool real_client) {
        const fs::path rel = dir_ / name;
        fs::create_directories(rel);
        if (real_client) fs::create_symlink(build_dir() / "client", rel / "client");
        else {
            std::ofstream(rel / "client") << "#!/bin/sh\nexit 0\n";
            fs::permissions(rel / "client", fs::perms::owner_all);
        }
        fs::create_symlink("/bin/sleep", rel / "server");
        return rel;
    }
    bool package(const fs::path& from, const std::string& version, const fs::path& out) {
        return finish(start_package(from, version, out)) == 0;
    }
    // Packaging a release holding the real client takes its time: two can run side by side.
    std::variant<platform::ChildProcess, int> start_package(const fs::path& from, const std::string& version, const fs::path& out) {
        if (!fs::exists(dir_ / "notes.md"))
            std::ofstream(dir_ / "notes.md") << "# Install & update\n\nReleased 2026-12-27\n\n- The client updates itself\n- Packages are checked\n";
        return start(TZN_PACKAGE_RELEASE_BIN, {"--from", from.string(), "--version", version, "--channel", "linux-x64", "--key",
                                               (dir_ / "key.pem").string(), "--base-url", base_url(), "--out", out.string(),
                                               "--notes", (dir_ / "notes.md").string()},
                     log_);
    }
    fs::path package_file(const std::string& version, const fs::path& out) const {
        return out / ("terravell-zint-" + version + "-linux-x64.tar.gz");
    }
    // The install by hand: the update program in the root, the package unpacked as current.
    bool install(const fs::path& package) {
        std::error_code ec;
        fs::copy_file(build_dir() / "update", root_ / "update", ec);
        if (ec) return false;
        return run("tar", {"-xzf", package.string(), "-C", (root_ / "current").string()}, log_) == 0;
    }
    std::string installed_version() const {
        auto text = platform::read_file(root_ / "current" / "manifest.json", 4096);
        if (!text) return "";
        auto doc = base::json::parse(*text);
        return doc && doc->find("version") ? *doc->find("version")->as_string() : "";
    }
    // The installed client with the test hooks, in the test's home; its output goes to the log.
    std::optional<platform::ChildProcess> start_client(const fs::path& program, int exit_after = 30) {
        return start_in_home(program,
                             {"--update-auto", "--update-report=" + report().string(), "--exit-after", std::to_string(exit_after),
                              "--resolution", "1280x720", "--disable", "shadows,lod"},
                             log_);
    }
    // A program in the test's home (its data folder, the build's assets), output to `log`.
    std::optional<platform::ChildProcess> start_in_home(const fs::path& program, const std::vector<std::string>& args,
                                                        const fs::path& log) const {
        platform::SpawnOptions o;
        o.stdin_mode = platform::Stdio::Null;
        auto out = platform::open_for_append(log, false);
        if (!out) return std::nullopt;
        o.stdout_mode = o.stderr_mode = platform::Stdio::Fd;
        o.stdout_fd = o.stderr_fd = out->get();
        const char* asan = std::getenv("ASAN_OPTIONS");
        o.env_changes = {{"HOME", home_.string()},
                         {"XDG_DATA_HOME", (home_ / "data").string()},
                         {"XDG_RUNTIME_DIR", runtime_.string()},
                         {"TZN_ASSET_ROOT", fs::canonical(build_dir() / "assets").string()},
                         {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
        auto child = platform::ChildProcess::spawn(program, args, o);
        if (!child) return std::nullopt;
        return std::move(*child);
    }
    const fs::path& home() const { return home_; }
    // Waits until the report holds a line that `want` accepts.
    template <class Want>
    std::vector<ReportLine> wait_report(Want want, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        std::vector<ReportLine> lines;
        while (std::chrono::steady_clock::now() < until) {
            lines = read_report(report());
            for (const ReportLine& l : lines)
                if (want(l)) return lines;
            std::this_thread::sleep_for(200ms);
        }
        return lines;
    }
    std::string log_text() const {
        auto t = platform::read_file_tail(log_, 64 * 1024);
        return t ? *t : "";
    }

private:
    void start_http() {
        // A port the system picked, handed on to the server program.
        {
            auto probe = platform::TcpListener::bind_loopback();
            if (!probe) return;
            port_ = probe->local().port;
        }
        platform::SpawnOptions o;
        o.stdin_mode = platform::Stdio::Null;
        o.stdout_mode = o.stderr_mode = platform::Stdio::Null;
        const std::vector<std::string> args{"-m", "http.server", std::to_string(port_), "--bind", "127.0.0.1", "--directory",
                                            pub_.string()};
        auto child = platform::ChildProcess::spawn("python3", args, o);
        if (!child) return;
        http_.emplace(std::move(*child));
        for (int i = 0; i < 300; ++i) {
            if (platform::TcpStream::connect(platform::LoopbackAddr{{127, 0, 0, 1}, port_})) return;
            std::this_thread::sleep_for(50ms);
        }
        http_.reset();
    }

    fs::path dir_;
    fs::path pub_ = dir_ / "pub";
    fs::path root_ = dir_ / "root";
    fs::path home_ = dir_ / "home";
    // The sound library's runtime folder, which it would otherwise make anew under /tmp for the
    // home it has not met before.
    fs::path runtime_ = dir_ / "runtime";
    fs::path log_ = dir_ / "run.log";
    std::uint16_t port_ = 0;
    std::optional<platform::ChildProcess> http_;
    bool ok_ = false;
};

bool usable() { return game_test::open_display() && fs::exists(build_dir() / "client") && fs::exists(build_dir() / "update"); }

// Installs 1.0.0 with the real client and publishes 1.0.1 (real or a stand-in client).
void install_and_publish(UpdateRig& rig, bool real_next) {
    const fs::path first = rig.dir() / "first";
    auto next = rig.start_package(rig.release_folder("rel-1.0.1", real_next), "1.0.1", rig.pub());
    const bool packaged = rig.package(rig.release_folder("rel-1.0.0", true), "1.0.0", first);
    ASSERT_EQ(finish(std::move(next)), 0) << rig.log_text();
    ASSERT_TRUE(packaged) << rig.log_text();
    ASSERT_TRUE(rig.install(rig.package_file("1.0.0", first))) << rig.log_text();
    ASSERT_EQ(rig.installed_version(), "1.0.0");
}

std::uint32_t first_pid(const std::vector<ReportLine>& lines) { return lines.empty() ? 0 : lines.front().pid; }

TEST(UpdateX11, AnInstalledClientUpdatesItselfAndComesBackOnTheNewRelease) {
    if (!usable()) GTEST_SKIP() << "no display or no client beside the tests";
    UpdateRig rig("update-x11-road");
    ASSERT_TRUE(rig.ok()) << rig.log_text();
    install_and_publish(rig, true);
    auto client = rig.start_client(rig.root() / "current" / "client");
    ASSERT_TRUE(client);
    // The first client exits once the installer takes over; the installer starts the new one,
    // which is ended once it has found itself up to date (its own timer would run on for 30 s).
    const auto new_up_to_date = [](const ReportLine& l) { return l.state == "up_to_date" && l.version == "1.0.1"; };
    auto lines = rig.wait_report(new_up_to_date, 240s);
    ASSERT_TRUE(client->wait());
    const auto up = std::find_if(lines.begin(), lines.end(), new_up_to_date);
    ASSERT_NE(up, lines.end()) << rig.log_text();
    ASSERT_EQ(::kill(static_cast<pid_t>(up->pid), SIGTERM), 0);
    lines = rig.wait_report([](const ReportLine& l) { return l.event == "exit" && l.version == "1.0.1"; }, 60s);
    const std::uint32_t first = first_pid(lines);
    EXPECT_EQ(states_of(lines, first),
              (std::vector<std::string>{"start", "checking", "available", "downloading", "ready", "applying", "exit"}))
        << rig.log_text();
    std::uint32_t second = 0;
    for (const ReportLine& l : lines)
        if (l.pid != first) second = l.pid;
    ASSERT_NE(second, 0u) << rig.log_text();
    const auto again = states_of(lines, second);
    ASSERT_GE(again.size(), 3u);
    EXPECT_EQ(again.front(), "start");
    EXPECT_EQ(again[again.size() - 2], "up_to_date");
    EXPECT_EQ(again.back(), "exit");
    for (const ReportLine& l : lines) {
        EXPECT_EQ(l.version, l.pid == first ? "1.0.0" : "1.0.1");
        if (l.state == "available") {
            const auto* offer = l.doc.find("offer");
            ASSERT_NE(offer, nullptr);
            EXPECT_EQ(*offer->find("version")->as_string(), "1.0.1");
            EXPECT_EQ(*offer->find("title")->as_string(), "Install & update");
        }
    }
    EXPECT_EQ(rig.installed_version(), "1.0.1");
    EXPECT_TRUE(fs::exists(rig.root() / "previous" / "manifest.json"));
    EXPECT_NE(rig.log_text().find("update: --update-auto presses update.button (Restart to update)"), std::string::npos);
}

// Every refusal leaves the install as it was; the client, ended once it has reported the
// refusal, exits cleanly and stages nothing on its way out.
TEST(UpdateX11, ATamperedPackageOrABadSignatureLeavesTheInstallAlone) {
    if (!usable()) GTEST_SKIP() << "no display or no client beside the tests";
    UpdateRig rig("update-x11-refusals");
    ASSERT_TRUE(rig.ok()) << rig.log_text();
    install_and_publish(rig, false);
    {  // one byte of the published package flipped, its size kept
        const fs::path package = rig.package_file("1.0.1", rig.pub());
        std::fstream f(package, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.put('\x5a');
    }
    const auto refused_then_ended = [&](platform::ChildProcess& client) {
        // A refusal that did not happen shows as an update that went on instead.
        (void)rig.wait_report([](const ReportLine& l) { return l.state == "failed" || l.state == "ready" || l.event == "exit"; }, 120s);
        EXPECT_TRUE(client.kill(SIGTERM));
        const auto status = client.wait();
        EXPECT_TRUE(status && status->success()) << rig.log_text();
        return read_report(rig.report());
    };
    auto client = rig.start_client(rig.root() / "current" / "client");
    ASSERT_TRUE(client);
    auto lines = refused_then_ended(*client);
    auto states = states_of(lines, first_pid(lines));
    EXPECT_NE(std::find(states.begin(), states.end(), "failed"), states.end()) << rig.log_text();
    EXPECT_EQ(std::find(states.begin(), states.end(), "ready"), states.end());
    EXPECT_NE(rig.log_text().find("update: Download failed: package: sha256 mismatch"), std::string::npos) << rig.log_text();
    EXPECT_EQ(rig.installed_version(), "1.0.0");
    std::error_code ec;
    // The download lock stays: removing it would let another window lock a file no one else sees.
    for (const auto& e : fs::directory_iterator(rig.root() / "packages", ec))
        if (e.path().filename() != "download.lock") ADD_FAILURE() << "left behind: " << e.path();

    // The feed signed by another key.
    fs::remove(rig.report());
    ASSERT_EQ(run(TZN_PACKAGE_RELEASE_BIN, {"--gen-key", (rig.dir() / "other").string()}, rig.log()), 0);
    ASSERT_TRUE(rig.package(rig.dir() / "rel-1.0.1", "1.0.2", rig.dir() / "other-pub"));
    fs::copy_file(rig.dir() / "other-pub" / "releases.linux-x64.json.sig", rig.pub() / "releases.linux-x64.json.sig",
                  fs::copy_options::overwrite_existing);
    auto second = rig.start_client(rig.root() / "current" / "client");
    ASSERT_TRUE(second);
    lines = refused_then_ended(*second);
    states = states_of(lines, first_pid(lines));
    EXPECT_NE(std::find(states.begin(), states.end(), "failed"), states.end()) << rig.log_text();
    EXPECT_NE(rig.log_text().find("update: Check failed: feed: bad signature"), std::string::npos) << rig.log_text();
    EXPECT_EQ(rig.installed_version(), "1.0.0");
}

TEST(UpdateX11, TheRestartWaitsForARunningServerOfTheInstall) {
    if (!usable()) GTEST_SKIP() << "no display or no client beside the tests";
    UpdateRig rig("update-x11-server");
    ASSERT_TRUE(rig.ok()) << rig.log_text();
    install_and_publish(rig, false);
    auto server = platform::ChildProcess::spawn(rig.root() / "current" / "server", std::vector<std::string>{"600"});
    ASSERT_TRUE(server);
    auto client = rig.start_client(rig.root() / "current" / "client");
    ASSERT_TRUE(client);
    auto lines = rig.wait_report([](const ReportLine& l) { return l.state == "waiting"; }, 120s);
    const auto waiting = std::find_if(lines.begin(), lines.end(), [](const ReportLine& l) { return l.state == "waiting"; });
    ASSERT_NE(waiting, lines.end()) << rig.log_text();
    EXPECT_EQ(rig.installed_version(), "1.0.0");
    // The server ends; the next poll lets the restart go on.
    ASSERT_TRUE(server->kill(SIGTERM));
    ASSERT_TRUE(server->wait());
    lines = rig.wait_report([](const ReportLine& l) { return l.state == "applying"; }, 60s);
    ASSERT_TRUE(client->wait());
    const auto states = states_of(lines, first_pid(lines));
    const auto w = std::find(states.begin(), states.end(), "waiting");
    ASSERT_NE(w, states.end());
    EXPECT_NE(std::find(w, states.end(), "applying"), states.end()) << rig.log_text();
    for (int i = 0; i < 300 && rig.installed_version() != "1.0.1"; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.installed_version(), "1.0.1") << rig.log_text();
}

TEST(UpdateX11, AClientOfTheBuildTreeDoesNotUpdate) {
    if (!usable()) GTEST_SKIP() << "no display or no client beside the tests";
    UpdateRig rig("update-x11-build-tree");
    ASSERT_TRUE(rig.ok()) << rig.log_text();
    // An update.json beside the build's client is never read: no install lies around it.
    std::ofstream(build_dir() / "update.json") << "{\"format\": 1, \"source\": \"" << rig.base_url() << "\"}\n";
    // The updater decides before the first frame; the client's own timer ends it.
    auto client = rig.start_client(build_dir() / "client", 10);
    ASSERT_TRUE(client);
    const auto lines = rig.wait_report([](const ReportLine& l) { return l.event == "exit"; }, 120s);
    ASSERT_TRUE(client->wait());
    EXPECT_NE(rig.log_text().find("update: disabled (not installed)"), std::string::npos) << rig.log_text();
    EXPECT_EQ(states_of(lines, first_pid(lines)), (std::vector<std::string>{"start", "exit"}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().state, "none");
    fs::remove(build_dir() / "update.json");
}

// The start-up check of an installed copy: a plain launch with no other copy of the game running
// may apply a downloaded update (auto_apply=1); a second copy launched beside it may not, nor a
// launch with any option. The install is made by hand around a link to the built client, so the
// running image lies inside it.
TEST(UpdateX11, OnlyALonePlainLaunchOfTheInstallMayApplyAnUpdate) {
    if (!usable()) GTEST_SKIP() << "no display or no client beside the tests";
    UpdateRig rig("update-x11-startup");
    const fs::path app = rig.root() / "current";
    std::error_code ec;
    fs::copy_file(build_dir() / "update", rig.root() / "update", ec);
    ASSERT_FALSE(ec) << ec.message();
    // A hard link names the image by the install's path; a copy where links cannot be made.
    fs::create_hard_link(build_dir() / "client", app / "client", ec);
    if (ec) fs::copy_file(build_dir() / "client", app / "client", ec);
    ASSERT_FALSE(ec) << ec.message();
    std::ofstream(app / "manifest.json") << R"({"version": "1.0.0", "channel": "linux-x64"})";
    // A saved name and the least graphics: the menu opens without its name dialog, cheaply.
    fs::create_directories(rig.home() / "data" / "terravell-zint");
    std::ofstream(rig.home() / "data" / "terravell-zint" / "settings.json")
        << R"({"graphics": {"preset": "custom", "base": "low", "radius": 4}, "name": "alice"})" << "\n";

    struct Launch {
        const char* what;
        std::vector<std::string> args;
        const char* expected;
    };
    const std::vector<Launch> launches{
        {"the first plain launch", {}, "auto_apply=1"},
        {"a second copy beside it", {}, "auto_apply=0"},
        {"a launch with an option", {"--resolution", "320x180"}, "auto_apply=0"},
    };
    std::vector<platform::ChildProcess> running;
    for (std::size_t i = 0; i < launches.size(); ++i) {
        const Launch& l = launches[i];
        SCOPED_TRACE(l.what);
        const fs::path log = rig.dir() / ("launch-" + std::to_string(i) + ".log");
        auto child = rig.start_in_home(app / "client", l.args, log);
        ASSERT_TRUE(child);
        running.push_back(std::move(*child));
        // Each copy stays open (the menu waits for the player) so the next one sees it running.
        std::string text;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until && text.find("hook_ms=") == std::string::npos) {
            std::this_thread::sleep_for(100ms);
            auto t = platform::read_file_tail(log, 64 * 1024);
            text = t ? *t : "";
        }
        const std::size_t at = text.find("update: hook_ms=");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(line.find(l.expected), std::string::npos) << line;
    }
    for (auto& c : running) {
        (void)c.kill(SIGTERM);
        (void)c.wait();
    }
}

}  // namespace
