#pragma once
// The server's one rigid-body world: Bullet's discrete dynamics world behind our own handle
// tables. Gravity (0, -9.81, 0), one step of 1/64 s per call, Bullet's defaults otherwise.
// Bodies carry 128-bit user values; chunk colliders are fixed voxel shapes without a body.
// Bullet's headers stay inside this library's sources.
#include <cstdint>
#include <map>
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

// Fixed bodies are held where they are: no velocity, no gravity, yet they still collide.
enum class BodyKind : std::uint8_t { Dynamic, Kinematic, Fixed };

struct Quat {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
    friend bool operator==(const Quat&, const Quat&) = default;
};

// The pose of a body's own frame (for a piece: its minimum block corner).
struct Pose {
    Vec3 position;
    Quat rotation;
};

// One cuboid of a piece body, placed by its centre relative to the piece's frame.
struct Cuboid {
    Vec3 centre;
    Vec3 half_extents;
    float density = 0.0f;  // kg/m^3; 0 gives a massless box
};

// A body of cuboids: its mass properties are the sum of the boxes' (masses add, the centre of
// mass is their weighted mean, inertias add with the parallel-axis shift); the shape is shifted
// so that the body sits on its principal axes.
struct PieceBody {
    Vec3 origin;  // the frame's position
    Quat rotation;  // the frame's starting rotation
    std::vector<Cuboid> boxes;
    float friction = 0.5f;
};

struct BallBody {
    Vec3 centre;
    float radius = 0.25f;
    float density = 7850.0f;
    Vec3 linear_velocity;
    // Where the body's frame sits from the centre (a ball that stands for a one-cell body
    // puts it on the cell's minimum corner).
    Vec3 frame_offset;
};

struct Aabb {
    Vec3 min, max;
};

// One body's hard contact, reported once per contact (when it ends, or at its fourth kept
// step): against a block of a chunk collider, or against another body.
struct BodyImpact {
    bool hit_body = false;
    voxel_core::BlockPos block;  // when !hit_body
    UserValue other;             // when hit_body
    UserValue body;
    float speed = 0.0f;  // m/s: min(summed impulse / mass, summed measured speed change)
    float mass = 0.0f;   // kg, 0 for an infinite mass
};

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
    // The body's centre of mass (a piece sits on its principal axes).
    std::optional<Vec3> position(BodyHandle h) const;
    std::optional<Vec3> linear_velocity(BodyHandle h) const;
    // A kinematic body's target for the next step; the step moves it there with the matching velocity.
    std::optional<Vec3> next_position(BodyHandle h) const;
    bool set_next_position(BodyHandle h, Vec3 p);
    // Puts the body there at once, with no velocity from the jump (its next position too).
    bool teleport(BodyHandle h, Vec3 p);
    bool wake(BodyHandle h);
    // Wakes the moving bodies whose boxes meet the box and drops their contacts with the chunk
    // collider: Bullet never sees a voxel go, so a body resting on one kept its sleep and the
    // contact points that held it where the voxel was.
    void release_bodies_on(ColliderHandle collider, Aabb box);
    bool is_sleeping(BodyHandle h) const;

    // ---- pieces and balls
    // False (and nothing added) for a piece without a box.
    std::optional<BodyHandle> add_piece_body(UserValue user, const PieceBody& body);
    BodyHandle add_ball_body(UserValue user, const BallBody& body);
    std::optional<Pose> frame_pose(BodyHandle h) const;
    std::optional<Vec3> angular_velocity(BodyHandle h) const;
    std::optional<float> mass(BodyHandle h) const;
    std::optional<Aabb> aabb(BodyHandle h) const;
    // Velocities of a dynamic body (waking it); false for others and stale handles.
    bool set_velocities(BodyHandle h, Vec3 linear, Vec3 angular);
    // Fixed and back to dynamic: the body is taken out and added again with its new mass.
    bool set_fixed(BodyHandle h, bool fixed);
    // A central impulse to a dynamic body, waking it.
    bool apply_impulse(BodyHandle h, Vec3 impulse);
    // Persistent external loads: kept from step to step until reset, handed to Bullet before
    // every step (Bullet clears its forces after each). A load on a sleeping body stays until it wakes.
    struct ExternalLoad {
        Vec3 force;
        Vec3 torque;
    };
    std::optional<ExternalLoad> external_load(BodyHandle h) const;
    bool reset_external_load(BodyHandle h);
    // Only a dynamic body and a non-zero force change anything: force += f, torque += (at - centre) x f;
    // the body is not woken.
    bool add_force_at_point(BodyHandle h, Vec3 force, Vec3 at);
    // Whether a box (unrotated) overlaps a body's shape that `accept` takes; chunk colliders
    // never count.
    bool box_meets_body(Vec3 centre, Vec3 half_extents, const std::optional<BodyHandle>& exclude,
                        bool (*accept)(UserValue)) const;
    bool sphere_meets_body(Vec3 centre, float radius, const std::optional<BodyHandle>& exclude,
                           bool (*accept)(UserValue)) const;
    // The bodies whose box meets the sphere, in handle order.
    std::vector<BodyHandle> bodies_near(Vec3 centre, float radius) const;
    // Whether a thin capsule from a to b meets an accepted body.
    bool segment_meets_body(Vec3 a, Vec3 b, bool (*accept)(UserValue)) const;

    // ---- ropes
    // Hangs the body from a fixed world point at the distance it has from it now (a ball joint:
    // it swings freely about the point); none for a stale handle. The rope goes with its body.
    std::optional<JointHandle> attach_rope(BodyHandle body, Vec3 anchor);
    bool remove_joint(JointHandle h);
    bool contains(JointHandle h) const;
    std::size_t joint_count() const;

    // The reports completed in the last step, by body, other body and block; and the bodies
    // whose state became non-finite (they are left in the world for their owner).
    const std::vector<BodyImpact>& impacts() const { return impacts_; }
    const std::vector<BodyHandle>& non_finite() const { return non_finite_; }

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
    std::vector<BodyImpact> impacts_;
    std::vector<BodyHandle> non_finite_;
    // One contact between two colliders, merged step by step until it reports.
    struct PairState {
        bool has_block = false;
        float max_impulse = 0.0f;
        voxel_core::BlockPos block;
        float sum_impulse = 0.0f, sum_dv1 = 0.0f, sum_dv2 = 0.0f;
        bool reported = false, seen = false;
        std::uint8_t count = 0;
    };
    // A collider: bit 63 set for a chunk collider, then its slot and generation.
    using PairKey = std::pair<std::uint64_t, std::uint64_t>;
    std::map<PairKey, PairState> pairs_;

    void scan_contacts();
};

}  // namespace sim
