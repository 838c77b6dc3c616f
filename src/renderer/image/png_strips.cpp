#include "renderer/image/png_strips.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "platform/atomic_write.hpp"
#include "platform/cpu.hpp"

namespace renderer::image {

namespace {

constexpr std::size_t WINDOW = 32768;  // deflate's reach back, and so the primer of a strip
constexpr std::size_t STRIP_BYTES = 262144;
constexpr std::size_t PIXEL = 4;
// Absolute sums per block of a row, so that 32 bits never overflow (255 × 16 Mi < 2^32).
constexpr std::size_t SUM_BLOCK = std::size_t{1} << 24;

// The magnitude of a filtered byte read as signed: the measure of libpng's adaptive choice.
inline std::uint8_t magnitude(std::uint8_t v) { return std::min(v, static_cast<std::uint8_t>(0U - v)); }

// One row with PIXEL zero bytes before it, so the bytes to the left of the first pixel read as
// zero, as the format has them.
struct PaddedRow {
    std::vector<std::uint8_t> bytes;
    explicit PaddedRow(std::size_t n) : bytes(PIXEL + n, 0) {}
    const std::uint8_t* data() const { return bytes.data() + PIXEL; }
    void load(const std::uint8_t* row, std::size_t n) { std::memcpy(bytes.data() + PIXEL, row, n); }
};

// Filters `row` (the previous row `prev`, both padded) into out: the filter type byte, then n
// bytes; the filter is the one of None, Sub and Up whose bytes have the least sum of magnitudes,
// the first on a tie. Average and Paeth are never chosen: the reader undoes them byte after byte
// at several times the cost of the other two, and on captures they seldom make the file smaller.
void filter_row(const std::uint8_t* prev, const std::uint8_t* row, std::size_t n, std::uint8_t* out) {
    std::uint64_t sums[3] = {0, 0, 0};
    for (std::size_t start = 0; start < n; start += SUM_BLOCK) {
        const std::size_t end = std::min(n, start + SUM_BLOCK);
        std::uint32_t s0 = 0, s1 = 0, s2 = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::uint8_t x = row[i];
            s0 += magnitude(x);
            s1 += magnitude(static_cast<std::uint8_t>(x - row[i - PIXEL]));
            s2 += magnitude(static_cast<std::uint8_t>(x - prev[i]));
        }
        sums[0] += s0, sums[1] += s1, sums[2] += s2;
    }
    const int type = static_cast<int>(std::min_element(sums, sums + 3) - sums);
    out[0] = static_cast<std::uint8_t>(type);
    std::uint8_t* dst = out + 1;
    switch (type) {
        case 0: std::memcpy(dst, row, n); break;
        case 1:
            for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<std::uint8_t>(row[i] - row[i - PIXEL]);
            break;
        default:
            for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
            break;
    }
}

// Ends the stream however the strip leaves, a failed allocation included.
struct Deflater {
    z_stream z{};
    bool live = false;
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (live) deflateEnd(&z);
    }
};

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

