#include "audio/backend.hpp"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace audio {
namespace {

using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
using SetAlsaErrorHandler = int (*)(AlsaErrorHandler);

std::mutex alsa_said_lock;
std::string alsa_said;  // libasound's verdict on the last device it could not open

void keep_alsa_message(const char* file, int, const char*, int, const char* fmt, ...) {
    // A handler of our own also hears the lines libasound's default one holds back while it
    // probes the configuration (dozens, in any order with SDL's device scan); the line of its
    // device open is the one that says why.
    if (file == nullptr || std::string_view(file) != "pcm.c") return;
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    const std::lock_guard held(alsa_said_lock);
    alsa_said = text;
}

// On a machine without a sound card libasound writes lines of its own to standard error (eight
// before SDL gives up), beside the one line the game logs. While a device opens they are kept
// instead, and the reason of the device open joins the error; afterwards libasound reports as it
// always does.
class QuietAlsa {
public:
    QuietAlsa() {
        {
            const std::lock_guard held(alsa_said_lock);
            alsa_said.clear();
        }
        // The copy SDL opens for its ALSA driver, if there is one; none leaves all as it was.
        lib_ = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (lib_ != nullptr) set_ = reinterpret_cast<SetAlsaErrorHandler>(dlsym(lib_, "snd_lib_error_set_handler"));
        if (set_ != nullptr) set_(keep_alsa_message);
    }
    ~QuietAlsa() {
        if (set_ != nullptr) set_(nullptr);
        if (lib_ != nullptr) dlclose(lib_);
    }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;
    // SDL's reason with libasound's on it, if it gave one.
    static std::string with_said(std::string why) {
        const std::lock_guard held(alsa_said_lock);
        if (!alsa_said.empty()) why += "; libasound: " + alsa_said;
        return why;
    }

private:
    void* lib_ = nullptr;
    SetAlsaErrorHandler set_ = nullptr;
};

}  // namespace

base::Result<std::unique_ptr<SdlDevice>> SdlDevice::open(Mixer& mixer) {
    const QuietAlsa quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return base::fail(base::ErrorKind::Unsupported, QuietAlsa::with_said(SDL_GetError()));
    }
    auto dev = std::unique_ptr<SdlDevice>(new SdlDevice());
    dev->mixer_ = &mixer;
    dev->pending_.assign(2 * static_cast<std::size_t>(mixer.block()), 0.0F);
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(mixer.rate());
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(mixer.block());
    want.callback = &SdlDevice::callback;
    want.userdata = dev.get();
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device takes, so the mixer's rate and
    // block stay what its clock assumes.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        std::string why = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return base::fail(base::ErrorKind::Unsupported, QuietAlsa::with_said(why.empty() ? "no device" : why));
    }
    dev->device_ = id;
    dev->rate_ = static_cast<std::uint32_t>(have.freq);
    dev->block_ = have.samples;
    const char* driver = SDL_GetCurrentAudioDriver();
    dev->driver_ = driver != nullptr ? driver : "";
    SDL_PauseAudioDevice(id, 0);
    return dev;
}

SdlDevice::~SdlDevice() {
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

std::optional<std::string> SdlDevice::take_lost() {
    if (lost_reported_ || device_ == 0) return std::nullopt;
    if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED) return std::nullopt;
    lost_reported_ = true;
    // SDL gives no reason when it drops a device, and its error text is the calling thread's
    // last one, from some other call: naming it here would blame whatever failed before.
    return std::string("the device was removed or stopped working");
}

void SdlDevice::callback(void* self, std::uint8_t* stream, int len) {
    auto* dev = static_cast<SdlDevice*>(self);
    dev->fill(reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / (2 * sizeof(float)));
}

void SdlDevice::fill(float* out, std::size_t frames) {
    std::size_t want = 2 * frames;
    while (want > 0) {
        if (pending_at_ == pending_len_) {
            mixer_->render_block(pending_.data());
            pending_at_ = 0;
            pending_len_ = pending_.size();
        }
        const std::size_t n = std::min(want, pending_len_ - pending_at_);
        std::memcpy(out, pending_.data() + pending_at_, n * sizeof(float));
        out += n;
        pending_at_ += n;
        want -= n;
    }
}

std::span<const float> OfflineRenderer::render_block() {
    mixer_.render_block(block_.data());
    recording_.insert(recording_.end(), block_.begin(), block_.end());
    return block_;
}

base::Status write_wav16(const std::filesystem::path& path, std::span<const float> interleaved, std::uint32_t rate) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return base::fail(base::ErrorKind::Io, "cannot write " + path.string());
    const auto data_bytes = static_cast<std::uint32_t>(interleaved.size() * 2);
    auto u32 = [&](std::uint32_t v) {
        const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
        f.write(b, 4);
    };
    auto u16 = [&](std::uint16_t v) {
        const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
        f.write(b, 2);
    };
    f.write("RIFF", 4);
    u32(36 + data_bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(data_bytes);
    std::vector<char> bytes(interleaved.size() * 2);
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        const float x = std::isfinite(interleaved[i]) ? std::clamp(interleaved[i], -1.0F, 1.0F) : 0.0F;
        const auto s = static_cast<std::int16_t>(std::lround(x * 32767.0F));
        bytes[2 * i] = static_cast<char>(s & 0xFF);
        bytes[2 * i + 1] = static_cast<char>((s >> 8) & 0xFF);
    }
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) return base::fail(base::ErrorKind::Io, "cannot write " + path.string());
    return {};
}

}  // namespace audio
