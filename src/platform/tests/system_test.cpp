/*
 * Checks the data folder, environment, program path, random bytes, processor count, memory figures
 * and process list. Rules over text get fixed strings or a made-up folder tree, so their edge
 * cases do not depend on the machine, while live readings are held to loose bounds or compared
 * with direct system calls. Many tests act on this very process, so changed environment variables
 * are put back by a guard, and the affinity mask is narrowed in a throwaway thread.
 */
#include <sched.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/byte_locks.hpp"
#include "platform/child_process.hpp"
#include "platform/cpu.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/process_list.hpp"
#include "platform/random.hpp"
#include "platform/resources.hpp"
#include "temp_dir.hpp"

namespace platform_system_test {

namespace {

using platform_test::put;
using platform_test::TempDir;

TEST(DataDir, FollowsXdgThenHomeThenAccount) {
    struct Case {
        std::optional<std::string_view> xdg, home, account;
        const char* want;  // nullptr: no folder
    };
    // An absolute XDG value wins. An empty or relative one is passed over as if unset, so
    // "relative/data" with home "/home/u" ends under /home/u/.local/share. An empty home gives way
    // to the account's folder, and a relative home with no account leaves no folder at all.
    const Case cases[] = {
        {"/x/data", "/home/u", "/acct", "/x/data/terravell-zint"},
        {"", "/home/u", "/acct", "/home/u/.local/share/terravell-zint"},
        {"relative/data", "/home/u", "/acct", "/home/u/.local/share/terravell-zint"},
        {std::nullopt, "/home/u", std::nullopt, "/home/u/.local/share/terravell-zint"},
        {std::nullopt, std::nullopt, "/acct", "/acct/.local/share/terravell-zint"},
        {std::nullopt, "", "/acct", "/acct/.local/share/terravell-zint"},
        {std::nullopt, "home", std::nullopt, nullptr},
        {std::nullopt, std::nullopt, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        const auto r = platform::data_dir_from(c.xdg, c.home, c.account);
        SCOPED_TRACE(c.want ? c.want : "none");
        if (c.want) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, c.want);
        } else {
            EXPECT_FALSE(r);
        }
    }
}

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    explicit EnvGuard(std::string name) : name_(std::move(name)), old_(platform::get_env(name_)) {}
    ~EnvGuard() {
        // old_ is nullopt for a variable that was not set, which differs from one set to empty, so
        // such a variable is removed again and not left behind empty.
        const base::Status restored = old_ ? platform::set_env(name_, *old_) : platform::unset_env(name_);
        EXPECT_TRUE(restored) << name_ << " not restored: " << restored.error().message;
    }

private:
    // Must stay declared before old_: members are initialised in this order, and old_ is read from
    // the environment through name_.
    std::string name_;
    std::optional<std::string> old_;
};

TEST(DataDir, ReadsTheEnvironment) {
    // Both guards are built before the first change, so they hold the values the runner started
    // with.
    EnvGuard xdg("XDG_DATA_HOME");
    EnvGuard home("HOME");
    ASSERT_TRUE(platform::set_env("XDG_DATA_HOME", "/srv/xdg"));
    EXPECT_EQ(platform::data_dir().value(), "/srv/xdg/terravell-zint");
    // HOME has a say only once XDG_DATA_HOME is gone, so this comes before the second check.
    ASSERT_TRUE(platform::unset_env("XDG_DATA_HOME"));
    ASSERT_TRUE(platform::set_env("HOME", "/srv/home"));
    EXPECT_EQ(platform::data_dir().value(), "/srv/home/.local/share/terravell-zint");
}

TEST(Env, SetGetUnset) {
    EnvGuard guard("TZN_PLATFORM_TEST_VAR");
    ASSERT_TRUE(platform::set_env("TZN_PLATFORM_TEST_VAR", "a b=c"));
    EXPECT_EQ(platform::get_env("TZN_PLATFORM_TEST_VAR"), "a b=c");
    // An empty value is still a value: it reads back as "", and nullopt is kept for a variable
    // that is not set.
    ASSERT_TRUE(platform::set_env("TZN_PLATFORM_TEST_VAR", ""));
    EXPECT_EQ(platform::get_env("TZN_PLATFORM_TEST_VAR"), "");
    ASSERT_TRUE(platform::unset_env("TZN_PLATFORM_TEST_VAR"));
    EXPECT_EQ(platform::get_env("TZN_PLATFORM_TEST_VAR"), std::nullopt);

    // An environment entry is one zero-ended "name=value" text, so a name that is empty or holds
    // "=" or a zero byte cannot be stored. The length 3 is given because a plain literal would end
    // at the zero byte.
    for (const std::string_view bad : {std::string_view(""), std::string_view("A=B"), std::string_view("A\0B", 3)}) {
        EXPECT_FALSE(platform::set_env(bad, "v"));
        EXPECT_EQ(platform::get_env(bad), std::nullopt);
    }
    // The same limit holds for values: the zero byte would cut this one to "a", so it is refused.
    EXPECT_FALSE(platform::set_env("TZN_PLATFORM_TEST_VAR", std::string_view("a\0b", 3)));
}

