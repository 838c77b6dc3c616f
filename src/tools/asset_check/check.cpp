/*
 * Checks a folder of game assets by decoding the files with ordinary libraries and comparing the
 * results with tables and limits from the client and the asset generator. check_asset_root is the
 * way in: it makes sure the root is a folder, then runs six independent passes that append to one
 * shared CheckReport. Each pass builds its own Walker, which resolves paths, caps sizes, decodes
 * and notes problems. A reader that fails has already noted why and returns nothing, so the pass
 * moves on to the next file, or ends when its manifest is the one that failed.
 */
#include "tools/asset_check/check.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <sndfile.h>
#include <tiny_gltf.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <string_view>

#include "audio/decode.hpp"
#include "base/json/reader.hpp"
#include "client/materials/asset_limits.hpp"
#include "client/materials/layer_names.hpp"
#include "client/sound/sound_ids.hpp"
#include "client/ui/font_faces.hpp"
#include "game/objects/object_kinds.hpp"
#include "platform/fd.hpp"
#include "renderer/loader/gltf.hpp"
#include "tools/asset_gen/blocks.hpp"
#include "tools/asset_gen/models.hpp"
#include "tools/asset_gen/music.hpp"
#include "tools/asset_gen/sounds.hpp"
#include "tools/asset_gen/ui_art.hpp"
#include "voxel_core/mesh/music_events.hpp"

namespace tools::asset_check {

namespace {

namespace fs = std::filesystem;
namespace vm = voxel_core::mesh;

// The texts the client builds in rather than reads; the other limits are the client's own.
constexpr std::size_t BUILT_IN_TEXT_MAX_BYTES = std::size_t{96} << 20;
// Required of the files in the sound manifest only. Music roots may have another rate, which
// check_music records in the bank instead of testing.
constexpr std::uint32_t SOUND_RATE = 48000;
// About 3 % of full scale, near -30 dB. wav() compares it with the loudest sample of the whole
// file, so a peak of 999 is refused and 1000 passes, for music roots as well as sounds.
constexpr int SILENT_PEAK = 1000;  // of 32767
// A one-shot whose last sample stands further from 0 than this stops on an audible click.
constexpr int END_CLICK = 128;  // of 32767

// Rows are packed without padding, so rgba holds width * height * 4 bytes. Both picture decoders
// fill it this way.
struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// What is kept of a decoded file; the samples themselves are dropped. `frames` comes from the
// header, but wav() returns it only after the decoded total has matched it.
struct Sound {
    std::uint64_t frames = 0;
    std::uint32_t channels = 0, rate = 0;
    int last_peak = 0;  // the largest magnitude of the last frame
};

// Keeps its own copy of the root but only a reference to the report, which must outlive it.
// Because the passes share that report, its counts and problems accumulate from one pass to the
// next.
class Walker {
public:
    Walker(const fs::path& root, CheckReport& report) : root_(root), report_(report) {}

    fs::path at(std::string_view rel) const { return root_ / fs::path(std::string(rel)); }
    // Only records: it stops nothing, so the caller has to return, continue or carry on by itself.
    // One file may collect several problems.
    void problem(std::string_view rel, std::string what) { report_.problems.push_back({std::string(rel), std::move(what)}); }
    // None of the readers below calls this. A file that merely decodes is not counted until the
    // calling pass has decided that its content will do.
    void accepted() { ++report_.files; }

    // False, with the problem noted, for a file larger than the client reads. A size that cannot
    // be read is left to the reader, which names its fault.
    bool fits(std::string_view rel, std::uint64_t max_bytes) {
        // The error_code overload keeps a missing file from throwing. Such a file gets true here
        // and is reported by whichever reader opens it next.
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(at(rel), ec);
        if (ec || size <= max_bytes) return true;
        problem(rel, std::to_string(size) + " B, more than the client reads (" + std::to_string(max_bytes) + " B)");
        return false;
    }

    // The cap is applied twice: fits() can name the real size in its message, and read_file still
    // holds the limit when the size could not be read.
    std::optional<std::string> bytes(std::string_view rel, std::uint64_t max_bytes) {
        if (!fits(rel, max_bytes)) return std::nullopt;
        auto data = platform::read_file(at(rel), static_cast<std::size_t>(max_bytes));
        if (!data) {
            std::error_code ec;
            // A failed read has two different remedies, so a file that exists but cannot be read
            // gives the system's message and an absent one says just "missing".
            problem(rel, fs::exists(at(rel), ec) ? "unreadable: " + data.error().message : "missing");
            return std::nullopt;
        }
        return std::move(*data);
    }

