#include "sim/physics_world.hpp"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace sim {

namespace {

btVector3 bt(Vec3 v) { return {v.x, v.y, v.z}; }
Vec3 ours(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

// A chunk's voxels as Bullet sees them: only the exposed faces of solid voxels inside the
// query box become triangles, so inner faces and stitched seams never make contacts.
class ChunkShape final : public btConcaveShape {
public:
    explicit ChunkShape(std::shared_ptr<const VoxelGrid> grid) : grid_(std::move(grid)) {
        m_shapeType = CUSTOM_CONCAVE_SHAPE_TYPE;
    }

    const VoxelGrid& grid() const { return *grid_; }
    VoxelGrid& grid_mut() {
        if (grid_.use_count() > 1) grid_ = std::make_shared<VoxelGrid>(*grid_);
        return const_cast<VoxelGrid&>(*grid_);
    }

    void getAabb(const btTransform& t, btVector3& aabb_min, btVector3& aabb_max) const override {
        const btVector3 o = t.getOrigin();
        aabb_min = o;
        aabb_max = o + btVector3(32, 32, 32);
    }

    void processAllTriangles(btTriangleCallback* callback, const btVector3& lo, const btVector3& hi) const override {
        const float lo_c[3] = {lo.x(), lo.y(), lo.z()};
        const float hi_c[3] = {hi.x(), hi.y(), hi.z()};
        each_exposed_face(*grid_, lo_c, hi_c, [&](int x, int y, int z, int face) { emit_face(callback, x, y, z, face); });
    }

    void calculateLocalInertia(btScalar, btVector3& inertia) const override { inertia.setValue(0, 0, 0); }
    void setLocalScaling(const btVector3& scaling) override { scaling_ = scaling; }
    const btVector3& getLocalScaling() const override { return scaling_; }
    const char* getName() const override { return "ChunkVoxels"; }

private:
    static void emit_face(btTriangleCallback* callback, int x, int y, int z, int face) {
        const int axis = face / 2;
        const int u = (axis + 1) % 3;
        const int v = (axis + 2) % 3;
        btScalar base[3] = {static_cast<btScalar>(x), static_cast<btScalar>(y), static_cast<btScalar>(z)};
        base[axis] += static_cast<btScalar>(face & 1);
        btVector3 corner[4];
        for (int i = 0; i < 4; ++i) {
            btScalar c[3] = {base[0], base[1], base[2]};
            c[u] += static_cast<btScalar>(i == 1 || i == 2);
            c[v] += static_cast<btScalar>(i >= 2);
            corner[i].setValue(c[0], c[1], c[2]);
        }
        const int id = static_cast<int>(VoxelGrid::index(x, y, z)) * 12 + face * 2;
        btVector3 first[3] = {corner[0], corner[1], corner[2]};
        btVector3 second[3] = {corner[0], corner[2], corner[3]};
        if ((face & 1) == 0) {
            std::swap(first[1], first[2]);
            std::swap(second[1], second[2]);
        }
        callback->processTriangle(first, 0, id);
        callback->processTriangle(second, 0, id + 1);
    }

    std::shared_ptr<const VoxelGrid> grid_;
    btVector3 scaling_{1, 1, 1};
};

// A kinematic body's next position, which Bullet reads at the start of every step.
class TargetMotion final : public btMotionState {
public:
    explicit TargetMotion(const btTransform& t) : target(t) {}
    void getWorldTransform(btTransform& out) const override { out = target; }
    void setWorldTransform(const btTransform&) override {}
    btTransform target;
};

struct BodyEntry {
    std::unique_ptr<btBoxShape> shape;
    std::unique_ptr<TargetMotion> motion;
    std::unique_ptr<btRigidBody> body;
    UserValue user;
    BodyKind kind = BodyKind::Dynamic;
};

struct ColliderEntry {
    std::unique_ptr<ChunkShape> shape;
    std::unique_ptr<btCollisionObject> object;
};

}  // namespace

struct PhysicsWorld::Engine {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    SlotTable<BodyEntry> bodies;
    SlotTable<ColliderEntry> colliders;