TEST(ExecutablePath, IsThisTestProgram) {
    const auto p = platform::executable_path();
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_TRUE(p->is_absolute());
    // Tied to the name the test program is built under, as is the name check in
    // FindsThisProcessInTheRealProc; renaming the program means changing both.
    EXPECT_EQ(p->filename(), "platform_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(*p));
}

// A program whose file is replaced while it runs (an update, a rebuild) or removed is named by the
// path it had, where the new program is, not by the kernel's "... (deleted)"; a moved one by its
// new path.
TEST(ExecutablePath, AReplacedRemovedOrMovedProgramIsNamedWhereItsFileIsNow) {
    namespace fs = std::filesystem;
    TempDir dir;
    struct Case {
        const char* name;
        void (*change)(const fs::path& program);
        const char* named;  // the file name it is then named by
    };
    // In the last case the file really carries the kernel's ending in its name, so cutting "
    // (deleted)" off without looking at the disk would give a wrong path.
    const Case cases[] = {
        {"kept", [](const fs::path&) {}, "kept"},
        {"replaced",
         [](const fs::path& p) {
             // Written beside the program and renamed over it: the child keeps running from the
             // old file, which now has no name, while the path leads to the new one. Linux refuses
             // to write straight into a program that is running.
             fs::copy_file(p, p.string() + ".new");
             fs::rename(p.string() + ".new", p);
         },
         "replaced"},
        {"removed", [](const fs::path& p) { fs::remove(p); }, "removed"},
        {"moved", [](const fs::path& p) { fs::rename(p, p.parent_path() / "moved-to"); }, "moved-to"},
        {"named (deleted)", [](const fs::path&) {}, "named (deleted)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = dir / c.name;
        // A copy in the test's own folder can be replaced, removed or moved at will, and a sleep
        // of 60 seconds outlasts the checks.
        fs::copy_file("/bin/sleep", program);
        auto child = platform::ChildProcess::spawn(program, std::vector<std::string>{"60"}, {});
        ASSERT_TRUE(child) << child.error().message;
        c.change(program);
        // The link of the child is read, not that of this process, so the test program's own file
        // is never touched.
        const auto named = platform::program_file_of(fs::path("/proc") / std::to_string(child->pid()) / "exe");
        ASSERT_TRUE(named) << named.error().message;
        EXPECT_EQ(*named, dir / c.named);
        (void)child->kill();
        (void)child->wait();
    }
}

TEST(Random, FillsEveryByteOfLargeAndSmallRequests) {
    // getrandom may return short for large requests; the tail must still be filled.
    std::vector<std::uint8_t> big(1 << 20, 0);
    ASSERT_TRUE(platform::random_bytes(big));
    // A random byte is zero once in 256 times, so 4096 bytes hold about 4096 / 256 = 16 zeros. A
    // tail left unfilled would count 4096, far above the limit of 100.
    const auto tail_zeros = std::count(big.end() - 4096, big.end(), std::uint8_t{0});
    EXPECT_LT(tail_zeros, 100);  // expected 16

    std::uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(platform::random_bytes(a));
    ASSERT_TRUE(platform::random_bytes(b));
    // Two random draws of 32 bytes do not come out equal in practice; equal ones would mean that
    // the buffers were left at zero or the bytes repeat.
    EXPECT_FALSE(std::equal(std::begin(a), std::end(a), std::begin(b)));
    // An empty request is a success with nothing to fill, not an error.
    EXPECT_TRUE(platform::random_bytes({}));
    EXPECT_NE(platform::random_u64().value(), platform::random_u64().value());
}

TEST(Cpu, AvailableFollowsTheAffinityMask) {
    const std::size_t all = platform::processor_count();
    const std::size_t avail = platform::available_processors();
    EXPECT_GE(all, 1u);
    EXPECT_GE(avail, 1u);

    // Narrow one thread to a single processor it may use; it must count 1.
    std::size_t narrowed = 0;
    // The mask belongs to the thread, so narrowing it here leaves the runner's own alone. A failed
    // ASSERT only leaves the lambda; narrowed then stays 0 and the check after the join fails too.
    std::thread t([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
        // Takes the first processor in the current mask and not simply number 0, which a container
        // or a task set may have ruled out.
        int cpu = 0;
        while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &set)) ++cpu;
        ASSERT_LT(cpu, CPU_SETSIZE);
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof set, &set), 0);
        narrowed = platform::available_processors();
    });
    t.join();
    EXPECT_EQ(narrowed, 1u);
}

