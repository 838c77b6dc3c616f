#pragma once
// An owned file descriptor and the read/write loops every caller needs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor (ignoring close's result) and holds fd instead.
    void reset(int fd = -1);
    // Closes and reports close's own error, which on some file systems is the
    // first sign that written data was lost.
    base::Status close();

private:
    int fd_ = -1;
};

// Writes every byte, retrying short and interrupted writes.
base::Status write_all(int fd, std::span<const std::uint8_t> bytes);
base::Status write_all(int fd, std::string_view text);

// One read of at most buffer.size() bytes; 0 means end of file. An
// interrupted read is retried; on a non-blocking descriptor with nothing to
// read the error kind is Busy.
base::Result<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer);
// One read at a byte offset, leaving the descriptor's own offset where it was (two readers of
// one descriptor, or one that must start again from the beginning); 0 means end of file.
base::Result<std::size_t> read_some_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer);

// Reads until end of file, refusing more than max_bytes.
base::Result<std::string> read_to_end(int fd, std::size_t max_bytes = std::size_t{64} << 20);

// Reads a whole file, refusing more than max_bytes; works for /proc files whose reported size
// is 0. Opened as open_for_reading does: a named pipe, a socket or a device in its place is
// refused at once instead of being waited on or read without end.
base::Result<std::string> read_file(const std::filesystem::path& path,
                                    std::size_t max_bytes = std::size_t{64} << 20);
// A failed read's reason without the path the readers above put in front ("open PATH: " or
// "PATH: "), for a caller whose own line names the path.
std::string read_failure_reason(const base::Error& e, const std::filesystem::path& path);
// The same without the system's error number (" (os error 2)"), for messages that give the
// description alone ("No such file or directory").
std::string read_failure_description(const base::Error& e, const std::filesystem::path& path);

base::Status set_nonblocking(int fd, bool on);
// For descriptors made by code that cannot ask for close-on-exec itself.
base::Status set_close_on_exec(int fd);

// Waits until fd has data or end of file; false when the timeout passed first.
base::Result<bool> wait_readable(int fd, std::chrono::milliseconds timeout);

// Whether fd is a terminal whose foreground is another process group than this process's (a
// shell's background job): a read there would stop the whole process until it is brought to
// the foreground. False for anything that is not a terminal, and for a terminal that is not
// the controlling one.
bool in_background_of_terminal(int fd);

// Puts /dev/null in place of each of descriptors 0, 1 and 2 that is closed. A program started
// with one of them closed would otherwise hand that number to the next file it opens, and its
// output, or its input, would be that file.
base::Status open_closed_standard_streams();

}  // namespace platform
