#include "client/agent_bridge/encode.hpp"

#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/json/writer.hpp"
#include "platform/atomic_write.hpp"
#include "platform/files.hpp"

namespace client::agent_bridge::encode {

namespace {

using base::json::Value;
using renderer::image::Rgba8Image;

struct PngSink {
    std::vector<std::uint8_t>* out;
    char error[256];
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->out->insert(sink->out->end(), data, data + length);
}
void png_flush_nothing(png_structp) {}
[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->error, sizeof sink->error, "%s", message);
    png_longjmp(png, 1);
}
void png_warn_nothing(png_structp, png_const_charp) {}

void write_png_rows(png_structp png, png_infop info, PngSink* sink, const std::uint8_t* pixels, std::uint32_t width,
                    std::uint32_t height) {
    png_set_write_fn(png, sink, png_write_bytes, png_flush_nothing);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, pixels + static_cast<std::size_t>(y) * width * 4);
    png_write_end(png, nullptr);
}

// libpng reports errors by a long jump back here: no C++ object with a destructor lives in this
// frame, and nothing in it changes after the jump point.
bool write_png(PngSink* sink, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, png_fail, png_warn_nothing);
    if (!png) {
        std::snprintf(sink->error, sizeof sink->error, "png: out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        std::snprintf(sink->error, sizeof sink->error, "png: out of memory");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    write_png_rows(png, info, sink, pixels, width, height);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Members of every object in byte order of their keys, at every level.
Value sorted(const Value& v) {
    if (const auto* object = v.as_object()) {
        base::json::Object members;
        members.reserve(object->size());
        for (const auto& [k, m] : *object) members.emplace_back(k, sorted(m));
        std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return Value(std::move(members));
    }
    if (const auto* array = v.as_array()) {
        base::json::Array items;
        items.reserve(array->size());
        for (const auto& e : *array) items.push_back(sorted(e));
        return Value(std::move(items));
    }
    return v;
}

base::Status write_durable(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return platform::atomic_write(path, text, platform::Durability::Durable, 0600);
}

// One image encoded in memory and counted against the budget; written later, once every
// image of the capture fits.
struct EncodedImage {
    std::string id;
    bool lossy = false;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
};

std::expected<EncodedImage, std::string> encode_image(const Rgba8Image& image, std::string_view id, bool lossy,
                                                      std::uint64_t& budget) {
    auto bytes = lossy ? encode_jpeg(image) : encode_png_fast(image);
    if (!bytes) return std::unexpected(bytes.error());
    if (budget < bytes->size()) return std::unexpected(std::string("image_byte_limit"));
    budget -= bytes->size();
    return EncodedImage{std::string(id), lossy, image.width, image.height, std::move(*bytes)};
}

// An encoded image into the folder; its entry, or the error text.
std::expected<Value, std::string> write_image(const EncodedImage& image, const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / (image.id + (image.lossy ? ".jpg" : ".png"));
    if (auto ok = write_durable(path, image.bytes); !ok) return std::unexpected(ok.error().message);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(path.string() + ": " + ec.message());
    if (size != image.bytes.size()) return std::unexpected(std::string("artifact_size_mismatch"));
    Value px = Value::array();
    px.push_back(image.width);
    px.push_back(image.height);
    Value entry = Value::object();
    entry.set("bytes", static_cast<std::uint64_t>(image.bytes.size()));
    entry.set("fnv1a64", fnv1a64_hex(image.bytes));
    entry.set("id", image.id);
    entry.set("mime", image.lossy ? "image/jpeg" : "image/png");
    entry.set("path", path.string());
    entry.set("px", std::move(px));
    return entry;
}

// The capture folder and the folders above it below the endpoint folder, each private.
base::Status make_private_folders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> chain;
    for (std::filesystem::path p = folder; p.has_relative_path() && p.filename() != "captures"; p = p.parent_path()) {
        chain.push_back(p);
    }
    if (!chain.empty()) chain.push_back(chain.back().parent_path());  // "captures" itself
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (auto ok = platform::ensure_private_folder(*it); !ok) return ok;
    }
    return {};
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> overview_size(std::uint32_t width, std::uint32_t height) {
    if (width <= OVERVIEW_WIDTH && height <= OVERVIEW_HEIGHT) return {width, height};
    const double ratio = std::min(static_cast<double>(OVERVIEW_WIDTH) / width, static_cast<double>(OVERVIEW_HEIGHT) / height);
    const auto scaled = [&](std::uint32_t side) {
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(side * ratio)));
    };
    return {scaled(width), scaled(height)};
}