    // TurboJPEG to RGBA8, as the block materials and the menu read them.
    std::optional<Image> jpeg(std::string_view rel, std::uint64_t max_bytes) {
        auto data = bytes(rel, max_bytes);
        if (!data) return std::nullopt;
        // From here on every way out has to pass tjDestroy. The error text is fetched through the
        // same handle, so it must be read before the handle goes.
        tjhandle h = tjInitDecompress();
        if (h == nullptr) {
            problem(rel, "the JPEG decoder does not start");
            return std::nullopt;
        }
        int w = 0, hh = 0, sub = 0, cs = 0;
        const auto* src = reinterpret_cast<const unsigned char*>(data->data());
        // The header is read by itself first, so the sides are bounded before any pixel memory is
        // requested. The key art's limit serves block pictures too; the exact size is judged later
        // by expect_size.
        if (tjDecompressHeader3(h, src, data->size(), &w, &hh, &sub, &cs) != 0 || w <= 0 || hh <= 0 ||
            w > client::KEY_ART_MAX_SIDE || hh > client::KEY_ART_MAX_SIDE) {
            problem(rel, std::string("not a JPEG: ") + tjGetErrorStr2(h));
            tjDestroy(h);
            return std::nullopt;
        }
        Image img{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(hh), {}};
        // Widening the first factor makes the whole product std::size_t rather than 32-bit. A 2048
        // x 2048 picture takes 2048 * 2048 * 4 = 16777216 bytes.
        img.rgba.resize(std::size_t{img.width} * img.height * 4);
        // A pitch of 0 means packed rows of w * 4 bytes, which is the layout the buffer was sized
        // for.
        const int rc = tjDecompress2(h, src, data->size(), img.rgba.data(), w, 0, hh, TJPF_RGBA, 0);
        if (rc != 0) problem(rel, std::string("JPEG does not decode: ") + tjGetErrorStr2(h));
        tjDestroy(h);
        if (rc != 0) return std::nullopt;
        return img;
    }

    // libpng, 8-bit RGBA only.
    std::optional<Image> png(std::string_view rel) {
        auto data = bytes(rel, client::DOCUMENT_MAX_BYTES);
        if (!data) return std::nullopt;
        // libpng's simplified API needs the struct zeroed and its version set before the first
        // call.
        png_image p{};
        p.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_memory(&p, data->data(), data->size()) == 0) {
            problem(rel, std::string("not a PNG: ") + p.message);
            return std::nullopt;
        }
        // After the begin call, `format` describes the file as stored. Since it is compared and
        // not overwritten, a palette, grey or alpha-less PNG is refused here, although libpng
        // could have converted it to RGBA.
        const bool rgba8 = p.format == PNG_FORMAT_RGBA && (p.flags & PNG_IMAGE_FLAG_16BIT_sRGB) == 0;
        if (!rgba8 || p.width > 8192 || p.height > 8192) {
            // Leaving between the begin and finish calls means freeing libpng's state by hand.
            // png_image_finish_read frees it itself, whether it succeeds or fails, so the later
            // exits need no such call.
            png_image_free(&p);
            problem(rel, "not 8-bit RGBA");
            return std::nullopt;
        }
        // With both sides at most 8192, this is no more than 8192 * 8192 * 4 bytes, or 256 MiB.
        // The row stride of 0 passed below asks for packed rows to match.
        Image img{p.width, p.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(p))};
        if (png_image_finish_read(&p, nullptr, img.rgba.data(), 0, nullptr) == 0) {
            problem(rel, std::string("PNG does not decode: ") + p.message);
            return std::nullopt;
        }
        return img;
    }

