#pragma once
// An 8-bit RGBA PNG encoded in horizontal strips that several threads compress at once. Each
// strip's rows are filtered adaptively among None, Sub and Up (the filter whose bytes have the
// least absolute sum, as libpng chooses; Average and Paeth, slow for the reader to undo, are left
// out) and deflated at the fastest level on its own, primed with the 32 KiB of filtered data
// before it; the strips are joined with sync flushes into one zlib stream, so the file is one
// ordinary PNG. The strips are cut by the image's size alone, so the bytes do not depend on how
// many threads encoded them.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "renderer/image/png.hpp"

namespace renderer::image {

class PngStrips {
public:
    // The image must outlive the encoder.
    explicit PngStrips(const Rgba8Image& image);

    std::size_t strip_count() const { return strips_.size(); }
    // Filters and deflates one strip; strips may run on different threads at once, each once.
    void encode_strip(std::size_t index);
    // After every strip: the file's bytes, or the first error.
    std::expected<std::vector<std::uint8_t>, std::string> finish();

    // Rows of one strip: about 256 KiB of filtered data, at least one row.
    static std::uint32_t rows_per_strip(std::uint32_t width);

private:
    struct Strip {
        std::uint32_t first_row = 0;
        std::uint32_t rows = 0;
        std::vector<std::uint8_t> deflated;
        std::uint32_t adler = 1;
        std::string error;
    };

    const Rgba8Image& image_;
    std::vector<Strip> strips_;
};

// Runs task(0) … task(count − 1) on up to `workers` threads, the calling one among them, each
// task once; returns when all have run. Threads that cannot be started leave their share to
// the ones that run.
void run_tasks(std::size_t workers, std::size_t count, const std::function<void(std::size_t)>& task);

// The strips on up to `workers` threads (0: as many as this thread's processors), written
// through the atomic write: a capture's file, in a fraction of the single-threaded encoder's time.
base::Status save_png_strips(const std::filesystem::path& path, const Rgba8Image& image, std::size_t workers = 0);

}  // namespace renderer::image