TEST(Resources, ParsesProcessStatus) {
    // VmPeak stands in front with a similar name and must not be taken for either figure. The unit
    // kB means 1024 bytes, so a VmRSS of 10240 kB is 10,485,760 bytes.
    const std::string status =
        "Name:\tserver\nVmPeak:\t  900000 kB\nVmHWM:\t   20480 kB\nVmRSS:\t   10240 kB\nThreads:\t12\n";
    const auto m = platform::parse_process_status(status);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->resident_bytes, 10240u * 1024);
    EXPECT_EQ(m->peak_resident_bytes, 20480u * 1024);
}

TEST(Resources, ParsesMeminfo) {
    const std::string meminfo =
        "MemTotal:       16314668 kB\nMemFree:         1234567 kB\nMemAvailable:    8000000 kB\n";
    const auto h = platform::parse_meminfo(meminfo);
    ASSERT_TRUE(h) << h.error().message;
    // The product, 16,706,220,032, does not fit 32 bits, so the factor is written as a 64-bit
    // number.
    EXPECT_EQ(h->total_bytes, 16314668ull * 1024);
    EXPECT_EQ(h->available_bytes, 8000000ull * 1024);
}

TEST(Resources, RefusesMissingOrMalformedFields) {
    // A field counts only with its exact name, an unsigned number and the unit kB. The last but
    // one number fits 64 bits until it is multiplied by 1024; the last does not fit even before
    // that.
    const char* bad[] = {
        "",
        "VmRSS: 10 kB\n",                       // no VmHWM
        "VmRSSx: 10 kB\nVmHWM: 20 kB\n",        // only a longer name
        "XVmRSS: 10 kB\nVmHWM: 20 kB\n",
        "VmRSS: abc kB\nVmHWM: 20 kB\n",
        "VmRSS: 10 MB\nVmHWM: 20 kB\n",
        "VmRSS: 10\nVmHWM: 20 kB\n",
        "VmRSS: -10 kB\nVmHWM: 20 kB\n",
        "VmRSS: 18446744073709551615 kB\nVmHWM: 20 kB\n",  // overflows in bytes
        "VmRSS: 99999999999999999999999 kB\nVmHWM: 20 kB\n",
    };
    for (const char* text : bad) {
        const auto r = platform::parse_process_status(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().kind, base::ErrorKind::Corrupt);
    }
    // MemFree does not stand in for a missing MemAvailable.
    EXPECT_FALSE(platform::parse_meminfo("MemTotal: 5 kB\nMemFree: 3 kB\n"));
}

TEST(Resources, LiveFiguresAreSane) {
    const auto m = platform::process_memory();
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_GT(m->resident_bytes, 0u);
    EXPECT_GE(m->peak_resident_bytes, m->resident_bytes);

    const auto h = platform::host_memory();
    ASSERT_TRUE(h) << h.error().message;
    EXPECT_GT(h->total_bytes, 0u);
    EXPECT_LE(h->available_bytes, h->total_bytes);

    const auto before = platform::process_cpu_time().value();
    // volatile keeps the additions from being optimised away. The loop ends by processor time, so
    // a busy host makes it last longer but does not change the result.
    volatile std::uint64_t x = 0;
    const auto start = before.total();
    while (platform::process_cpu_time().value().total() - start < std::chrono::milliseconds(20)) x = x + 1;
    const auto after = platform::process_cpu_time().value();
    EXPECT_GE(after.user, before.user);
    EXPECT_GE(after.system, before.system);
    EXPECT_GE(after.total() - before.total(), std::chrono::milliseconds(20));
}