Rgba8Image reduce(const Rgba8Image& image, std::uint32_t width, std::uint32_t height) {
    Rgba8Image out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t ty = 0; ty < height; ++ty) {
        const std::uint64_t y0 = std::uint64_t{ty} * image.height / height;
        const std::uint64_t y1 = std::max(y0 + 1, std::uint64_t{ty + 1} * image.height / height);
        for (std::uint32_t tx = 0; tx < width; ++tx) {
            const std::uint64_t x0 = std::uint64_t{tx} * image.width / width;
            const std::uint64_t x1 = std::max(x0 + 1, std::uint64_t{tx + 1} * image.width / width);
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (std::uint64_t y = y0; y < y1; ++y) {
                const std::uint8_t* row = image.pixels.data() + (y * image.width + x0) * 4;
                for (std::uint64_t x = x0; x < x1; ++x, row += 4) {
                    for (int c = 0; c < 4; ++c) sum[c] += row[c];
                }
            }
            const std::uint64_t n = (y1 - y0) * (x1 - x0);
            std::uint8_t* dst = out.pixels.data() + (std::size_t{ty} * width + tx) * 4;
            for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png_fast(const Rgba8Image& image) {
    std::vector<std::uint8_t> out;
    out.reserve(image.pixels.size() / 2 + 1024);
    PngSink sink{&out, {}};
    if (!write_png(&sink, image.pixels.data(), image.width, image.height)) return std::unexpected(std::string(sink.error));
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const Rgba8Image& image) {
    tjhandle handle = tjInitCompress();
    if (!handle) return std::unexpected(std::string("jpeg: ") + tjGetErrorStr());
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // RGBX: the alpha byte is skipped, the picture is coded as RGB.
    const int rc = tjCompress2(handle, image.pixels.data(), static_cast<int>(image.width), 0,
                               static_cast<int>(image.height), TJPF_RGBX, &buffer, &size, TJSAMP_420, JPEG_QUALITY, 0);
    std::expected<std::vector<std::uint8_t>, std::string> out;
    if (rc != 0) {
        out = std::unexpected(std::string("jpeg: ") + tjGetErrorStr2(handle));
    } else {
        out = std::vector<std::uint8_t>(buffer, buffer + size);
    }
    tjFree(buffer);
    tjDestroy(handle);
    return out;
}

std::string fnv1a64_hex(std::span<const std::uint8_t> bytes) { return fmt::format("{:016x}", base::fnv1a64(bytes)); }

CaptureResult encode_capture(EncodeJob job) {
    const Rgba8Image& frame = job.image;
    if (frame.pixels.size() != std::size_t{frame.width} * frame.height * 4) {
        return std::unexpected(std::string("image conversion: the pixel data does not match the frame size"));
    }
    if (job.crop) {
        const std::uint64_t right = std::uint64_t{job.crop->x} + job.crop->width;
        const std::uint64_t bottom = std::uint64_t{job.crop->y} + job.crop->height;
        if (right > frame.width || bottom > frame.height) {
            return std::unexpected(std::string("crop_outside_frame: no clipping or hidden coverage loss"));
        }
    }
    // Every image is encoded and counted before any is written: a capture over the budget
    // leaves no files behind.
    std::uint64_t budget = IMAGE_BYTE_BUDGET;
    std::vector<EncodedImage> images;
    auto full = encode_image(frame, "full", false, budget);
    if (!full) return std::unexpected(full.error());
    images.push_back(std::move(*full));

    const auto [ow, oh] = overview_size(frame.width, frame.height);
    const bool reduced = ow != frame.width || oh != frame.height;
    auto overview = reduced ? encode_image(reduce(frame, ow, oh), "overview", true, budget) : encode_image(frame, "overview", true, budget);
    if (!overview) return std::unexpected(overview.error());
    images.push_back(std::move(*overview));

    if (job.crop) {
        const Crop& c = *job.crop;
        Rgba8Image part;
        part.width = c.width;
        part.height = c.height;
        part.pixels.resize(std::size_t{c.width} * c.height * 4);
        for (std::uint32_t y = 0; y < c.height; ++y) {
            std::memcpy(part.pixels.data() + std::size_t{y} * c.width * 4,
                        frame.pixels.data() + (std::size_t{c.y + y} * frame.width + c.x) * 4, std::size_t{c.width} * 4);
        }
        auto crop = encode_image(part, "crop", false, budget);
        if (!crop) return std::unexpected(crop.error());
        images.push_back(std::move(*crop));
    }

    if (auto ok = make_private_folders(job.folder); !ok) return std::unexpected(ok.error().message);
    Value files = Value::array();
    for (const EncodedImage& image : images) {
        auto entry = write_image(image, job.folder);
        if (!entry) return std::unexpected(entry.error());
        if (image.id == "crop") {
            const Crop& c = *job.crop;
            Value rect = Value::array();
            for (std::uint32_t v : {c.x, c.y, c.width, c.height}) rect.push_back(v);
            entry->set("source_rect", std::move(rect));
        }
        files.push_back(std::move(*entry));
    }

    const std::filesystem::path manifest_path = job.folder / "manifest.json";
    Value manifest = std::move(job.context);
    manifest.set("files", std::move(files));
    manifest.set("manifest", manifest_path.string());
    manifest.set("preferred_image", "overview");
    manifest.set("total_bytes", IMAGE_BYTE_BUDGET - budget);
    manifest = sorted(manifest);
    base::json::Style style;  // two-space indent and one final line feed
    style.point_zero = true;
    base::json::Writer writer(style);
    writer.value(manifest);
    const std::string text = writer.finish();
    if (auto ok = platform::atomic_write(manifest_path, text, platform::Durability::Durable, 0600); !ok) {
        return std::unexpected(ok.error().message);
    }
    return manifest;
}

}  // namespace client::agent_bridge::encode
