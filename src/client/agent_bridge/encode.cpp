#include "client/agent_bridge/encode.hpp"

#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/json/writer.hpp"
#include "platform/atomic_write.hpp"
#include "platform/cpu.hpp"
#include "platform/files.hpp"
#include "renderer/image/png_strips.hpp"

namespace client::agent_bridge::encode {

namespace {

using base::json::Value;
using renderer::image::PngStrips;
using renderer::image::Rgba8Image;
using renderer::image::run_tasks;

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

// One image encoded in memory with its hash, counted against the budget before anything is
// written.
struct EncodedImage {
    std::string id;
    bool lossy = false;
    std::uint32_t width = 0, height = 0;
    std::expected<std::vector<std::uint8_t>, std::string> bytes;
    std::string fnv1a64;

    std::filesystem::path path_in(const std::filesystem::path& folder) const {
        return folder / (id + (lossy ? ".jpg" : ".png"));
    }
};

// The image's entry in the manifest, from its bytes in memory.
Value entry_of(const EncodedImage& image, const std::filesystem::path& folder) {
    Value px = Value::array();
    px.push_back(image.width);
    px.push_back(image.height);
    Value entry = Value::object();
    entry.set("bytes", static_cast<std::uint64_t>(image.bytes->size()));
    entry.set("fnv1a64", image.fnv1a64);
    entry.set("id", image.id);
    entry.set("mime", image.lossy ? "image/jpeg" : "image/png");
    entry.set("path", image.path_in(folder).string());
    entry.set("px", std::move(px));
    return entry;
}

// A file of the capture: where it goes and its bytes.
struct OutFile {
    std::filesystem::path path;
    std::span<const std::uint8_t> bytes;
};

void drop_temp(const std::filesystem::path& target) { ::unlink(platform::atomic_write_temp_path(target).c_str()); }

// Writes each file's temporary copy and flushes it, every file on a thread of its own so that
// the flushes wait on the disk together; on any failure no temporary file is left. The first
// failure in the files' order is the error text.
std::expected<void, std::string> stage_files(const std::vector<OutFile>& files) {
    std::vector<base::Status> staged(files.size());
    run_tasks(files.size(), files.size(),
              [&](std::size_t i) { staged[i] = platform::atomic_stage(files[i].path, files[i].bytes, 0600); });
    const auto failed = std::find_if(staged.begin(), staged.end(), [](const base::Status& s) { return !s; });
    if (failed == staged.end()) return {};
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (staged[i]) drop_temp(files[i].path);
    }
    return std::unexpected(failed->error().message);
}

// The staged images renamed into place and checked on disk, then their folder flushed; the
// manifest's staged copy stays for the caller. On a failure the staged copies not yet renamed
// go, the manifest's with them.
std::expected<void, std::string> commit_images(const std::vector<OutFile>& images,
                                               const std::filesystem::path& manifest,
                                               const std::filesystem::path& folder) {
    std::string fault;
    std::size_t done = 0;
    for (; done < images.size() && fault.empty(); ++done) {
        const std::filesystem::path& path = images[done].path;
        if (auto ok = platform::atomic_commit(path); !ok) {
            fault = ok.error().message;
            break;
        }
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) {
            fault = path.string() + ": " + ec.message();
        } else if (size != images[done].bytes.size()) {
            fault = "artifact_size_mismatch";
        }
    }
    if (fault.empty()) {
        if (auto ok = platform::sync_folder(folder); !ok) fault = ok.error().message;
    }
    if (fault.empty()) return {};
    for (std::size_t i = done; i < images.size(); ++i) drop_temp(images[i].path);
    drop_temp(manifest);
    return std::unexpected(std::move(fault));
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

// Every image of a capture encoded at once, in the files' order (full, overview, crop): the
// overview's JPEG as one task, the PNGs in strips; the worker that ends an image's last strip
// joins its file and hashes it.
std::vector<EncodedImage> encode_images(const Rgba8Image& frame, const Rgba8Image* crop, std::size_t workers) {
    const auto [ow, oh] = overview_size(frame.width, frame.height);
    std::vector<EncodedImage> images;
    images.push_back(EncodedImage{"full", false, frame.width, frame.height, {}, {}});
    images.push_back(EncodedImage{"overview", true, ow, oh, {}, {}});
    std::vector<PngStrips> pngs;
    pngs.reserve(2);
    pngs.emplace_back(frame);
    std::vector<std::size_t> png_image = {0};  // each PNG's place in images
    if (crop) {
        images.push_back(EncodedImage{"crop", false, crop->width, crop->height, {}, {}});
        pngs.emplace_back(*crop);
        png_image.push_back(2);
    }
    const auto hash = [](EncodedImage& image) {
        if (image.bytes) image.fnv1a64 = fnv1a64_hex(*image.bytes);
    };
    struct StripTask {
        std::size_t png, strip;
    };
    std::vector<StripTask> strip_tasks;
    std::vector<std::atomic<std::size_t>> strips_left(pngs.size());
    for (std::size_t p = 0; p < pngs.size(); ++p) {
        strips_left[p] = pngs[p].strip_count();
        for (std::size_t k = 0; k < pngs[p].strip_count(); ++k) strip_tasks.push_back({p, k});
        if (pngs[p].strip_count() == 0) images[png_image[p]].bytes = pngs[p].finish();  // no pixels: its error
    }
    run_tasks(workers, 1 + strip_tasks.size(), [&](std::size_t i) {
        if (i == 0) {
            EncodedImage& overview = images[1];
            try {
                const bool reduced = ow != frame.width || oh != frame.height;
                overview.bytes = reduced ? encode_jpeg(reduce(frame, ow, oh)) : encode_jpeg(frame);
            } catch (const std::bad_alloc&) {
                overview.bytes = std::unexpected(std::string("jpeg: out of memory"));
            }
            hash(overview);
            return;
        }
        const StripTask t = strip_tasks[i - 1];
        pngs[t.png].encode_strip(t.strip);
        if (strips_left[t.png].fetch_sub(1, std::memory_order_acq_rel) == 1) {
            EncodedImage& image = images[png_image[t.png]];
            image.bytes = pngs[t.png].finish();
            hash(image);
        }
    });
    return images;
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

std::expected<std::vector<std::uint8_t>, std::string> encode_png_fast(const Rgba8Image& image, std::size_t workers) {
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4) {
        return std::unexpected(std::string("png: the pixel data does not match the image size"));
    }
    PngStrips png(image);
    run_tasks(workers, png.strip_count(), [&](std::size_t i) { png.encode_strip(i); });
    return png.finish();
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
    Rgba8Image part;
    if (job.crop) {
        const Crop& c = *job.crop;
        part.width = c.width;
        part.height = c.height;
        part.pixels.resize(std::size_t{c.width} * c.height * 4);
        for (std::uint32_t y = 0; y < c.height; ++y) {
            std::memcpy(part.pixels.data() + std::size_t{y} * c.width * 4,
                        frame.pixels.data() + (std::size_t{c.y + y} * frame.width + c.x) * 4, std::size_t{c.width} * 4);
        }
    }

    const std::size_t workers = job.workers != 0 ? job.workers : platform::available_processors();
    const std::vector<EncodedImage> images = encode_images(frame, job.crop ? &part : nullptr, workers);

    // Counted in the files' order, so the first image that fails or overflows names the error;
    // a capture over the budget leaves no files behind.
    std::uint64_t budget = IMAGE_BYTE_BUDGET;
    for (const EncodedImage& image : images) {
        if (!image.bytes) return std::unexpected(image.bytes.error());
        if (budget < image.bytes->size()) return std::unexpected(std::string("image_byte_limit"));
        budget -= image.bytes->size();
    }

    if (auto ok = make_private_folders(job.folder); !ok) return std::unexpected(ok.error().message);
    Value files = Value::array();
    for (const EncodedImage& image : images) {
        Value entry = entry_of(image, job.folder);
        if (image.id == "crop") {
            const Crop& c = *job.crop;
            Value rect = Value::array();
            for (std::uint32_t v : {c.x, c.y, c.width, c.height}) rect.push_back(v);
            entry.set("source_rect", std::move(rect));
        }
        files.push_back(std::move(entry));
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

    // The manifest's copy is flushed beside the images', but it takes its name only after the
    // images have theirs and the folder holding those names is on disk.
    std::vector<OutFile> out;
    for (const EncodedImage& image : images) out.push_back({image.path_in(job.folder), *image.bytes});
    out.push_back({manifest_path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}});
    if (auto ok = stage_files(out); !ok) return std::unexpected(ok.error());
    out.pop_back();
    if (auto ok = commit_images(out, manifest_path, job.folder); !ok) return std::unexpected(ok.error());
    if (auto ok = platform::atomic_commit(manifest_path); !ok) {
        drop_temp(manifest_path);
        return std::unexpected(ok.error().message);
    }
    if (auto ok = platform::sync_folder(job.folder); !ok) return std::unexpected(ok.error().message);
    return manifest;
}

}  // namespace client::agent_bridge::encode