    // libsndfile; the sound bank takes 16-bit PCM only.
    std::optional<Sound> wav(std::string_view rel, std::uint64_t max_bytes) {
        const fs::path p = at(rel);
        std::error_code ec;
        // Tested first because fits() lets an absent file through, and sf_open would then report
        // it as a decoding failure.
        if (!fs::exists(p, ec)) {
            problem(rel, "missing");
            return std::nullopt;
        }
        if (!fits(rel, max_bytes)) return std::nullopt;
        // libsndfile wants the format field to be 0 when it opens an ordinary file for reading,
        // hence the zeroed struct.
        SF_INFO info{};
        SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
        if (f == nullptr) {
            // There is no handle after a failed open; a null argument asks libsndfile for the
            // error of that last open.
            problem(rel, std::string("does not decode: ") + sf_strerror(nullptr));
            return std::nullopt;
        }
        Sound s{static_cast<std::uint64_t>(info.frames), static_cast<std::uint32_t>(info.channels),
                static_cast<std::uint32_t>(info.samplerate), 0};
        // The format word packs container, sample encoding and byte order together; the mask keeps
        // the encoding. It has to be looked at separately because sf_readf_short converts other
        // encodings to 16 bits without complaint.
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        // Room for 4096 frames of interleaved samples, for example 8192 shorts in stereo. The read
        // below counts frames, not samples, so the channel count must be part of the size.
        std::vector<short> buf(4096 * static_cast<std::size_t>(info.channels > 0 ? info.channels : 1));
        sf_count_t total = 0;
        int peak = 0;
        int last_peak = 0;
        for (sf_count_t got; (got = sf_readf_short(f, buf.data(), 4096)) > 0;) {
            total += got;
            // Widening to int before std::abs matters for -32768, whose magnitude 32768 does not
            // fit a short.
            for (sf_count_t i = 0; i < got * info.channels; ++i) peak = std::max(peak, std::abs(int{buf[static_cast<std::size_t>(i)]}));
            // Starts again with each block, so after the loop it describes the last frame of the
            // last block read. A mono file of 10000 frames arrives as 4096, 4096 and 1808, and
            // sample 1807 of the third block decides.
            last_peak = 0;
            for (sf_count_t i = (got - 1) * info.channels; i < got * info.channels; ++i) {
                last_peak = std::max(last_peak, std::abs(int{buf[static_cast<std::size_t>(i)]}));
            }
        }
        sf_close(f);
        if (subtype != SF_FORMAT_PCM_16) {
            problem(rel, "not 16-bit PCM");
            return std::nullopt;
        }
        if (static_cast<std::uint64_t>(info.frames) > audio::MAX_SAMPLE_FRAMES) {
            problem(rel, std::to_string(info.frames) + " frames, more than the client decodes (" +
                             std::to_string(audio::MAX_SAMPLE_FRAMES) + ")");
            return std::nullopt;
        }
        // A file cut short can still have a good header, so the frames actually read must add up
        // to the number it declares. A file of no frames is refused here as well.
        if (total != info.frames || info.frames == 0) {
            problem(rel, "frames do not decode");
            return std::nullopt;
        }
        // A generated sound that came out silent is a generator fault.
        if (peak < SILENT_PEAK) {
            problem(rel, "silent (peak " + std::to_string(peak) + ")");
            return std::nullopt;
        }
        s.last_peak = last_peak;
        return s;
    }

    // Read through the capped reader, as the client's asset loader reads it: the glTF reader's own
    // file reading takes a folder's size as gigabytes and throws.
    std::optional<tinygltf::Model> glb(std::string_view rel) {
        // The bytes are read once and handed to two parsers, both of which must accept them. The
        // model returned is tinygltf's; the second parse gives a verdict only, and its document is
        // dropped.
        auto data = bytes(rel, client::DOCUMENT_MAX_BYTES);
        if (!data) return std::nullopt;
        tinygltf::TinyGLTF loader;
        tinygltf::Model model;
        std::string err, warn;
        if (!loader.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char*>(data->data()),
                                         static_cast<unsigned int>(data->size()), at(rel).parent_path().string())) {
            problem(rel, "glTF does not load: " + err);
            return std::nullopt;
        }
        // The game draws what its own reader makes of the file, which refuses more than the glTF
        // reader does (a joint past the skin, an extension it does not read, a tree too deep).
        const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(data->data()), data->size());
        if (auto doc = renderer::loader::parse_glb(file); !doc) {
            problem(rel, "the client's model reader refuses it: " + doc.error().message);
            return std::nullopt;
        }
        return model;
    }

private:
    fs::path root_;
    CheckReport& report_;
};

// A power of two has a single bit set, so clearing its lowest bit leaves 0: 64 & 63 is 0, while 96
// & 95 is 64. The v > 0 test keeps 0 out, since it would pass the bit test.
bool is_pow2(int v) { return v > 0 && (v & (v - 1)) == 0; }

