#pragma once
// The frame trace's one writer: every line, from the main world or the renderer's thread, goes
// through frame_trace_append under one lock into an 8 KiB buffer, so lines never mix and a
// traced frame costs no system call until the buffer fills.
#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace client::frame_trace {

inline constexpr std::size_t TRACE_BUFFER_BYTES = 8192;

// A buffered writer over one open file. Not locked by itself: TraceWriter holds it.
class BufferedFile {
public:
    explicit BufferedFile(int fd) : fd_(fd) {}
    ~BufferedFile();
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // Appends; a part that does not fit empties the buffer first, and a part larger than the
    // buffer goes to the file directly. False when a write to the file failed.
    bool write(const char* data, std::size_t size);
    // Writes out what the buffer holds; false on a failed write (the bytes are dropped).
    bool flush();
    // Free space left in the buffer, and where it starts, for formatting in place.
    std::size_t room() const { return buffer_.size() - used_; }
    char* tail() { return buffer_.data() + used_; }
    void commit(std::size_t n) { used_ += n; }
    // The number of write calls made to the file, for benchmarks and tests.
    std::size_t file_writes() const { return file_writes_; }
    std::size_t bytes_out() const { return bytes_out_; }

private:
    bool write_out(const char* data, std::size_t size);

    int fd_;
    std::array<char, TRACE_BUFFER_BYTES> buffer_{};
    std::size_t used_ = 0;
    std::size_t file_writes_ = 0;
    std::size_t bytes_out_ = 0;
};

struct TraceWriter {
    explicit TraceWriter(int fd) : file(fd) {}
    std::mutex lock;
    // Set when a thread failed while holding the lock: the buffer may hold half a line.
    bool broken = false;
    BufferedFile file;
};

// Shared by the main world and the renderer; the last holder's drop flushes the buffer.
using FrameTraceSink = std::shared_ptr<TraceWriter>;

// Creates (truncating) the trace file and its missing folders. The error is the system's text.
std::expected<FrameTraceSink, std::string> open_frame_trace(const std::filesystem::path& path);

// Takes the lock, stopping the program with "frame trace lock" when a failing holder broke it.
std::unique_lock<std::mutex> lock_trace(TraceWriter& writer);
// Writes the buffer out under the lock; a write error is dropped with the bytes.
void flush_frame_trace_sink(TraceWriter& writer);

namespace detail {
// Marks the writer broken when a format call throws while the lock is held.
struct BreakOnUnwind {
    TraceWriter& writer;
    int exceptions = std::uncaught_exceptions();
    ~BreakOnUnwind() {
        if (std::uncaught_exceptions() > exceptions) writer.broken = true;
    }
};
}  // namespace detail

// Appends the formatted text and one "\n" as a unit. The text is formatted straight into the
// buffer (only a line longer than the free space is formatted twice); it is neither checked
// nor escaped, and a write error loses the line without telling the caller.
template <typename... Args>
void frame_trace_append(TraceWriter& writer, fmt::format_string<Args...> text, Args&&... args) {
    const fmt::string_view pattern = text;
    const auto values = fmt::make_format_args(args...);
    const auto held = lock_trace(writer);
    const detail::BreakOnUnwind guard{writer};
    BufferedFile& file = writer.file;
    const auto out = fmt::vformat_to_n(file.tail(), file.room(), pattern, values);
    if (out.size < file.room()) {
        file.commit(out.size);
        *file.tail() = '\n';
        file.commit(1);
        return;
    }
    // The line and its newline do not fit in what is left: write the buffer out first.
    if (!file.flush()) return;
    if (out.size < file.room()) {
        fmt::vformat_to(file.tail(), pattern, values);
        file.commit(out.size);
        *file.tail() = '\n';
        file.commit(1);
        return;
    }
    fmt::memory_buffer big;
    fmt::vformat_to(std::back_inserter(big), pattern, values);
    big.push_back('\n');
    (void)file.write(big.data(), big.size());
}

template <typename... Args>
void frame_trace_append(const FrameTraceSink& sink, fmt::format_string<Args...> text, Args&&... args) {
    frame_trace_append(*sink, text, std::forward<Args>(args)...);
}

}  // namespace client::frame_trace
