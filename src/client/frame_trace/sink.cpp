/*
 * Puts trace lines into a file through a fixed buffer. Parts are copied into the buffer, which
 * goes out when the next one does not fit, on a flush or on destruction. TraceWriter pairs the
 * buffer with the lock that its users must hold.
 */
#include "client/frame_trace/sink.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "engine/fatal.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"

namespace client::frame_trace {

BufferedFile::~BufferedFile() {
    (void)flush();
    if (fd_ >= 0) ::close(fd_);
}

bool BufferedFile::write_out(const char* data, std::size_t size) {
    // Both counters rise before the file has taken anything, once per request however often the
    // loop repeats.
    ++file_writes_;
    bytes_out_ += size;
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A write the file takes with zero bytes would loop for ever: it fails like an error.
        if (n <= 0) return false;
        // The file may take only part of the data, so the loop goes on from the first unwritten
        // byte.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool BufferedFile::flush() {
    if (used_ == 0) return true;
    const bool ok = write_out(buffer_.data(), used_);
    // Emptied even after a failed write, so later lines have room again.
    used_ = 0;
    return ok;
}

bool BufferedFile::write(const char* data, std::size_t size) {
    if (size > room() && !flush()) return false;
    // Such a part never fits the room either, so the buffer has already been flushed and the order
    // of bytes holds.
    if (size > buffer_.size()) return write_out(data, size);
    std::memcpy(tail(), data, size);
    commit(size);
    return true;
}

std::expected<FrameTraceSink, std::string> open_frame_trace(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    // Opened without waiting: a named pipe at the path would hold the run before its first frame.
    auto opened = platform::open_for_append(path, true);
    if (!opened) return std::unexpected(platform::read_failure_description(opened.error(), path));
    return std::make_shared<TraceWriter>(opened->release());
}

std::unique_lock<std::mutex> lock_trace(TraceWriter& writer) {
    std::unique_lock held(writer.lock);
    if (writer.broken) engine::fatal("frame trace lock");
    return held;
}

void flush_frame_trace_sink(TraceWriter& writer) {
    const auto held = lock_trace(writer);
    (void)writer.file.flush();
}

}  // namespace client::frame_trace
