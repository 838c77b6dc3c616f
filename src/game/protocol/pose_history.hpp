#pragma once
// The last few received poses of one entity, for the client's interpolation.
#include <array>
#include <cstddef>
#include <cstdint>

namespace game::protocol {

template <typename Pose>
struct PoseSample {
    std::uint32_t tick = 0;
    Pose pose{};
};

template <typename Pose>
class PoseHistory {
public:
    static constexpr std::size_t CAPACITY = 8;

    // Ticks compare as a wrapping signed difference, so the history survives the u32 wrap.
    void record(std::uint32_t tick, const Pose& pose) {
        if (count_ == 0) {
            samples_[0] = {tick, pose};
            count_ = 1;
            return;
        }
        const auto d = static_cast<std::int32_t>(tick - samples_[count_ - 1].tick);
        if (d == 0) {
            samples_[count_ - 1].pose = pose;
        } else if (d > 0) {
            if (count_ == CAPACITY) {
                for (std::size_t i = 1; i < CAPACITY; ++i) samples_[i - 1] = samples_[i];
                --count_;
            }
            samples_[count_++] = {tick, pose};
        }
    }

    std::size_t size() const { return count_; }
    // Oldest first.
    const PoseSample<Pose>& operator[](std::size_t i) const { return samples_[i]; }

private:
    std::array<PoseSample<Pose>, CAPACITY> samples_{};
    std::size_t count_ = 0;
};

}  // namespace game::protocol
