/*
 * Sets and reads the calling thread's name through pthread, cutting it first to a length the
 * kernel accepts.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

#include "base/utf8.hpp"
#include "platform/os_error.hpp"

namespace platform {

std::string_view thread_name_prefix(std::string_view name) {
    // Without a zero byte find gives npos, and substr then keeps the whole name.
    return base::utf8_truncate(name.substr(0, name.find('\0')), THREAD_NAME_MAX);
}

base::Status set_thread_name(std::string_view name) {
    const std::string cut(thread_name_prefix(name));
    // pthread calls return their error code and do not set errno.
    if (int rc = ::pthread_setname_np(::pthread_self(), cut.c_str()); rc != 0)
        return std::unexpected(os_error("pthread_setname_np", rc));
    return {};
}

base::Result<std::string> current_thread_name() {
    char buf[THREAD_NAME_MAX + 1] = {};
    if (int rc = ::pthread_getname_np(::pthread_self(), buf, sizeof buf); rc != 0)
        return std::unexpected(os_error("pthread_getname_np", rc));
    return std::string(buf);
}

}  // namespace platform
