#pragma once
// Runs a call on a thread of its own whose flushes to disk fail with EIO, as on a disk that
// refuses them: a write that waits for the disk fails there, one that leaves the flush to the
// system goes through. The filter stays with that thread alone and ends with it.
#include <cerrno>
#include <cstddef>
#include <optional>
#include <thread>
#include <utility>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::testing {

inline bool refuse_flushes_on_this_thread() {
    // Each refused call: if the number matches, answer EIO; else go on to the next test.
#define TZN_REFUSED(nr) BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        TZN_REFUSED(SYS_fsync),
        TZN_REFUSED(SYS_fdatasync),
        TZN_REFUSED(SYS_syncfs),
        TZN_REFUSED(SYS_sync_file_range),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
#undef TZN_REFUSED
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without the flag the filter needs privileges; it too is the calling thread's alone.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// What the call returned, or nothing when the filter could not be set (the call did not run).
template <class F>
auto with_flushes_refused(F&& call) -> std::optional<decltype(call())> {
    std::optional<decltype(call())> out;
    std::thread([&] {
        if (refuse_flushes_on_this_thread()) out.emplace(std::forward<F>(call)());
    }).join();
    return out;
}

}  // namespace platform::testing