    Engine() { world.setGravity(bt(GRAVITY)); }
    ~Engine() {
        for (auto& slot : bodies.slots())
            if (slot.value) world.removeRigidBody(slot.value->body.get());
        for (auto& slot : colliders.slots())
            if (slot.value) world.removeCollisionObject(slot.value->object.get());
    }
};

PhysicsWorld::PhysicsWorld(std::uint32_t threads) : engine_(std::make_unique<Engine>()), threads_(threads) {}
PhysicsWorld::~PhysicsWorld() = default;
PhysicsWorld::PhysicsWorld(PhysicsWorld&&) noexcept = default;
PhysicsWorld& PhysicsWorld::operator=(PhysicsWorld&&) noexcept = default;

BodyHandle PhysicsWorld::add_body(UserValue user, const BoxBody& spec) {
    BodyEntry e;
    e.user = user;
    e.kind = spec.kind;
    e.shape = std::make_unique<btBoxShape>(bt(spec.half_extents));
    btTransform t;
    t.setIdentity();
    t.setOrigin(bt(spec.position));
    btScalar mass = 0;
    btVector3 inertia(0, 0, 0);
    if (spec.kind == BodyKind::Dynamic) {
        const Vec3 h = spec.half_extents;
        mass = 8.0f * h.x * h.y * h.z * spec.density;
        e.shape->calculateLocalInertia(mass, inertia);
    } else {
        e.motion = std::make_unique<TargetMotion>(t);
    }
    btRigidBody::btRigidBodyConstructionInfo info(mass, e.motion.get(), e.shape.get(), inertia);
    info.m_startWorldTransform = t;
    e.body = std::make_unique<btRigidBody>(info);
    if (spec.kind == BodyKind::Kinematic) {
        // A zero mass marks the body static; a kinematic body is moved, so it is not.
        const int flags = e.body->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT;
        e.body->setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT);
    } else {
        e.body->setLinearVelocity(bt(spec.linear_velocity));
    }
    btRigidBody* raw = e.body.get();
    const BodyHandle h = engine_->bodies.insert<BodyHandle>(std::move(e));
    raw->setUserIndex(static_cast<int>(h.slot));
    engine_->world.addRigidBody(raw);
    return h;
}

bool PhysicsWorld::remove_body(BodyHandle h) {
    BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr) return false;
    engine_->world.removeRigidBody(e->body.get());
    (void)engine_->bodies.take(h);
    return true;
}

bool PhysicsWorld::contains(BodyHandle h) const { return engine_->bodies.get(h) != nullptr; }
std::size_t PhysicsWorld::body_count() const { return engine_->bodies.size(); }

std::optional<UserValue> PhysicsWorld::user_value(BodyHandle h) const {
    const BodyEntry* e = engine_->bodies.get(h);
    return e ? std::optional<UserValue>(e->user) : std::nullopt;
}

std::optional<BodyKind> PhysicsWorld::kind(BodyHandle h) const {
    const BodyEntry* e = engine_->bodies.get(h);
    return e ? std::optional<BodyKind>(e->kind) : std::nullopt;
}

std::optional<Vec3> PhysicsWorld::position(BodyHandle h) const {
    const BodyEntry* e = engine_->bodies.get(h);
    return e ? std::optional<Vec3>(ours(e->body->getWorldTransform().getOrigin())) : std::nullopt;
}

std::optional<Vec3> PhysicsWorld::linear_velocity(BodyHandle h) const {
    const BodyEntry* e = engine_->bodies.get(h);
    return e ? std::optional<Vec3>(ours(e->body->getLinearVelocity())) : std::nullopt;
}