// A chunk: length, type, the parts of its data in order, and the CRC over type and data.
void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5],
               std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts) {
    std::size_t length = 0;
    for (const auto& [p, n] : parts) length += n;
    put32(out, static_cast<std::uint32_t>(length));
    const auto* t = reinterpret_cast<const std::uint8_t*>(type);
    out.insert(out.end(), t, t + 4);
    uLong crc = crc32(0L, t, 4);
    for (const auto& [p, n] : parts) {
        out.insert(out.end(), p, p + n);
        crc = crc32_z(crc, p, n);
    }
    put32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::uint32_t PngStrips::rows_per_strip(std::uint32_t width) {
    const std::size_t stride = 1 + std::size_t{width} * PIXEL;
    return static_cast<std::uint32_t>(std::max<std::size_t>(1, STRIP_BYTES / stride));
}

PngStrips::PngStrips(const Rgba8Image& image) : image_(image) {
    if (image.width == 0 || image.height == 0) return;
    const std::uint32_t rows = rows_per_strip(image.width);
    for (std::uint32_t y = 0; y < image.height; y += rows) {
        Strip s;
        s.first_row = y;
        s.rows = std::min(rows, image.height - y);
        strips_.push_back(std::move(s));
    }
}

void PngStrips::encode_strip(std::size_t index) {
    Strip& s = strips_[index];
    const std::size_t n = std::size_t{image_.width} * PIXEL;
    const std::size_t stride = 1 + n;
    // The rows before the strip that fill deflate's window are filtered again here, so that no
    // strip waits for another.
    const std::uint32_t primer_rows =
        std::min<std::uint32_t>(s.first_row, static_cast<std::uint32_t>((WINDOW + stride - 1) / stride));
    const std::uint32_t from = s.first_row - primer_rows;
    try {
        std::vector<std::uint8_t> filtered((std::size_t{primer_rows} + s.rows) * stride);
        PaddedRow prev(n), row(n);
        if (from > 0) prev.load(image_.pixels.data() + (from - 1) * n, n);
        for (std::uint32_t y = from; y < s.first_row + s.rows; ++y) {
            row.load(image_.pixels.data() + std::size_t{y} * n, n);
            filter_row(prev.data(), row.data(), n, filtered.data() + std::size_t{y - from} * stride);
            std::swap(prev, row);
        }
        const std::size_t primer = std::size_t{primer_rows} * stride;
        const std::uint8_t* in = filtered.data() + primer;
        const std::size_t in_bytes = filtered.size() - primer;
        s.adler = static_cast<std::uint32_t>(adler32_z(1L, in, in_bytes));

        Deflater deflater;
        z_stream& z = deflater.z;
        // libpng's own stream settings for filtered rows, raw: the header is written once for all.
        if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
            s.error = "png: deflate: cannot start";
            return;
        }
        deflater.live = true;
        const std::size_t dictionary = std::min(primer, WINDOW);
        if (dictionary > 0) deflateSetDictionary(&z, in - dictionary, static_cast<uInt>(dictionary));
        const bool last = index + 1 == strips_.size();
        // A strip is at most one row or 256 KiB, well within zlib's 32-bit counts.
        s.deflated.resize(deflateBound(&z, in_bytes) + 64);
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(in_bytes);
        z.next_out = s.deflated.data();
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        int rc = Z_OK;
        for (;;) {
            const std::size_t used = static_cast<std::size_t>(z.next_out - s.deflated.data());
            if (used == s.deflated.size()) s.deflated.resize(s.deflated.size() * 2);
            z.next_out = s.deflated.data() + used;
            z.avail_out = static_cast<uInt>(s.deflated.size() - used);
            rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR || rc == Z_STREAM_END) break;
            // A flush is complete once deflate leaves output room unused.
            if (!last && z.avail_out != 0) break;
        }
        s.deflated.resize(static_cast<std::size_t>(z.next_out - s.deflated.data()));
        if (rc == Z_STREAM_ERROR) s.error = "png: deflate: stream error";
    } catch (const std::bad_alloc&) {
        s.error = "png: out of memory";
    }
}

std::expected<std::vector<std::uint8_t>, std::string> PngStrips::finish() {
    if (strips_.empty()) return std::unexpected(std::string("png: image width or height is zero"));
    std::size_t total = 8 + 25 + 12;
    uLong adler = 1;
    for (const Strip& s : strips_) {
        if (!s.error.empty()) return std::unexpected(s.error);
        total += 12 + s.deflated.size();
        const std::size_t in_bytes = std::size_t{s.rows} * (1 + std::size_t{image_.width} * PIXEL);
        adler = adler32_combine64(adler, s.adler, static_cast<z_off64_t>(in_bytes));
    }
    std::vector<std::uint8_t> out;
    out.reserve(total + 6);
    static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), SIGNATURE, SIGNATURE + 8);
    std::uint8_t header[13];
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>(image_.width >> (24 - 8 * i));
        header[4 + i] = static_cast<std::uint8_t>(image_.height >> (24 - 8 * i));
    }
    header[8] = 8;   // bits per channel
    header[9] = 6;   // RGBA
    header[10] = 0;  // deflate
    header[11] = 0;  // filter method 0: a filter type byte before each row
    header[12] = 0;  // not interlaced
    put_chunk(out, "IHDR", {{header, sizeof header}});
    // The zlib header of a 32 KiB window at the fastest level, and the checksum of all strips.
    static constexpr std::uint8_t ZLIB_HEADER[2] = {0x78, 0x01};
    const std::uint8_t checksum[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                      static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    for (std::size_t i = 0; i < strips_.size(); ++i) {
        const Strip& s = strips_[i];
        const bool first = i == 0, last = i + 1 == strips_.size();
        put_chunk(out, "IDAT",
                  {{ZLIB_HEADER, first ? 2U : 0U}, {s.deflated.data(), s.deflated.size()}, {checksum, last ? 4U : 0U}});
    }
    put_chunk(out, "IEND", {});
    return out;
}

void run_tasks(std::size_t workers, std::size_t count, const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
    };
    const std::size_t threads = std::min(std::max<std::size_t>(workers, 1), count);
    std::vector<std::jthread> helpers;
    if (threads > 1) helpers.reserve(threads - 1);
    for (std::size_t k = 1; k < threads; ++k) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads already running take the rest
        }
    }
    work();
}

base::Status save_png_strips(const std::filesystem::path& path, const Rgba8Image& image, std::size_t workers) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return base::fail(base::ErrorKind::InvalidArgument, "save_png_strips: size and pixel count disagree");
    PngStrips png(image);
    run_tasks(workers != 0 ? workers : platform::available_processors(), png.strip_count(),
              [&](std::size_t i) { png.encode_strip(i); });
    auto bytes = png.finish();
    if (!bytes) return base::fail(base::ErrorKind::Internal, bytes.error());
    return platform::atomic_write(path, *bytes, platform::Durability::Fast);
}

}  // namespace renderer::image