std::string dims(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// Settles the file either way, by counting it or by noting a problem, so callers must not call
// accepted() for it again.
void expect_size(Walker& w, std::string_view rel, const Image& img, std::uint32_t width, std::uint32_t height) {
    if (img.width != width || img.height != height) {
        w.problem(rel, dims(img.width, img.height) + ", expected " + dims(width, height));
    } else {
        w.accepted();
    }
}

// The first node of that name wins; -1 means there is none.
int find_node(const tinygltf::Model& m, std::string_view name) {
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        if (m.nodes[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// Searches depth first, and a node counts as its own descendant, so a clip may animate the
// skeleton root itself. An ancestor index outside the model, such as the -1 of a skin that names
// no skeleton, reaches no real node.
bool descends(const tinygltf::Model& m, int ancestor, int node) {
    if (ancestor == node) return true;
    if (ancestor < 0 || static_cast<std::size_t>(ancestor) >= m.nodes.size()) return false;
    for (int c : m.nodes[static_cast<std::size_t>(ancestor)].children) {
        if (descends(m, c, node)) return true;
    }
    return false;
}

// Textures that the client's renderer uploads as they are: square,
// power-of-two, one level of 8-bit RGBA.
void check_textures(Walker& w, std::string_view rel, const tinygltf::Model& m) {
    for (const tinygltf::Image& img : m.images) {
        if (img.width != img.height || !is_pow2(img.width) || img.component != 4 || img.bits != 8) {
            w.problem(rel, "image " + img.name + " is " + std::to_string(img.width) + " x " +
                               std::to_string(img.height) + " with " + std::to_string(img.component) +
                               " channels of " + std::to_string(img.bits) + " bits");
        }
    }
}

// The union of the POSITION bounds of the meshes that a scene's nodes show.
// Object nodes carry no transform, so the accessor bounds are model space.
std::array<double, 6> scene_bounds(const tinygltf::Model& m, const tinygltf::Scene& s) {
    // Entries 0 to 2 are the minimum and 3 to 5 the maximum. They start inverted so the first mesh
    // replaces them. If no mesh contributes they stay inverted, and check_models relies on that to
    // refuse a scene that shows nothing.
    std::array<double, 6> b{1e30, 1e30, 1e30, -1e30, -1e30, -1e30};
    std::vector<int> stack(s.nodes.begin(), s.nodes.end());
    // An explicit stack stands in for recursion. The order of visits does not matter, because a
    // union of bounds comes out the same in any order.
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        if (n < 0 || static_cast<std::size_t>(n) >= m.nodes.size()) continue;
        const tinygltf::Node& node = m.nodes[static_cast<std::size_t>(n)];
        stack.insert(stack.end(), node.children.begin(), node.children.end());
        if (node.mesh < 0 || static_cast<std::size_t>(node.mesh) >= m.meshes.size()) continue;
        for (const auto& prim : m.meshes[static_cast<std::size_t>(node.mesh)].primitives) {
            const auto it = prim.attributes.find("POSITION");
            if (it == prim.attributes.end()) continue;
            const tinygltf::Accessor& a = m.accessors[static_cast<std::size_t>(it->second)];
            if (a.minValues.size() != 3 || a.maxValues.size() != 3) continue;
            for (int k = 0; k < 3; ++k) {
                // Boxes spanning 0 to 1 and 0.5 to 2 on x, for instance, leave b[0] = 0 and b[3] =
                // 2.
                b[static_cast<std::size_t>(k)] = std::min(b[static_cast<std::size_t>(k)], a.minValues[static_cast<std::size_t>(k)]);
                b[static_cast<std::size_t>(k) + 3] = std::max(b[static_cast<std::size_t>(k) + 3], a.maxValues[static_cast<std::size_t>(k)]);
            }
        }
    }
    return b;
}

// The pointer returned refers into `holder`, which belongs to the caller and must live as long as
// the pointer is used. Two documents open at the same time therefore need two holders. A null
// result means the problem is already noted.
const base::json::Value* read_json(Walker& w, std::string_view rel, std::uint64_t max_bytes,
                                   std::optional<base::json::Value>& holder) {
    auto text = w.bytes(rel, max_bytes);
    if (!text) return nullptr;
    auto v = base::json::parse(*text);
    if (!v) {
        w.problem(rel, "not JSON: " + v.error().message);
        return nullptr;
    }
    holder = std::move(*v);
    return &*holder;
}

}  // namespace

void check_blocks(const fs::path& root, CheckReport& report) {
    Walker w(root, report);
    using client::materials::ChannelNeed;
    const auto files = asset_gen::block_layer_files();
    for (std::size_t slot = 0; slot < client::materials::LAYER_COUNT; ++slot) {
        const std::string_view layer = client::materials::LAYER_NAMES[slot];
        // Stays null for a layer the generator does not list; then the channel's own need alone
        // decides which files must exist.
        const asset_gen::LayerFiles* made = nullptr;
        for (const auto& f : files) {
            if (f.layer == layer) made = &f;
        }
        for (const auto& channel : client::materials::CHANNELS) {
            const std::string rel = "blocks/" + std::string(layer) + "/" + std::string(channel.name) + ".jpg";
            std::error_code ec;
            const bool optional = channel.need == ChannelNeed::Optional;
            // The channel's need gives the default, and for ao, displacement and opacity the
            // generator's entry overrides it. A layer made with ao must have ao.jpg even where
            // that channel is optional. A file that is not expected may be absent, but if present
            // it is still decoded and measured.
            bool expected = !optional;
            if (made != nullptr && channel.name == "ao") expected = made->ao;
            if (made != nullptr && channel.name == "displacement") expected = made->displacement;
            if (made != nullptr && channel.name == "opacity") expected = made->opacity;
            if (!expected && !fs::exists(w.at(rel), ec)) continue;
            if (auto img = w.jpeg(rel, client::BLOCK_SOURCE_MAX_BYTES)) {
                expect_size(w, rel, *img, client::materials::LAYER_SOURCE_SIDE, client::materials::LAYER_SOURCE_SIDE);
            }
        }
        // A twin shares its twin's files byte for byte, so the client decodes them once.
        if (made != nullptr && !made->twin.empty()) {
            for (std::string_view channel : client::materials::TWIN_CHANNELS) {
                const std::string a = "blocks/" + std::string(layer) + "/" + std::string(channel) + ".jpg";
                const std::string b = "blocks/" + std::string(made->twin) + "/" + std::string(channel) + ".jpg";
                auto da = platform::read_file(w.at(a), client::BLOCK_SOURCE_MAX_BYTES);
                auto db = platform::read_file(w.at(b), client::BLOCK_SOURCE_MAX_BYTES);
                // One file without the other is a difference, and so are unequal bytes. If neither
                // can be read the pair counts as equal here, as an expected file that is absent
                // has its own problem from the loop over channels.
                if (da.has_value() != db.has_value() || (da && *da != *db)) {
                    w.problem(a, "differs from its twin " + b);
                }
            }
        }
    }
}

void check_models(const fs::path& root, CheckReport& report) {
    Walker w(root, report);
    for (const asset_gen::ModelSpec& spec : asset_gen::character_models()) {
        auto m = w.glb(spec.path);
        if (!m) continue;
        // The report already holds the problems of earlier files, so this file is judged by
        // whether the count grows, not by whether it is zero.
        const std::size_t before = report.problems.size();
        for (std::string_view clip : spec.clips) {
            if (std::none_of(m->animations.begin(), m->animations.end(),
                             [&](const tinygltf::Animation& a) { return a.name == clip; })) {
                w.problem(spec.path, "no clip " + std::string(clip));
            }
        }
        for (std::string_view node : spec.nodes) {
            if (find_node(*m, node) < 0) w.problem(spec.path, "no node " + std::string(node));
        }
        check_textures(w, spec.path, *m);
        if (spec.path == "models/player/player.glb") {
            // One skinned mesh; its skeleton root holds every animated node.
            if (m->skins.size() != 1) {
                w.problem(spec.path, "expected one skin, found " + std::to_string(m->skins.size()));
            } else {
                // Index 0 is valid only because this branch has established that there is exactly
                // one skin.
                const int skeleton = m->skins[0].skeleton;
                const int head = find_node(*m, "head");
                for (const auto& a : m->animations) {
                    bool keys_head = false;
                    for (const auto& ch : a.channels) {
                        if (!descends(*m, skeleton, ch.target_node)) {
                            w.problem(spec.path, "clip " + a.name + " animates a node outside the skeleton root");
                        }
                        // Any channel aimed at the head is enough, whichever property it animates.
                        keys_head = keys_head || ch.target_node == head;
                    }
                    // The head pitch is applied on top of each frame's animated pose.
                    if (!keys_head) w.problem(spec.path, "clip " + a.name + " does not key the head");
                }
            }
            for (const auto& mat : m->materials) {
                // tinygltf leaves a texture index at -1 when the material does not name one.
                if (mat.pbrMetallicRoughness.baseColorTexture.index < 0 || mat.normalTexture.index < 0 ||
                    mat.pbrMetallicRoughness.metallicRoughnessTexture.index < 0 || mat.occlusionTexture.index < 0) {
                    w.problem(spec.path, "material " + mat.name + " lacks one of its four textures");
                }
            }
        }
        if (spec.path == "models/glider.glb" &&
            (m->materials.empty() || m->materials[0].pbrMetallicRoughness.baseColorTexture.index < 0)) {
            w.problem(spec.path, "material 0 has no base colour texture");
        }
        if (report.problems.size() == before) w.accepted();
    }
    for (const auto& kind : game::objects::object_kinds()) {
        const std::string rel(kind.model);
        auto m = w.glb(rel);
        if (!m) continue;
        // A kind with an entry in solid_open needs a second scene, and both scenes must then fit
        // the same footprint. Scenes beyond those are not looked at.
        const std::size_t scenes = kind.solid_open.empty() ? 1 : 2;
        if (m->scenes.size() < scenes) {
            w.problem(rel, "has " + std::to_string(m->scenes.size()) + " scenes, expected " + std::to_string(scenes));
            continue;
        }
        bool fits = true;
        for (std::size_t s = 0; s < scenes; ++s) {
            const auto b = scene_bounds(*m, m->scenes[s]);
            for (std::size_t k = 0; k < 3; ++k) {
                const double size = kind.size[k];
                // The model must lie between 0 and the kind's size on each axis, with 1e-4 allowed
                // for rounding: for a size of 1, a maximum of 1.00005 passes and 1.001 does not.
                // The last test catches the inverted bounds of a scene without meshes.
                if (b[k] < -1e-4 || b[k + 3] > size + 1e-4 || b[k] > b[k + 3]) fits = false;
            }
        }
        check_textures(w, rel, *m);
        if (!fits) {
            w.problem(rel, "does not fit its footprint " + std::to_string(kind.size[0]) + " x " +
                               std::to_string(kind.size[1]) + " x " + std::to_string(kind.size[2]));
        } else {
            w.accepted();
        }
    }
}

void check_sounds(const fs::path& root, CheckReport& report) {
    Walker w(root, report);
    const std::string manifest = "sound/manifest.json";
    std::optional<base::json::Value> holder;
    const base::json::Value* doc = read_json(w, manifest, client::SOUND_MANIFEST_MAX_BYTES, holder);
    if (doc == nullptr) return;
    const auto* format = doc->find("format");
    const auto* slots = doc->find("slots");
    // Comparing the optional with 1u also refuses a format that is not a number, because an empty
    // optional never equals a value.
    if (format == nullptr || format->as_u64() != 1u || slots == nullptr || !slots->is_object()) {
        w.problem(manifest, "not format 1 with a slots object");
        return;
    }
    constexpr std::array<std::string_view, 5> CATEGORIES{"world", "water", "ambience", "players", "ui"};
    // The names are compared in both directions: here a slot the client does not know, and in the
    // next loop a name the client knows that has no slot. The files of an unknown slot are not
    // opened.
    for (const auto& [name, slot] : *slots->as_object()) {
        if (!client::sound::sound_id(name)) w.problem(manifest, "unknown slot " + name);
    }
    for (std::string_view name : client::sound::SOUND_NAMES) {
        const base::json::Value* slot = slots->find(name);
        if (slot == nullptr || !slot->is_object()) {
            w.problem(manifest, "no slot " + std::string(name));
            continue;
        }
        const auto* cat = slot->find("category");
        if (cat == nullptr || cat->as_string() == nullptr ||
            std::find(CATEGORIES.begin(), CATEGORIES.end(), *cat->as_string()) == CATEGORIES.end()) {
            // No continue here: a wrong category does not keep the slot's files from being
            // checked.
            w.problem(manifest, "slot " + std::string(name) + " has no valid category");
        }
        const auto* files = slot->find("files");
        const auto* loop = slot->find("loop");
        // A `loop` that is absent or not a boolean makes the slot a one-shot, which must list
        // ONE_SHOT_VARIANTS files where a loop lists a single one.
        const bool looping = loop != nullptr && loop->as_bool() == true;
        const std::size_t want = looping ? 1 : asset_gen::ONE_SHOT_VARIANTS;
        if (files == nullptr || files->as_array() == nullptr || files->size() != want) {
            w.problem(manifest, "slot " + std::string(name) + " does not list " + std::to_string(want) + " files");
            continue;
        }
        for (const auto& f : *files->as_array()) {
            const auto* path = f.find("path");
            if (path == nullptr || path->as_string() == nullptr) {
                w.problem(manifest, "slot " + std::string(name) + " has a file without a path");
                continue;
            }
            const std::string rel = "sound/" + *path->as_string();
            if (auto s = w.wav(rel, client::SOUND_FILE_MAX_BYTES)) {
                if (s->channels != 1 || s->rate != SOUND_RATE) {
                    w.problem(rel, std::to_string(s->channels) + " channels at " + std::to_string(s->rate) +
                                       " Hz, expected mono at 48000 Hz");
                } else if (!looping && s->last_peak > END_CLICK) {
                    // Loops are spared this test, since their last sample runs on into the first
                    // instead of stopping. A final magnitude of 128 still passes; 129 does not.
                    w.problem(rel, "ends on a jump of " + std::to_string(s->last_peak) + " (a click as it stops)");
                } else {
                    w.accepted();
                }
            }
        }
    }
}

// The order matters: the instrument bank is filled first, from roots whose files really decode,
// and the scores are then checked against that bank. A broken root can thus show up twice, at its
// own file and again as a root that is not playable.
void check_music(const fs::path& root, CheckReport& report) {
    Walker w(root, report);
    const std::string manifest = "music/manifest.json";
    std::optional<base::json::Value> mholder, sholder;
    const base::json::Value* doc = read_json(w, manifest, client::MUSIC_FILE_MAX_BYTES, mholder);
    if (doc == nullptr) return;
    const auto* instruments = doc->find("instruments");
    if (doc->find("format") == nullptr || doc->find("format")->as_u64() != 1u || instruments == nullptr ||
        !instruments->is_object()) {
        w.problem(manifest, "not format 1 with an instruments object");
        return;
    }
    // The position in this list is the index into the bank and is also cast to vm::Instrument, so
    // the order must stay that of the enum.
    constexpr std::array<std::string_view, 4> NAMES{"piano", "strings", "bells", "pad"};
    vm::MusicInstruments bank{};
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
        const auto* inst = instruments->find(NAMES[i]);
        const auto* roots = inst == nullptr ? nullptr : inst->find("roots");
        if (roots == nullptr || roots->as_array() == nullptr) {
            w.problem(manifest, "no roots for " + std::string(NAMES[i]));
            continue;
        }
        if (const auto* g = inst->find("gain_db"); g != nullptr && g->as_f32()) bank[i].gain_db = *g->as_f32();
        for (const auto& r : *roots->as_array()) {
            const auto* midi = r.find("midi");
            const auto* path = r.find("path");
            // The value is narrowed to 8 bits further down, where 300 would turn into 44, so
            // anything above 255 is refused first.
            if (midi == nullptr || !midi->as_u64() || *midi->as_u64() > 255 || path == nullptr || path->as_string() == nullptr) {
                w.problem(manifest, std::string(NAMES[i]) + ": a root without midi or path");
                continue;
            }
            const std::string rel = "music/" + *path->as_string();
            if (auto s = w.wav(rel, client::MUSIC_FILE_MAX_BYTES)) {
                w.accepted();
                // The three lists run in parallel, entry k of each describing the same root, so
                // they must be extended together.
                bank[i].roots.push_back(static_cast<std::uint8_t>(*midi->as_u64()));
                bank[i].root_frames.push_back(s->frames);
                bank[i].root_rates.push_back(s->rate);
            }
        }
    }
    // The roots the generator promises: every 4 semitones of each range.
    for (const asset_gen::MusicRoot& r : asset_gen::music_roots()) {
        // An instrument missing from NAMES gives i = 4, one past the end, and the size test below
        // then skips it before the bank is indexed.
        const auto i = static_cast<std::size_t>(std::find(NAMES.begin(), NAMES.end(), r.instrument) - NAMES.begin());
        if (i < NAMES.size() && std::find(bank[i].roots.begin(), bank[i].roots.end(), r.midi) == bank[i].roots.end()) {
            w.problem(manifest, std::string(r.instrument) + " has no playable root " + std::to_string(r.midi));
        }
    }
    const std::string scores_rel = "music/scores.json";
    const base::json::Value* sdoc = read_json(w, scores_rel, client::MUSIC_FILE_MAX_BYTES, sholder);
    if (sdoc == nullptr) return;
    const auto* pieces = sdoc->find("pieces");
    if (sdoc->find("format") == nullptr || sdoc->find("format")->as_u64() != 1u || pieces == nullptr ||
        pieces->as_array() == nullptr) {
        w.problem(scores_rel, "not format 1 with a pieces array");
        return;
    }
    // The position is cast to vm::Mood and also indexes per_mood, so this order has to follow the
    // enum and the two arrays must keep the same length.
    constexpr std::array<std::string_view, 6> MOODS{"day", "night", "cave", "underwater", "aftermath", "title"};
    vm::MusicScores scores;
    scores.format = 1;
    std::array<std::size_t, 6> per_mood{};
    for (const auto& p : *pieces->as_array()) {
        vm::ScorePiece piece;
        const auto* mood = p.find("mood");
        const auto* len = p.find("len_s");
        const auto* trim = p.find("trim_db");
        const auto* notes = p.find("notes");
        // "cave" gives 2. A missing mood, one that is not text and an unknown one all give 6, so
        // the single range test below covers the three cases.
        const auto m = mood && mood->as_string()
                           ? std::find(MOODS.begin(), MOODS.end(), *mood->as_string()) - MOODS.begin()
                           : static_cast<std::ptrdiff_t>(MOODS.size());
        if (m >= static_cast<std::ptrdiff_t>(MOODS.size()) || len == nullptr || !len->as_f64() || trim == nullptr ||
            !trim->as_f32() || notes == nullptr || notes->as_array() == nullptr) {
            w.problem(scores_rel, "a piece without mood, length, trim or notes");
            continue;
        }
        piece.mood = static_cast<vm::Mood>(m);
        piece.len_s = *len->as_f64();
        piece.trim_db = *trim->as_f32();
        // Counted as soon as the piece's own fields are good, whatever becomes of its notes.
        ++per_mood[static_cast<std::size_t>(m)];
        for (const auto& n : *notes->as_array()) {
            vm::ScoreNote note;
            const auto* instr = n.find("instr");
            const auto i = instr && instr->as_string()
                               ? std::find(NAMES.begin(), NAMES.end(), *instr->as_string()) - NAMES.begin()
                               : static_cast<std::ptrdiff_t>(NAMES.size());
            const auto* t = n.find("t_s");
            const auto* pitch = n.find("pitch");
            const auto* gain = n.find("gain_db");
            const auto* colour = n.find("colour");
            if (i >= static_cast<std::ptrdiff_t>(NAMES.size()) || !t || !t->as_f64() || !pitch || !pitch->as_u64() ||
                *pitch->as_u64() > 255 || !gain || !gain->as_f32() || !colour || !colour->as_bool()) {
                // Only this note is dropped; the piece keeps its other notes and still goes to the
                // score check.
                w.problem(scores_rel, "a note without all five fields");
                continue;
            }
            note.instr = static_cast<vm::Instrument>(i);
            note.t_s = *t->as_f64();
            note.pitch = static_cast<std::uint8_t>(*pitch->as_u64());
            note.gain_db = *gain->as_f32();
            note.colour = *colour->as_bool();
            piece.notes.push_back(note);
        }
        scores.pieces.push_back(std::move(piece));
    }
    // Runs once over all the pieces that were kept, since it needs both the complete scores and
    // the finished bank.
    for (const auto& issue : vm::check_music_scores(scores, bank)) {
        w.problem(scores_rel, vm::format_score_issue(issue));
    }
    for (std::size_t m = 0; m < MOODS.size(); ++m) {
        if (per_mood[m] < asset_gen::PIECES_PER_MOOD) {
            w.problem(scores_rel, "only " + std::to_string(per_mood[m]) + " pieces for " + std::string(MOODS[m]));
        }
    }
    w.accepted();
}

void check_fonts(const fs::path& root, CheckReport& report) {
    Walker w(root, report);
    FT_Library ft = nullptr;
    if (FT_Init_FreeType(&ft) != 0) {
        w.problem("fonts", "FreeType does not start");
        return;
    }
    // Goes by index because font_path takes the row number, not the row.
    for (std::size_t row = 0; row < client::ui::FONT_FACES.size(); ++row) {
        const auto& face_row = client::ui::FONT_FACES[row];
        for (std::uint16_t weight : face_row.weights) {
            const std::string rel = client::ui::font_path(row, weight);
            std::error_code ec;
            if (!fs::exists(w.at(rel), ec)) {
                w.problem(rel, "missing");
                continue;
            }
            if (!w.fits(rel, client::FONT_MAX_BYTES)) continue;
            FT_Face face = nullptr;
            if (FT_New_Face(ft, w.at(rel).c_str(), 0, &face) != 0) {
                w.problem(rel, "FreeType refuses it");
                continue;
            }
            // FreeType may leave family_name null, and a std::string must not be built from a null
            // pointer. The copy also means the name does not depend on the face staying open.
            const std::string family = face->family_name != nullptr ? face->family_name : "";
            if (family != face_row.family_name) {
                w.problem(rel, "family " + family + ", expected " + std::string(face_row.family_name));
            } else {
                w.accepted();
            }
            // Each face is closed before the next one is opened, and all of them before the
            // library is shut down below.
            FT_Done_Face(face);
        }
    }
    FT_Done_FreeType(ft);
}

void check_ui(const fs::path& root, CheckReport& report) {
    Walker w(root, report);
    for (std::string_view rel : asset_gen::ITEM_PICTURES) {
        if (auto img = w.png(rel)) expect_size(w, rel, *img, asset_gen::ITEM_SIDE, asset_gen::ITEM_SIDE);
    }
    if (auto img = w.jpeg(asset_gen::KEYART, client::KEY_ART_MAX_BYTES)) {
        expect_size(w, asset_gen::KEYART, *img, asset_gen::KEYART_WIDTH, asset_gen::KEYART_HEIGHT);
    }
    std::optional<base::json::Value> tips_holder, news_holder;
    if (const auto* tips = read_json(w, "ui/tips.json", BUILT_IN_TEXT_MAX_BYTES, tips_holder)) {
        const auto* list = tips->find("tips");
        bool ok = tips->find("format") != nullptr && tips->find("format")->as_u64() == 1u && list != nullptr &&
                  list->as_array() != nullptr && list->size() == 12;
        // The list is dereferenced only once the tests above have shown that it is there and is an
        // array. After that, a single tip without a text title and body turns ok false for good.
        if (ok) {
            for (const auto& t : *list->as_array()) {
                ok = ok && t.find("title") && t.find("title")->as_string() && t.find("body") && t.find("body")->as_string();
            }
        }
        if (!ok) w.problem("ui/tips.json", "not format 1 with twelve tips of a title and a body");
        else w.accepted();
    }
    if (const auto* news = read_json(w, "ui/whats_new.json", BUILT_IN_TEXT_MAX_BYTES, news_holder)) {
        const auto* title = news->find("title");
        const auto* bullets = news->find("bullets");
        bool ok = title && title->as_string() && bullets && bullets->as_array() && bullets->size() == 4;
        if (ok) {
            for (const auto& b : *bullets->as_array()) ok = ok && b.as_string();
        }
        if (!ok) w.problem("ui/whats_new.json", "not a title with four bullets");
        else w.accepted();
    }
}

CheckReport check_asset_root(const fs::path& root) {
    CheckReport report;
    // A mistyped root is one problem, not every file of the game reported missing.
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        // There is no Walker yet, so the root itself stands as the path of the problem. The second
        // lookup tells a file given in place of a folder from a path that does not exist.
        report.problems.push_back({root.string(), fs::exists(root, ec) ? "not a folder" : "no such folder"});
        return report;
    }
    // No pass uses what another found, so their order only sets the order of the problems in the
    // report.
    check_blocks(root, report);
    check_models(root, report);
    check_sounds(root, report);
    check_music(root, report);
    check_fonts(root, report);
    check_ui(root, report);
    return report;
}

}  // namespace tools::asset_check