std::optional<Vec3> PhysicsWorld::next_position(BodyHandle h) const {
    const BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr) return std::nullopt;
    if (e->motion) return ours(e->motion->target.getOrigin());
    return ours(e->body->getWorldTransform().getOrigin());
}

bool PhysicsWorld::set_next_position(BodyHandle h, Vec3 p) {
    BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr || !e->motion) return false;
    e->motion->target.setOrigin(bt(p));
    return true;
}

bool PhysicsWorld::teleport(BodyHandle h, Vec3 p) {
    BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr) return false;
    btTransform t = e->body->getWorldTransform();
    t.setOrigin(bt(p));
    e->body->setWorldTransform(t);
    e->body->setInterpolationWorldTransform(t);
    if (e->motion) e->motion->target = t;
    // The broad phase learns the new box now, not at the next step.
    engine_->world.updateSingleAabb(e->body.get());
    return true;
}

bool PhysicsWorld::wake(BodyHandle h) {
    BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr) return false;
    e->body->activate(true);
    return true;
}

bool PhysicsWorld::is_sleeping(BodyHandle h) const {
    const BodyEntry* e = engine_->bodies.get(h);
    return e != nullptr && !e->body->isActive();
}

ColliderHandle PhysicsWorld::insert_chunk_collider(voxel_core::ChunkPos chunk, std::shared_ptr<const VoxelGrid> grid) {
    ColliderEntry e;
    e.shape = std::make_unique<ChunkShape>(std::move(grid));
    e.object = std::make_unique<btCollisionObject>();
    e.object->setCollisionShape(e.shape.get());
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(static_cast<btScalar>(chunk.x) * 32, static_cast<btScalar>(chunk.y) * 32,
                          static_cast<btScalar>(chunk.z) * 32));
    e.object->setWorldTransform(t);
    e.object->setFriction(0.5f);
    e.object->setRestitution(0.0f);
    e.object->setCollisionFlags(e.object->getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT);
    btCollisionObject* raw = e.object.get();
    const ColliderHandle h = engine_->colliders.insert<ColliderHandle>(std::move(e));
    engine_->world.addCollisionObject(raw, btBroadphaseProxy::StaticFilter,
                                      btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
    return h;
}

bool PhysicsWorld::remove_collider(ColliderHandle h) {
    ColliderEntry* e = engine_->colliders.get(h);
    if (e == nullptr) return false;
    btVector3 lo, hi;
    e->object->getCollisionShape()->getAabb(e->object->getWorldTransform(), lo, hi);
    for (auto& slot : engine_->bodies.slots()) {
        if (!slot.value) continue;
        btVector3 blo, bhi;
        slot.value->body->getAabb(blo, bhi);
        if (TestAabbAgainstAabb2(lo, hi, blo, bhi)) slot.value->body->activate(true);
    }
    engine_->world.removeCollisionObject(e->object.get());
    (void)engine_->colliders.take(h);
    return true;
}

bool PhysicsWorld::contains(ColliderHandle h) const { return engine_->colliders.get(h) != nullptr; }
std::size_t PhysicsWorld::collider_count() const { return engine_->colliders.size(); }

const VoxelGrid* PhysicsWorld::grid(ColliderHandle h) const {
    const ColliderEntry* e = engine_->colliders.get(h);
    return e ? &e->shape->grid() : nullptr;
}

VoxelGrid* PhysicsWorld::grid_mut(ColliderHandle h) {
    ColliderEntry* e = engine_->colliders.get(h);
    return e ? &e->shape->grid_mut() : nullptr;
}

void PhysicsWorld::step() {
    const std::uint64_t s = ++step_count_;
    const auto& slots = engine_->bodies.slots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].value || !slots[i].value->body->isActive()) continue;
        if (pre_step_velocities_.size() <= i) pre_step_velocities_.resize(i + 1);
        pre_step_velocities_[i] = {s, ours(slots[i].value->body->getLinearVelocity())};
    }
    engine_->world.stepSimulation(STEP_S, 0);
}

}  // namespace sim