TEST(ProcessList, ReadsAFakeProcTree) {
    TempDir root;
    // Makes the folder of one process and returns its path, so that a file can be put into it in
    // the same statement.
    auto proc = [&](const std::string& pid) {
        std::filesystem::create_directory(root / pid);
        return root / pid;
    };
    put(proc("1") / "comm", "init\n");
    put(root / "1" / "stat", "1 (init) S 0 1 1 0 -1\n");
    std::filesystem::create_symlink("/sbin/init", root / "1" / "exe");
    put(proc("4242") / "comm", "worker pool 3\n");  // exe unreadable: no link
    put(proc("300") / "comm", "sh");                 // no trailing line feed
    std::filesystem::create_symlink("/bin/dash", root / "300" / "exe");
    put(root / "300" / "stat", "300 (sh) R 1 300 300 0 -1\n");
    put(root / "4242" / "stat", "4242 (worker) pool 3) S 300 1 1\n");  // the name holds ") "
    proc("77");                                      // ended: no comm any more
    put(proc("self") / "comm", "not a pid\n");
    put(proc("12x") / "comm", "not a pid\n");
    put(proc("0") / "comm", "not a pid\n");
    put(root / "55", "a file, not a process");

    const auto list = platform::list_processes(root.path());
    ASSERT_TRUE(list) << list.error().message;
    // Processes 1, 300 and 4242 remain. They come in rising pid order, although 4242 was made
    // before 300. The folder without comm is left out without failing the whole list, and so are
    // "self", "12x", "0" and the plain file "55".
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].pid, 1);
    EXPECT_EQ((*list)[0].name, "init");
    EXPECT_EQ((*list)[0].exe, std::filesystem::path("/sbin/init"));
    EXPECT_EQ((*list)[0].parent, 0);
    EXPECT_EQ((*list)[1].pid, 300);
    EXPECT_EQ((*list)[1].name, "sh");
    EXPECT_EQ((*list)[1].exe, std::filesystem::path("/bin/dash"));
    EXPECT_EQ((*list)[1].parent, 1);
    EXPECT_EQ((*list)[2].pid, 4242);
    EXPECT_EQ((*list)[2].name, "worker pool 3");
    // A missing exe link leaves only this field empty; the process is still listed with its name
    // and parent.
    EXPECT_EQ((*list)[2].exe, std::nullopt);
    EXPECT_EQ((*list)[2].parent, 300);

    // A root that cannot be opened is an error, not an empty list.
    EXPECT_FALSE(platform::list_processes(root / "missing"));
}

TEST(ProcessList, ParentFromStatText) {
    // The parent is the second field after the name. The name may itself hold spaces and brackets,
    // so fields cannot be counted from the start. In "12 (a) b) (c) R 99" the text after the last
    // ")" is " R 99": state R, parent 99. A parent of 0 is valid, but a negative number, trailing
    // letters or a missing space after the bracket give nullopt.
    const struct {
        const char* stat;
        std::optional<int> parent;
    } cases[] = {
        {"12 (bash) S 7 12 12 34816", 7},
        {"12 (a) b) (c) R 99", 99},  // the last ")" ends the name
        {"12 (x) Z 0 0", 0},
        {"12 (x) S", std::nullopt},
        {"12 (x) S -3 1", std::nullopt},
        {"12 (x) S 7x 1", std::nullopt},
        {"12 (x)S 7 1", std::nullopt},
        {"12 x S 7 1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::parent_from_stat(c.stat), c.parent) << c.stat;
}

TEST(ProcessList, FindsThisProcessInTheRealProc) {
    const auto list = platform::list_processes();
    ASSERT_TRUE(list) << list.error().message;
    const auto me = std::find_if(list->begin(), list->end(),
                                 [](const platform::ProcessInfo& p) { return p.pid == ::getpid(); });
    ASSERT_NE(me, list->end());
    // The kernel cuts this name at 15 bytes; platform_tests has 14 and comes through whole.
    EXPECT_EQ(me->name, "platform_tests");
    EXPECT_EQ(me->exe, platform::executable_path().value());
    EXPECT_EQ(me->parent, ::getppid());
    EXPECT_EQ(platform::current_pid(), ::getpid());
}

// A thread's id is a live id as far as kill(id, 0) goes, and /proc opens a folder for it, yet
// it names a thread of this process, not a process that holds anything of its own.
TEST(ProcessRunning, AThreadIsNoProcessOfItsOwn) {
    // 0 means that the thread has not told its id yet; the wait below returns once the value is
    // another.
    std::atomic<pid_t> thread_id{0};
    std::atomic<bool> done{false};
    std::thread other([&] {
        thread_id = static_cast<pid_t>(::syscall(SYS_gettid));
        thread_id.notify_all();
        while (!done) std::this_thread::yield();
    });
    thread_id.wait(0);
    // These are EXPECT and not ASSERT because an early return would destroy a thread not yet
    // joined, which ends the program. The thread keeps yielding until done is set, so its id is
    // live during both checks.
    EXPECT_TRUE(platform::process_running(::getpid()));
    EXPECT_FALSE(platform::process_running(thread_id.load()));
    // Must come before the join, or the join would wait for ever.
    done = true;
    other.join();
}

}  // namespace

}  // namespace platform_system_test
