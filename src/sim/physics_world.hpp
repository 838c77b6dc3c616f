#pragma once
// The server's one rigid-body world: Bullet's discrete dynamics world behind our own handle
// tables. Gravity (0, -9.81, 0), one step of 1/64 s per call, Bullet's defaults otherwise.
// Bodies carry 128-bit user values; chunk colliders are fixed voxel shapes without a body.
// Bullet's headers stay inside this library's sources.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/handles.hpp"
#include "sim/voxel_grid.hpp"
#include "voxel_core/chunk.hpp"

namespace sim {

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    friend bool operator==(const Vec3&, const Vec3&) = default;
};

inline constexpr float STEP_S = 0.015625f;
inline constexpr Vec3 GRAVITY{0.0f, -9.81f, 0.0f};

enum class BodyKind : std::uint8_t { Dynamic, Kinematic };

// A body with one box collider; a dynamic body takes its mass from the box and the density.
struct BoxBody {
    BodyKind kind = BodyKind::Dynamic;
    Vec3 position;
    Vec3 half_extents{0.5f, 0.5f, 0.5f};
    float density = 1000.0f;  // kg/m^3, dynamic bodies only
    Vec3 linear_velocity;
};

// Velocity just before a step, kept per body slot and tagged with the step it was taken at.
struct PreStepVelocity {
    std::uint64_t step = 0;
    Vec3 linvel;
};

class PhysicsWorld {
public:
    // `threads` is what the command line asked for; Debian's Bullet steps on the calling thread.
    explicit PhysicsWorld(std::uint32_t threads = 1);
    ~PhysicsWorld();
    PhysicsWorld(PhysicsWorld&&) noexcept;
    PhysicsWorld& operator=(PhysicsWorld&&) noexcept;

    std::uint32_t requested_threads() const { return threads_; }

    // ---- bodies
    BodyHandle add_body(UserValue user, const BoxBody& body);
    // Removes the body and its collider; false for a stale handle.
    bool remove_body(BodyHandle h);
    bool contains(BodyHandle h) const;
    std::size_t body_count() const;
    std::optional<UserValue> user_value(BodyHandle h) const;
    std::optional<BodyKind> kind(BodyHandle h) const;
    std::optional<Vec3> position(BodyHandle h) const;
    std::optional<Vec3> linear_velocity(BodyHandle h) const;
    // A kinematic body's target for the next step; the step moves it there with the matching velocity.
    std::optional<Vec3> next_position(BodyHandle h) const;
    bool set_next_position(BodyHandle h, Vec3 p);
    // Puts the body there at once, with no velocity from the jump (its next position too).
    bool teleport(BodyHandle h, Vec3 p);
    bool wake(BodyHandle h);
    bool is_sleeping(BodyHandle h) const;

    // ---- chunk colliders (no parent body; translation = chunk position x 32)
    ColliderHandle insert_chunk_collider(voxel_core::ChunkPos chunk, std::shared_ptr<const VoxelGrid> grid);
    // Wakes the bodies whose boxes reach into the collider first.
    bool remove_collider(ColliderHandle h);
    bool contains(ColliderHandle h) const;
    std::size_t collider_count() const;
    const VoxelGrid* grid(ColliderHandle h) const;
    // The collider's grid for writing, copied first while anything else shares it.
    VoxelGrid* grid_mut(ColliderHandle h);

    // ---- stepping
    // One step of 1/64 s: the step count rises, awake bodies' velocities are kept, then Bullet steps.
    void step();
    std::uint64_t step_count() const { return step_count_; }
    const std::vector<PreStepVelocity>& pre_step_velocities() const { return pre_step_velocities_; }

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
    std::uint32_t threads_ = 1;
    std::uint64_t step_count_ = 0;
    std::vector<PreStepVelocity> pre_step_velocities_;
};

}  // namespace sim
