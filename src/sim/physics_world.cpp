#include "sim/physics_world.hpp"

#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btBoxBoxDetector.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "base/sole_owner.hpp"

namespace sim {

namespace {

btVector3 bt(Vec3 v) { return {v.x, v.y, v.z}; }
Vec3 ours(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

// A chunk's voxels as Bullet sees them: only the exposed faces of solid voxels inside the
// query box become triangles, so inner faces and stitched seams never make contacts.
class ChunkShape final : public btConcaveShape {
public:
    explicit ChunkShape(std::shared_ptr<const VoxelGrid> grid) : grid_(std::move(grid)) {
        // Bullet reads CUSTOM_CONCAVE_SHAPE_TYPE as its signed-distance shape and finds no
        // contacts for it; this type is concave and met by nothing special.
        m_shapeType = FAST_CONCAVE_MESH_PROXYTYPE;
    }

    const VoxelGrid& grid() const { return *grid_; }
    VoxelGrid& grid_mut() {
        if (!base::sole_owner(grid_)) grid_ = std::make_shared<VoxelGrid>(*grid_);
        return const_cast<VoxelGrid&>(*grid_);
    }

    // The box of the voxels ever solid, not the whole chunk: bodies above a chunk's ground pass
    // the broad phase and a compound's children skip the chunk. Bullet reads it every step.
    void getAabb(const btTransform& t, btVector3& aabb_min, btVector3& aabb_max) const override {
        const btVector3 o = t.getOrigin();
        const auto& lo = grid_->bounds_lo();
        const auto& hi = grid_->bounds_hi();
        if (lo[0] >= hi[0]) {
            aabb_min = aabb_max = o;
            return;
        }
        aabb_min = o + btVector3(lo[0], lo[1], lo[2]);
        aabb_max = o + btVector3(hi[0], hi[1], hi[2]);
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

// Marks the collision objects of chunk colliders.
constexpr int CHUNK_OBJECT_TAG = 0x43484b;

// The outward normal of a voxel face from the id emit_face gave its triangles.
btVector3 voxel_face_normal(int id) {
    const int face = (id % 12) / 2;
    btVector3 n(0, 0, 0);
    n[face / 2] = (face & 1) != 0 ? 1 : -1;
    return n;
}

// Every face of a chunk collider is axis-aligned: a contact with one of its triangles takes the
// face's own normal, so that a body sliding over a flat floor never catches on the edges
// between the faces' triangles.
bool snap_voxel_normal(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int index0,
                       const btCollisionObjectWrapper* w1, int, int index1) {
    const auto chunk_triangle = [](const btCollisionObjectWrapper* w) {
        return w->getCollisionObject()->getUserIndex2() == CHUNK_OBJECT_TAG &&
               w->getCollisionShape()->getShapeType() == TRIANGLE_SHAPE_PROXYTYPE;
    };
    if (chunk_triangle(w1)) {
        cp.m_normalWorldOnB = voxel_face_normal(index1);
    } else if (chunk_triangle(w0)) {
        cp.m_normalWorldOnB = -voxel_face_normal(index0);
    }
    return false;
}

// A box meets a chunk's voxels as boxes: Bullet's box-box test against each solid voxel with an
// exposed face near the box, several times cheaper than the general tests against the faces'
// triangles. Each contact takes the normal of the voxel's exposed face nearest its own (with
// the depth along it), and one whose face is inner (a solid neighbour there) is dropped, so a
// box sliding over a floor never catches on the edges between voxels.
struct VoxelContact {
    int face;          // the voxel face it takes its normal from
    btVector3 normal;  // on the manifold's B
    btVector3 point;   // on B
    btScalar depth;
};

class VoxelContacts final : public btDiscreteCollisionDetectorInterface::Result {
public:
    VoxelContacts(std::vector<VoxelContact>& out, bool box_first, std::uint8_t state, const btVector3& voxel_min)
        : out_(out), box_first_(box_first), state_(state), min_(voxel_min) {}
    void setShapeIdentifiersA(int, int) override {}
    void setShapeIdentifiersB(int, int) override {}
    // The normal points out of the voxel (B) toward the box, the point lies on the voxel.
    void addContactPoint(const btVector3& normal, const btVector3& on_voxel, btScalar depth) override {
        const btVector3 on_box = on_voxel + normal * depth;
        int best = -1;
        btScalar best_dot = 0.25f;
        for (int face = 0; face < 6; ++face) {
            if ((state_ >> face) & 1u) continue;
            const btScalar d = (face & 1) != 0 ? normal[face / 2] : -normal[face / 2];
            if (d > best_dot) {
                best = face;
                best_dot = d;
            }
        }
        if (best < 0) return;
        const int axis = best / 2;
        const btScalar sign = (best & 1) != 0 ? 1.0f : -1.0f;
        btVector3 n(0, 0, 0);
        n[axis] = sign;
        const btScalar d = (on_box[axis] - (min_[axis] + static_cast<btScalar>(best & 1))) * sign;
        if (box_first_) {
            out_.push_back({best, n, on_box - n * d, d});
        } else {
            out_.push_back({best, -n, on_box, d});
        }
    }

    // The box's corners within `reach` of the face's plane, or below it inside the voxel.
    void corners_on_face(const btVector3 (&corners)[8], int face, btScalar reach) {
        const int axis = face / 2;
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        const btScalar sign = (face & 1) != 0 ? 1.0f : -1.0f;
        const btScalar plane = min_[axis] + static_cast<btScalar>(face & 1);
        btVector3 n(0, 0, 0);
        n[axis] = sign;
        for (const btVector3& c : corners) {
            const btScalar d = (c[axis] - plane) * sign;
            if (d >= reach || d <= -1.0f) continue;
            if (c[u] < min_[u] || c[u] >= min_[u] + 1.0f || c[v] < min_[v] || c[v] >= min_[v] + 1.0f) continue;
            if (box_first_) {
                out_.push_back({face, n, c - n * d, d});
            } else {
                out_.push_back({face, -n, c, d});
            }
        }
    }

private:
    std::vector<VoxelContact>& out_;
    bool box_first_;
    std::uint8_t state_;
    btVector3 min_;
};

// Whether the voxel's one exposed face lies inside a flat patch: the eight voxels around it in
// the face's plane are solid with that face exposed too. Only there is a corner below the
// plane surely on the face; near an edge it may have come from the side, which the full test
// tells apart.
bool flat_around(const VoxelGrid& grid, int x, int y, int z, int face) {
    const int axis = face / 2;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (int du = -1; du <= 1; ++du)
        for (int dv = -1; dv <= 1; ++dv) {
            if (du == 0 && dv == 0) continue;
            int at[3] = {x, y, z};
            at[u] += du;
            at[v] += dv;
            const std::uint8_t n = grid.state(at[0], at[1], at[2]);
            if ((n & SOLID_BIT) == 0 || ((n >> face) & 1u) != 0) return false;
        }
    return true;
}

class BoxVoxelAlgorithm final : public btActivatingCollisionAlgorithm {
public:
    BoxVoxelAlgorithm(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a,
                      const btCollisionObjectWrapper* b)
        : btActivatingCollisionAlgorithm(ci, a, b),
          manifold_(ci.m_manifold),
          object0_(a->getCollisionObject()),
          object1_(b->getCollisionObject()) {
        if (manifold_ == nullptr) {
            manifold_ = m_dispatcher->getNewManifold(object0_, object1_);
            own_ = true;
        }
        by_face_.fill(nullptr);
        by_face_[TOP_FACE] = manifold_;
    }
    ~BoxVoxelAlgorithm() override {
        if (!own_) return;
        for (btPersistentManifold* m : by_face_)
            if (m != nullptr) m_dispatcher->releaseManifold(m);
    }

    void processCollision(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1, const btDispatcherInfo&,
                          btManifoldResult* out) override;
    btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                   btManifoldResult*) override {
        return 1;
    }
    void getAllContactManifolds(btManifoldArray& manifolds) override {
        if (!own_) return;
        for (btPersistentManifold* m : by_face_)
            if (m != nullptr) manifolds.push_back(m);
    }

    struct CreateFunc final : btCollisionAlgorithmCreateFunc {
        btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                       const btCollisionObjectWrapper* a,
                                                       const btCollisionObjectWrapper* b) override {
            void* memory = ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(BoxVoxelAlgorithm));
            return new (memory) BoxVoxelAlgorithm(ci, a, b);
        }
    };

private:
    static constexpr int TOP_FACE = 3;  // +y: floors, the most common
    // An owned algorithm keeps a manifold per voxel face direction, made when first needed. A
    // manifold holds four points: a box wider than a voxel in a flush pit meets the floor and
    // the walls at the same corners, and in one manifold the walls' contacts would push out
    // the floor's and let it fall through. Split by face, each side keeps its own points, as
    // each child of a compound of unit boxes would.
    btPersistentManifold* manifold_for(int face) {
        if (!own_) return manifold_;
        btPersistentManifold*& m = by_face_[static_cast<std::size_t>(face)];
        if (m == nullptr) m = m_dispatcher->getNewManifold(object0_, object1_);
        return m;
    }

    btPersistentManifold* manifold_ = nullptr;
    const btCollisionObject* object0_;
    const btCollisionObject* object1_;
    std::array<btPersistentManifold*, 6> by_face_{};
    bool own_ = false;
};

void BoxVoxelAlgorithm::processCollision(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1,
                                         const btDispatcherInfo&, btManifoldResult* out) {
    if (manifold_ == nullptr) return;
    const bool box_first = w0->getCollisionShape()->getShapeType() == BOX_SHAPE_PROXYTYPE;
    const btCollisionObjectWrapper* box_w = box_first ? w0 : w1;
    const btCollisionObjectWrapper* chunk_w = box_first ? w1 : w0;
    const auto* box = static_cast<const btBoxShape*>(box_w->getCollisionShape());
    const VoxelGrid& grid = static_cast<const ChunkShape*>(chunk_w->getCollisionShape())->grid();
    // The voxel at its true size: grown, it would reach past a flush wall and lift a body
    // sliding down beside it onto the wall's top edge.
    const btScalar reach_by = manifold_->getContactBreakingThreshold();
    static const btBoxShape voxel(btVector3(0.5f, 0.5f, 0.5f));
    out->setPersistentManifold(manifold_);
    const btTransform& box_t = box_w->getWorldTransform();
    const btVector3 origin = chunk_w->getWorldTransform().getOrigin();
    // A voxel with one exposed face amid a flat patch meets the box only through that face's
    // plane, where the box's corners are its contacts (as for a box on a plane); the rest take
    // the full test. The corners give the box's bounds too.
    btVector3 corners[8];
    const btVector3 h = box->getHalfExtentsWithMargin();
    for (int i = 0; i < 8; ++i)
        corners[i] = box_t * btVector3((i & 1) != 0 ? h.x() : -h.x(), (i & 2) != 0 ? h.y() : -h.y(),
                                       (i & 4) != 0 ? h.z() : -h.z());
    btVector3 lo = corners[0], hi = corners[0];
    for (const btVector3& c : corners) {
        lo.setMin(c);
        hi.setMax(c);
    }
    const btVector3 reach(reach_by, reach_by, reach_by);
    lo = lo - origin - reach;
    hi = hi - origin + reach;
    // A body gone non-finite meets nothing here (its owner quarantines it after the step).
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(lo[k]) || !std::isfinite(hi[k])) return;
    int from[3], to[3];
    for (int k = 0; k < 3; ++k) {
        from[k] = static_cast<int>(std::clamp(std::floor(lo[k]), btScalar(0), btScalar(VoxelGrid::SIZE)));
        to[k] = static_cast<int>(std::clamp(std::floor(hi[k]), btScalar(-1), btScalar(VoxelGrid::SIZE - 1)));
    }
    btDiscreteCollisionDetectorInterface::ClosestPointInput input;
    input.m_transformA = box_t;
    input.m_transformB.setIdentity();
    btBoxBoxDetector detector(box, &voxel);
    // Physics steps on one thread; the buffer only saves an allocation per pair.
    thread_local std::vector<VoxelContact> found;
    found.clear();
    for (int y = from[1]; y <= to[1]; ++y)
        for (int z = from[2]; z <= to[2]; ++z)
            for (int x = from[0]; x <= to[0]; ++x) {
                const std::uint8_t st = grid.state(x, y, z);
                if ((st & SOLID_BIT) == 0 || (st & NEIGHBOUR_BITS) == NEIGHBOUR_BITS) continue;
                const btVector3 voxel_min = origin + btVector3(static_cast<btScalar>(x), static_cast<btScalar>(y),
                                                               static_cast<btScalar>(z));
                VoxelContacts contacts(found, box_first, st, voxel_min);
                const unsigned exposed = ~static_cast<unsigned>(st) & NEIGHBOUR_BITS;
                if (std::has_single_bit(exposed) && flat_around(grid, x, y, z, std::countr_zero(exposed))) {
                    contacts.corners_on_face(corners, std::countr_zero(exposed), reach_by);
                    continue;
                }
                input.m_transformB.setOrigin(voxel_min + btVector3(0.5f, 0.5f, 0.5f));
                detector.getClosestPoints(input, contacts, nullptr);
            }
    for (const VoxelContact& c : found) {
        out->setPersistentManifold(manifold_for(c.face));
        out->addContactPoint(c.normal, c.point, c.depth);
    }
    if (own_)
        for (btPersistentManifold* m : by_face_)
            if (m != nullptr) {
                out->setPersistentManifold(m);
                out->refreshContactPoints();
            }
}

// A kinematic body's next position, which Bullet reads at the start of every step.
class TargetMotion final : public btMotionState {
public:
    explicit TargetMotion(const btTransform& t) : target(t) {}
    void getWorldTransform(btTransform& out) const override { out = target; }
    void setWorldTransform(const btTransform&) override {}
    btTransform target;
};

struct BodyEntry {
    std::unique_ptr<btCollisionShape> shape;
    std::vector<std::unique_ptr<btCollisionShape>> children;
    std::unique_ptr<TargetMotion> motion;
    std::unique_ptr<btRigidBody> body;
    UserValue user;
    BodyKind kind = BodyKind::Dynamic;
    // The body's own frame in its principal frame (identity but for pieces).
    btTransform frame = btTransform::getIdentity();
    btScalar mass = 0;
    btVector3 inertia{0, 0, 0};
    // Pieces and balls report impacts, above 8 g over a step: 8 x 9.81 x mass N.
    bool impact_events = false;
    btVector3 load_force{0, 0, 0};
    btVector3 load_torque{0, 0, 0};
};

bool finite(const btVector3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

Quat ours(const btQuaternion& q) { return {q.x(), q.y(), q.z(), q.w()}; }

// Collects whether a probe shape truly overlaps an accepted body.
struct ProbeHits final : btCollisionWorld::ContactResultCallback {
    ProbeHits(const SlotTable<BodyEntry>& bodies, std::optional<BodyHandle> exclude, bool (*accept)(UserValue))
        : bodies_(bodies), exclude_(exclude), accept_(accept) {}

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return accepted(object);
    }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
        if (cp.getDistance() < 0) hit = true;
        return 0;
    }
    bool hit = false;

private:
    bool accepted(const btCollisionObject* object) const {
        const btRigidBody* body = btRigidBody::upcast(object);
        if (body == nullptr) return false;
        const auto slot = static_cast<std::uint32_t>(body->getUserIndex());
        const auto& slots = bodies_.slots();
        if (slot >= slots.size() || !slots[slot].value || slots[slot].value->body.get() != body) return false;
        if (exclude_ && exclude_->slot == slot && exclude_->generation == slots[slot].generation) return false;
        return accept_ == nullptr || accept_(slots[slot].value->user);
    }
    const SlotTable<BodyEntry>& bodies_;
    std::optional<BodyHandle> exclude_;
    bool (*accept_)(UserValue);
};

struct JointEntry {
    std::unique_ptr<btPoint2PointConstraint> constraint;
    BodyHandle body;
};

struct ColliderEntry {
    std::unique_ptr<ChunkShape> shape;
    std::unique_ptr<btCollisionObject> object;
};

// Where each moving body goes in the step being integrated, for the sweeps to measure a hit
// against: by its velocity, or to where its own sweep stopped it.
struct StepMotions {
    std::vector<std::pair<const btCollisionObject*, btVector3>> stopped;
    btScalar dt = 0;
    btVector3 of(const btCollisionObject* object) const {
        for (const auto& [o, d] : stopped)
            if (o == object) return d;
        const btRigidBody* body = btRigidBody::upcast(object);
        if (body == nullptr || body->isStaticObject() || !body->isActive()) return {0, 0, 0};
        return body->getLinearVelocity() * dt;
    }
};

// What a fast body's swept sphere may stop at: anything with a contact response but the body
// itself, met while the sphere moves into it. The way in is measured against what it meets
// moving too: a piece lying on another that falls with it never moves into it, and stopped
// there it would hang back and meet it again at full speed once the lower one lands.
struct SweepStop final : btCollisionWorld::ClosestConvexResultCallback {
    SweepStop(const btRigidBody* body, const btVector3& from, const btVector3& to, btDispatcher* dispatcher,
              btScalar allowed_penetration, const StepMotions& motions)
        : ClosestConvexResultCallback(from, to), body_(body), dispatcher_(dispatcher),
          allowed_penetration_(allowed_penetration), motions_(motions) {
        m_collisionFilterGroup = body->getBroadphaseHandle()->m_collisionFilterGroup;
        m_collisionFilterMask = body->getBroadphaseHandle()->m_collisionFilterMask;
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const auto* other = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return other != body_ && ClosestConvexResultCallback::needsCollision(proxy) &&
               dispatcher_->needsResponse(body_, other);
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& hit, bool normal_in_world) override {
        if (hit.m_hitCollisionObject == body_ || !hit.m_hitCollisionObject->hasContactResponse()) return 1;
        const btVector3 normal = normal_in_world ? hit.m_hitNormalLocal
                                                 : hit.m_hitCollisionObject->getWorldTransform().getBasis() * hit.m_hitNormalLocal;
        const btVector3 way_in = m_convexToWorld - m_convexFromWorld - motions_.of(hit.m_hitCollisionObject);
        if (normal.dot(way_in) >= -allowed_penetration_) return 1;
        return ClosestConvexResultCallback::addSingleResult(hit, normal_in_world);
    }

private:
    const btRigidBody* body_;
    btDispatcher* dispatcher_;
    btScalar allowed_penetration_;
    const StepMotions& motions_;
};

// Bullet stops a body that moves further in a step than its continuous threshold where its swept
// sphere first meets something, but only when its shape is convex, and with one sphere at its
// centre: a compound piece falling faster than its thinnest box per step passed through floors,
// and a tall piece, one box or many, met the floor with its middle, its foot most of a block
// into it or through it. This world gives pieces the same stop with a sphere in each end of
// each box, each swept along the way the piece's turn takes it: a tilted or turning beam moved
// its ends further than its centre and, swept straight with the centre, passed through floors.
// A piece riding on another is swept again against where that one stops: a stack falling
// together lands together.
class DynamicsWorld final : public btDiscreteDynamicsWorld {
public:
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

    void integrateTransforms(btScalar dt) override {
        hold_from_the_ground(dt);
        stops_.clear();
        swept_.clear();
        motions_.stopped.clear();
        motions_.dt = dt;
        for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
            btRigidBody* body = m_nonStaticRigidBodies[i];
            if (!piece(body)) continue;
            const btCollisionShape* shape = body->getCollisionShape();
            btTransform next;
            body->predictIntegratedTransform(dt, next);
            const btTransform& now = body->getWorldTransform();
            // A turning piece's ends move further than its centre: the bound on how far any
            // point of it moves in the step is what the threshold is held to.
            btVector3 centre;
            btScalar radius = 0;
            shape->getBoundingSphere(centre, radius);
            const btScalar reach = (next.getOrigin() - now.getOrigin()).length() +
                                   body->getAngularVelocity().length() * dt * (radius + centre.length());
            if (reach * reach <= body->getCcdSquareMotionThreshold()) continue;
            swept_.push_back({body, now, next, 1, btSqrt(body->getCcdSquareMotionThreshold())});
        }
        // Each pass sweeps again the pieces not yet stopped whose way crosses that of a piece the
        // last pass stopped, with that one placed where it stops; a pass that stops none ends it.
        std::vector<std::pair<btVector3, btVector3>> ways;
        for (int pass = 0; pass < 4; ++pass) {
            const std::size_t first_new = stops_.size();
            for (Swept& piece : swept_) {
                if (piece.fraction < 1 || (pass > 0 && !crosses(piece, ways))) continue;
                piece.fraction = sweep_piece(piece);
                if (piece.fraction >= 1) continue;
                btTransform at;
                piece.body->predictIntegratedTransform(dt * piece.fraction, at);
                stops_.emplace_back(piece.body, at);
            }
            if (stops_.size() == first_new) break;
            ways.clear();
            for (std::size_t k = first_new; k < stops_.size(); ++k) {
                auto& [body, at] = stops_[k];
                btVector3 lo, hi, at_lo, at_hi;
                body->getAabb(lo, hi);
                body->getCollisionShape()->getAabb(at, at_lo, at_hi);
                lo.setMin(at_lo);
                hi.setMax(at_hi);
                ways.emplace_back(lo, hi);
                motions_.stopped.emplace_back(body, at.getOrigin() - body->getWorldTransform().getOrigin());
                body->setWorldTransform(at);
                updateSingleAabb(body);
            }
        }
        // Back where they were for Bullet's own step, whose own stop the pieces' replaces.
        for (const Swept& piece : swept_) {
            if (piece.fraction < 1) {
                piece.body->setWorldTransform(piece.now);
                updateSingleAabb(piece.body);
            }
            piece.body->setCcdMotionThreshold(0);
        }
        btDiscreteDynamicsWorld::integrateTransforms(dt);
        for (const Swept& piece : swept_) piece.body->setCcdMotionThreshold(piece.threshold);
        for (const auto& [body, at] : stops_) body->proceedToTransform(at);
    }

private:
    // The pieces the step sweeps and holds up: moving bodies of boxes with a continuous threshold.
    static bool piece(const btRigidBody* body) {
        const btCollisionShape* shape = body->getCollisionShape();
        return !body->isStaticOrKinematicObject() && body->isActive() && body->getCcdSquareMotionThreshold() > 0 &&
               (shape->isCompound() || shape->getShapeType() == BOX_SHAPE_PROXYTYPE);
    }

    // A contact of a piece with what holds it up: terrain (no body under it) or a piece one
    // level nearer the terrain. `r` and `r_under` run from the centres of mass to the points,
    // `n` is the normal out of what is under; `least` is the least speed along `n` the piece
    // may have there.
    struct Hold {
        btRigidBody* body;
        btRigidBody* under;
        btVector3 r, r_under, n;
        btScalar least;
        btManifoldPoint* point;
    };

    static int slot_of(const btCollisionObject* o) { return o->getUserIndex(); }

    // The solver spreads a landing stack's stop over all its contacts and, in its few passes,
    // leaves the pieces still moving into one another and the one at the bottom into the floor,
    // under the weight of those above: a column of eight cubes sank 0.8 of a block into a
    // floor one block thick at 120 m/s and through it at 160. After it, the pieces are held up from the ground
    // up: first each piece touching terrain, then each piece on one of those, and so on, each
    // against what is under it as it now moves, which nothing above pushes back. A piece may
    // close a gap and come a little into what it touches, no further; what it keeps of its
    // way into it is taken off, the push counted in the contact's impulse.
    void hold_from_the_ground(btScalar dt) {
        // Every piece is a moving body, whose slot its user index holds.
        int slots = 0;
        for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) slots = std::max(slots, slot_of(m_nonStaticRigidBodies[i]) + 1);
        levels_.assign(static_cast<std::size_t>(slots), -1);
        const auto level_of = [&](const btCollisionObject* o) -> int& { return levels_[static_cast<std::size_t>(slot_of(o))]; };
        const auto least_of = [dt](const btManifoldPoint& point) {
            return btMin(btScalar(0), -(point.getDistance() + HOLD_SLOP) / dt);
        };
        // The speed along the normal out of `under` (terrain when null) at the point, the same
        // whichever of the two is taken as the upper one.
        const auto closing = [](const btRigidBody* upper, const btRigidBody* under, const btVector3& r,
                                const btVector3& r_under, const btVector3& n) {
            btVector3 v = upper->getLinearVelocity() + upper->getAngularVelocity().cross(r);
            if (under != nullptr) v -= under->getLinearVelocity() + under->getAngularVelocity().cross(r_under);
            return v.dot(n);
        };
        btDispatcher* dispatcher = getDispatcher();
        edges_.clear();
        bool failed = false;
        for (int m = 0; m < dispatcher->getNumManifolds(); ++m) {
            btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
            if (manifold->getNumContacts() == 0) continue;
            const btCollisionObject* a = manifold->getBody0();
            const btCollisionObject* b = manifold->getBody1();
            const bool terrain_a = a->isStaticObject() && a->hasContactResponse();
            const bool terrain_b = b->isStaticObject() && b->hasContactResponse();
            const btRigidBody* ra = btRigidBody::upcast(a);
            const btRigidBody* rb = btRigidBody::upcast(b);
            const bool piece_a = ra != nullptr && piece(ra);
            const bool piece_b = rb != nullptr && piece(rb);
            if ((piece_a && terrain_b) || (piece_b && terrain_a)) {
                level_of(piece_a ? a : b) = 0;
            } else if (!(piece_a && piece_b && a->hasContactResponse() && b->hasContactResponse())) {
                continue;
            }
            edges_.push_back(manifold);
            // Two pieces taken as A on top of B.
            for (int p = 0; p < manifold->getNumContacts() && !failed; ++p) {
                const btManifoldPoint& point = manifold->getContactPoint(p);
                if (piece_a)
                    failed = closing(ra, piece_b ? rb : nullptr, point.m_positionWorldOnA - ra->getCenterOfMassPosition(),
                                     piece_b ? point.m_positionWorldOnB - rb->getCenterOfMassPosition() : btVector3(0, 0, 0),
                                     point.m_normalWorldOnB) < least_of(point) - HOLD_TOLERANCE;
                else
                    failed = closing(rb, nullptr, point.m_positionWorldOnB - rb->getCenterOfMassPosition(), btVector3(0, 0, 0),
                                     -point.m_normalWorldOnB) < least_of(point) - HOLD_TOLERANCE;
            }
        }
        // Where the solver held every contact, as it does but for hard landings, so does this.
        if (!failed) return;
        // Levels outward from the terrain, one a sweep over the contacts between pieces.
        int top = 0;
        for (int level = 0;; ++level) {
            bool grew = false;
            for (const btPersistentManifold* manifold : edges_) {
                const btCollisionObject* a = manifold->getBody0();
                const btCollisionObject* b = manifold->getBody1();
                if (a->isStaticObject() || b->isStaticObject()) continue;
                int& la = level_of(a);
                int& lb = level_of(b);
                if (la == level && lb < 0) lb = level + 1, grew = true;
                else if (lb == level && la < 0) la = level + 1, grew = true;
            }
            if (!grew) break;
            top = level + 1;
        }
        if (holds_.size() < static_cast<std::size_t>(top) + 1) holds_.resize(static_cast<std::size_t>(top) + 1);
        for (std::vector<Hold>& level : holds_) level.clear();
        for (btPersistentManifold* manifold : edges_) {
            const btCollisionObject* a = manifold->getBody0();
            const btCollisionObject* b = manifold->getBody1();
            btRigidBody* upper = nullptr;
            btRigidBody* under = nullptr;
            bool upper_first = false;
            if (b->isStaticObject()) {
                upper = btRigidBody::upcast(const_cast<btCollisionObject*>(a)), upper_first = true;
            } else if (a->isStaticObject()) {
                upper = btRigidBody::upcast(const_cast<btCollisionObject*>(b));
            } else {
                const int la = level_of(a), lb = level_of(b);
                if (la < 0 || lb < 0 || la == lb) continue;
                upper_first = la > lb;
                upper = btRigidBody::upcast(const_cast<btCollisionObject*>(upper_first ? a : b));
                under = btRigidBody::upcast(const_cast<btCollisionObject*>(upper_first ? b : a));
            }
            std::vector<Hold>& level = holds_[static_cast<std::size_t>(level_of(upper))];
            for (int p = 0; p < manifold->getNumContacts(); ++p) {
                btManifoldPoint& point = manifold->getContactPoint(p);
                const btVector3 n = upper_first ? point.m_normalWorldOnB : -point.m_normalWorldOnB;
                const btVector3& on_upper = upper_first ? point.m_positionWorldOnA : point.m_positionWorldOnB;
                const btVector3& on_under = upper_first ? point.m_positionWorldOnB : point.m_positionWorldOnA;
                level.push_back({upper, under, on_upper - upper->getCenterOfMassPosition(),
                                 under != nullptr ? on_under - under->getCenterOfMassPosition() : btVector3(0, 0, 0), n,
                                 least_of(point), &point});
            }
        }
        for (std::vector<Hold>& level : holds_) {
            for (int pass = 0; pass < 4; ++pass) {
                bool pushed = false;
                for (Hold& h : level) {
                    btRigidBody* body = h.body;
                    const btScalar vn = closing(body, h.under, h.r, h.r_under, h.n);
                    if (vn >= h.least - HOLD_TOLERANCE) continue;
                    const btVector3 rn = h.r.cross(h.n);
                    const btScalar k = body->getInvMass() + (body->getInvInertiaTensorWorld() * rn).dot(rn);
                    if (!(k > 0)) continue;
                    const btScalar j = (h.least - vn) / k;
                    body->applyImpulse(h.n * j, h.r);
                    h.point->m_appliedImpulse += j;
                    pushed = true;
                }
                if (!pushed) break;
            }
        }
    }

    std::vector<std::vector<Hold>> holds_;  // by level
    std::vector<int> levels_;
    std::vector<btPersistentManifold*> edges_;
    // As far into what it meets as the sweep of a cube stops it.
    static constexpr btScalar HOLD_SLOP = 0.05f;
    // What the solver leaves of its own rounding, or of a slow push out of a deep overlap, is
    // its own to finish: 0.5 m/s closes 8 mm a step.
    static constexpr btScalar HOLD_TOLERANCE = 0.5f;

    struct Swept {
        btRigidBody* body;
        btTransform now, next;
        btScalar fraction;
        btScalar threshold;
    };

    // Whether the box the piece fills on its way through the step meets one of the ways.
    static bool crosses(const Swept& piece, const std::vector<std::pair<btVector3, btVector3>>& ways) {
        btVector3 lo, hi, next_lo, next_hi;
        piece.body->getCollisionShape()->getAabb(piece.now, lo, hi);
        piece.body->getCollisionShape()->getAabb(piece.next, next_lo, next_hi);
        lo.setMin(next_lo);
        hi.setMax(next_hi);
        for (const auto& [way_lo, way_hi] : ways)
            if (TestAabbAgainstAabb2(lo, hi, way_lo, way_hi)) return true;
        return false;
    }

    // The fraction of the step at which the piece's spheres first meet something, 1 for none.
    btScalar sweep_piece(const Swept& piece) {
        btRigidBody* body = piece.body;
        const btCollisionShape* shape = body->getCollisionShape();
        SweepStop stop(body, piece.now.getOrigin(), piece.next.getOrigin(), getDispatcher(),
                       getDispatchInfo().m_allowedCcdPenetration, motions_);
        if (shape->isCompound()) {
            const auto* compound = static_cast<const btCompoundShape*>(shape);
            for (int c = 0; c < compound->getNumChildShapes(); ++c)
                if (compound->getChildShape(c)->getShapeType() == BOX_SHAPE_PROXYTYPE)
                    sweep_box(*static_cast<const btBoxShape*>(compound->getChildShape(c)),
                              piece.now * compound->getChildTransform(c), piece.next * compound->getChildTransform(c), stop);
        } else {
            sweep_box(*static_cast<const btBoxShape*>(shape), piece.now, piece.next, stop);
        }
        return stop.hasHit() && stop.m_closestHitFraction > 0.0001f ? stop.m_closestHitFraction : 1;
    }

    // Spheres a little thinner than the box, at both ends of each axis it is longer along than
    // they are and at its middle along the others: a cube sweeps one, a column two, a plank four.
    void sweep_box(const btBoxShape& box, const btTransform& at, const btTransform& to, SweepStop& stop) {
        const btVector3 half = box.getHalfExtentsWithMargin();
        const btScalar r = 0.9f * half[half.minAxis()];
        btSphereShape sphere(r);
        btScalar reach[3];
        for (int a = 0; a < 3; ++a) reach[a] = half[a] - r > 0.2f * r ? half[a] - r : 0;
        for (int k = 0; k < 8; ++k) {
            if (((k & 1) && reach[0] == 0) || ((k & 2) && reach[1] == 0) || ((k & 4) && reach[2] == 0)) continue;
            sweep_sphere(sphere, btVector3((k & 1) ? reach[0] : -reach[0], (k & 2) ? reach[1] : -reach[1],
                                           (k & 4) ? reach[2] : -reach[2]),
                         at, to, stop);
        }
        // A turned box meets a floor with a corner first, and a thick one's corners lie far out
        // of those spheres: a box two blocks on a side landing on a corner came 0.8 of a block
        // into a floor one block thick, and at 100 m/s at times through it. Where a corner lies
        // further out than a unit cube's does, a small sphere in each corner is swept too.
        const btVector3 corner_out(half.x() - reach[0], half.y() - reach[1], half.z() - reach[2]);
        if (corner_out.length() - r <= MAX_CORNER_OUT) return;
        const btScalar corner_r = btMin(r, CORNER_SPHERE);
        btSphereShape corner_sphere(corner_r);
        const btVector3 in = half - btVector3(1, 1, 1) * (corner_r + FACE_CLEARANCE);
        for (int k = 0; k < 8; ++k)
            sweep_sphere(corner_sphere,
                         btVector3((k & 1) ? in.x() : -in.x(), (k & 2) ? in.y() : -in.y(), (k & 4) ? in.z() : -in.z()), at,
                         to, stop);
    }

    // One sphere at `local` in the box, along its own way, the piece's turn in it.
    void sweep_sphere(const btSphereShape& sphere, const btVector3& local, const btTransform& at, const btTransform& to,
                      SweepStop& stop) {
        stop.m_convexFromWorld = at * local;
        stop.m_convexToWorld = to * local;
        convexSweepTest(&sphere, btTransform(at.getBasis(), stop.m_convexFromWorld),
                        btTransform(at.getBasis(), stop.m_convexToWorld), stop);
    }

    // How far a box's corner may lie out of its spheres before its corners are swept as well:
    // a unit cube's lie 0.42 out of its one sphere, short of half a block.
    static constexpr btScalar MAX_CORNER_OUT = 0.45f;
    // The corners' spheres, which leave a corner 0.27 out of them. They stand as far in from the
    // faces as a unit cube's sphere does, clear of a floor the piece lies on: touching it, they
    // met the seams of its blocks as the piece slid, and held it back every other step.
    static constexpr btScalar CORNER_SPHERE = 0.25f;
    static constexpr btScalar FACE_CLEARANCE = 0.05f;

    std::vector<Swept> swept_;
    std::vector<std::pair<btRigidBody*, btTransform>> stops_;
    StepMotions motions_;
};

}  // namespace

struct PhysicsWorld::Engine {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    BoxVoxelAlgorithm::CreateFunc box_voxel;
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    DynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    SlotTable<BodyEntry> bodies;
    SlotTable<ColliderEntry> colliders;
    SlotTable<JointEntry> joints;

    Engine() {
        world.setGravity(bt(GRAVITY));
        gContactAddedCallback = snap_voxel_normal;
        dispatcher.registerCollisionCreateFunc(BOX_SHAPE_PROXYTYPE, FAST_CONCAVE_MESH_PROXYTYPE, &box_voxel);
        dispatcher.registerCollisionCreateFunc(FAST_CONCAVE_MESH_PROXYTYPE, BOX_SHAPE_PROXYTYPE, &box_voxel);
    }
    // Contacts name the body by its slot, so the index is set before the world sees it.
    BodyHandle add_body(BodyEntry&& e) {
        btRigidBody* raw = e.body.get();
        const BodyHandle h = bodies.insert<BodyHandle>(std::move(e));
        raw->setUserIndex(static_cast<int>(h.slot));
        world.addRigidBody(raw);
        return h;
    }
    ~Engine() {
        for (auto& slot : joints.slots())
            if (slot.value) world.removeConstraint(slot.value->constraint.get());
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
    return engine_->add_body(std::move(e));
}

namespace {

btTransform at(Vec3 p) {
    btTransform t;
    t.setIdentity();
    t.setOrigin(bt(p));
    return t;
}

// The one box that boxes of one density fill without gap or overlap, if they do: rubble cut
// from a wall or a slab. As a single box the body meets the voxels and other boxes once, where
// a compound pays for every child pair and a manifold per child.
std::optional<Cuboid> filled_box(const std::vector<Cuboid>& boxes) {
    const auto lo_of = [](const Cuboid& c) { return btVector3(bt(c.centre) - bt(c.half_extents)); };
    const auto hi_of = [](const Cuboid& c) { return btVector3(bt(c.centre) + bt(c.half_extents)); };
    btVector3 lo = lo_of(boxes.front()), hi = hi_of(boxes.front());
    double volume = 0;
    for (const Cuboid& c : boxes) {
        if (c.density != boxes.front().density) return std::nullopt;
        lo.setMin(lo_of(c));
        hi.setMax(hi_of(c));
        volume += 8.0 * static_cast<double>(c.half_extents.x) * c.half_extents.y * c.half_extents.z;
    }
    const btVector3 size = hi - lo;
    const double whole = static_cast<double>(size.x()) * size.y() * size.z();
    if (!(std::abs(volume - whole) <= 1e-4 * whole)) return std::nullopt;
    // Equal volumes leave a gap only where boxes overlap.
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            btVector3 a = lo_of(boxes[i]), b = hi_of(boxes[i]);
            a.setMax(lo_of(boxes[j]));
            b.setMin(hi_of(boxes[j]));
            const btVector3 d = b - a;
            if (d.x() > 1e-4f && d.y() > 1e-4f && d.z() > 1e-4f) return std::nullopt;
        }
    const btVector3 centre = (lo + hi) * 0.5f;
    return Cuboid{ours(centre), ours(size * 0.5f), boxes.front().density};
}

}  // namespace

// The furthest a piece goes in one step unswept: half of the one block a floor is thick.
constexpr float MAX_UNSWEPT_STEP = 0.5f;

std::optional<BodyHandle> PhysicsWorld::add_piece_body(UserValue user, const PieceBody& spec) {
    if (spec.boxes.empty()) return std::nullopt;
    BodyEntry e;
    e.user = user;
    std::vector<btScalar> masses;
    for (const Cuboid& c : spec.boxes) {
        const Vec3 h = c.half_extents;
        masses.push_back(8.0f * h.x * h.y * h.z * c.density);
        e.mass += masses.back();
    }
    btTransform principal = btTransform::getIdentity();
    const std::optional<Cuboid> whole = e.mass > 0 ? filled_box(spec.boxes) : std::nullopt;
    if (whole) {
        // A uniform box sits on its principal axes about its centre.
        e.shape = std::make_unique<btBoxShape>(bt(whole->half_extents));
        principal = at(whole->centre);
        e.shape->calculateLocalInertia(e.mass, e.inertia);
        e.frame = principal.inverse();
    } else {
        btCompoundShape placed(false);
        for (const Cuboid& c : spec.boxes) {
            e.children.push_back(std::make_unique<btBoxShape>(bt(c.half_extents)));
            placed.addChildShape(at(c.centre), e.children.back().get());
        }
        if (e.mass > 0) placed.calculatePrincipalAxisTransform(masses.data(), principal, e.inertia);
        auto compound = std::make_unique<btCompoundShape>(false);
        const btTransform to_principal = principal.inverse();
        for (int i = 0; i < placed.getNumChildShapes(); ++i)
            compound->addChildShape(to_principal * placed.getChildTransform(i), placed.getChildShape(i));
        e.frame = to_principal;
        e.shape = std::move(compound);
    }
    btRigidBody::btRigidBodyConstructionInfo info(e.mass, nullptr, e.shape.get(), e.inertia);
    const Quat& r = spec.rotation;
    info.m_startWorldTransform = btTransform(btQuaternion(r.x, r.y, r.z, r.w), bt(spec.origin)) * principal;
    info.m_friction = spec.friction;
    info.m_restitution = 0;
    e.body = std::make_unique<btRigidBody>(info);
    e.kind = e.mass > 0 ? BodyKind::Dynamic : BodyKind::Fixed;
    float thinnest = std::numeric_limits<float>::max();
    for (const Cuboid& c : whole ? std::vector<Cuboid>{*whole} : spec.boxes)
        thinnest = std::min({thinnest, c.half_extents.x, c.half_extents.y, c.half_extents.z});
    // Swept once it moves further in a step than half its thinnest box, or than half a block,
    // as a cube is: a floor is one block thick, and a piece two or more blocks thick went
    // unswept a block a step into it, and through it.
    e.body->setCcdMotionThreshold(std::min(thinnest, MAX_UNSWEPT_STEP));
    e.body->setCcdSweptSphereRadius(0.9f * thinnest);
    e.impact_events = true;
    return engine_->add_body(std::move(e));
}

BodyHandle PhysicsWorld::add_ball_body(UserValue user, const BallBody& spec) {
    BodyEntry e;
    e.user = user;
    e.shape = std::make_unique<btSphereShape>(spec.radius);
    const float r = spec.radius;
    e.mass = spec.density * 4.0f / 3.0f * 3.14159265f * r * r * r;
    e.shape->calculateLocalInertia(e.mass, e.inertia);
    btRigidBody::btRigidBodyConstructionInfo info(e.mass, nullptr, e.shape.get(), e.inertia);
    info.m_startWorldTransform = at(spec.centre);
    info.m_restitution = 0;
    e.frame = at(spec.frame_offset);
    e.body = std::make_unique<btRigidBody>(info);
    e.body->setLinearVelocity(bt(spec.linear_velocity));
    // Continuous collision: a cannon ball moves almost a metre a step and would pass through a
    // body one block thick between two steps. The sweep's sphere is a little smaller than the
    // ball, so that the ball it stops still touches what it met and the contact is an ordinary one.
    e.body->setCcdMotionThreshold(r);
    e.body->setCcdSweptSphereRadius(0.9f * r);
    e.impact_events = true;
    return engine_->add_body(std::move(e));
}

std::optional<Pose> PhysicsWorld::frame_pose(BodyHandle h) const {
    const BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr) return std::nullopt;
    const btTransform t = e->body->getWorldTransform() * e->frame;
    return Pose{ours(t.getOrigin()), ours(t.getRotation())};
}

std::optional<Vec3> PhysicsWorld::angular_velocity(BodyHandle h) const {
    const BodyEntry* e = engine_->bodies.get(h);
    return e ? std::optional<Vec3>(ours(e->body->getAngularVelocity())) : std::nullopt;
}

std::optional<float> PhysicsWorld::mass(BodyHandle h) const {
    const BodyEntry* e = engine_->bodies.get(h);
    return e ? std::optional<float>(e->mass) : std::nullopt;
}

std::optional<Aabb> PhysicsWorld::aabb(BodyHandle h) const {
    const BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr) return std::nullopt;
    btVector3 lo, hi;
    e->body->getAabb(lo, hi);
    return Aabb{ours(lo), ours(hi)};
}

bool PhysicsWorld::set_velocities(BodyHandle h, Vec3 linear, Vec3 angular) {
    BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr || e->kind != BodyKind::Dynamic) return false;
    e->body->setLinearVelocity(bt(linear));
    e->body->setAngularVelocity(bt(angular));
    e->body->activate(true);
    return true;
}

bool PhysicsWorld::set_fixed(BodyHandle h, bool fixed) {
    BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr || e->kind == BodyKind::Kinematic || e->mass <= 0) return false;
    if ((e->kind == BodyKind::Fixed) == fixed) return true;
    btRigidBody* body = e->body.get();
    // Bullet keeps a body's group by its type at insertion: a type change re-adds it.
    engine_->world.removeRigidBody(body);
    body->setLinearVelocity(btVector3(0, 0, 0));
    body->setAngularVelocity(btVector3(0, 0, 0));
    if (fixed) {
        body->setMassProps(0, btVector3(0, 0, 0));
        body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT);
    } else {
        body->setMassProps(e->mass, e->inertia);
        body->setCollisionFlags(body->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT);
    }
    body->updateInertiaTensor();
    e->kind = fixed ? BodyKind::Fixed : BodyKind::Dynamic;
    engine_->world.addRigidBody(body);
    if (!fixed) body->activate(true);
    return true;
}

bool PhysicsWorld::apply_impulse(BodyHandle h, Vec3 impulse) {
    BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr || e->kind != BodyKind::Dynamic) return false;
    e->body->applyCentralImpulse(bt(impulse));
    e->body->activate(true);
    return true;
}

namespace {

bool probe_meets_body(btCollisionWorld& world, const SlotTable<BodyEntry>& bodies, btCollisionShape& shape, Vec3 centre,
                      const std::optional<BodyHandle>& exclude, bool (*accept)(UserValue)) {
    btCollisionObject probe;
    probe.setCollisionShape(&shape);
    probe.setWorldTransform(at(centre));
    ProbeHits hits(bodies, exclude, accept);
    world.contactTest(&probe, hits);
    return hits.hit;
}

}  // namespace

bool PhysicsWorld::box_meets_body(Vec3 centre, Vec3 half_extents, const std::optional<BodyHandle>& exclude,
                                  bool (*accept)(UserValue)) const {
    btBoxShape shape(bt(half_extents));
    return probe_meets_body(engine_->world, engine_->bodies, shape, centre, exclude, accept);
}

bool PhysicsWorld::sphere_meets_body(Vec3 centre, float radius, const std::optional<BodyHandle>& exclude,
                                     bool (*accept)(UserValue)) const {
    btSphereShape shape(radius);
    return probe_meets_body(engine_->world, engine_->bodies, shape, centre, exclude, accept);
}

bool PhysicsWorld::segment_meets_body(Vec3 a, Vec3 b, bool (*accept)(UserValue)) const {
    const btVector3 from = bt(a), to = bt(b);
    const btVector3 d = to - from;
    const btScalar length = d.length();
    if (!std::isfinite(length)) return false;
    if (length < 1e-6f) return sphere_meets_body(a, 0.01f, std::nullopt, accept);
    // A capsule along y, turned onto the segment and centred on its middle.
    btCapsuleShape shape(0.01f, length);
    btCollisionObject probe;
    probe.setCollisionShape(&shape);
    btTransform t;
    t.setIdentity();
    t.setOrigin((from + to) * 0.5f);
    const btVector3 up(0, 1, 0);
    const btVector3 axis = up.cross(d / length);
    const btScalar dot = up.dot(d / length);
    if (axis.length() > 1e-6f) {
        t.setRotation(btQuaternion(axis.normalized(), std::acos(std::clamp(dot, btScalar(-1), btScalar(1)))));
    } else if (dot < 0) {
        t.setRotation(btQuaternion(btVector3(1, 0, 0), SIMD_PI));
    }
    probe.setWorldTransform(t);
    ProbeHits hits(engine_->bodies, std::nullopt, accept);
    engine_->world.contactTest(&probe, hits);
    return hits.hit;
}

std::vector<BodyHandle> PhysicsWorld::bodies_near(Vec3 centre, float radius) const {
    std::vector<BodyHandle> out;
    const auto& slots = engine_->bodies.slots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].value) continue;
        btVector3 lo, hi;
        slots[i].value->body->getAabb(lo, hi);
        const btVector3 c = bt(centre);
        btScalar d2 = 0;
        for (int a = 0; a < 3; ++a) {
            const btScalar v = std::clamp(c[a], lo[a], hi[a]) - c[a];
            d2 += v * v;
        }
        if (d2 <= radius * radius) out.push_back({static_cast<std::uint32_t>(i), slots[i].generation});
    }
    return out;
}

namespace {

constexpr std::uint64_t CHUNK_KEY_BIT = 1ull << 63;

// min(a, b) where a NaN on one side gives the other.
float min_of(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

using ContactKey = std::pair<std::uint64_t, std::uint64_t>;

// The live body an object is, if it is one of ours.
const BodyEntry* body_of(const SlotTable<BodyEntry>& bodies, const btCollisionObject* object) {
    const auto& slots = bodies.slots();
    const btRigidBody* body = btRigidBody::upcast(object);
    if (body == nullptr) return nullptr;
    const auto slot = static_cast<std::uint32_t>(body->getUserIndex());
    if (slot >= slots.size() || !slots[slot].value || slots[slot].value->body.get() != body) return nullptr;
    return &*slots[slot].value;
}

// A collider's key: bit 63 set for a chunk collider, then its slot and generation.
std::optional<std::uint64_t> key_of(const SlotTable<BodyEntry>& bodies, const SlotTable<ColliderEntry>& colliders,
                                    const btCollisionObject* object) {
    if (const BodyEntry* e = body_of(bodies, object)) {
        const auto slot = static_cast<std::uint32_t>(e->body->getUserIndex());
        return (std::uint64_t{slot} << 32) | bodies.slots()[slot].generation;
    }
    if (object->getUserIndex2() != CHUNK_OBJECT_TAG) return std::nullopt;
    const auto slot = static_cast<std::uint32_t>(object->getUserIndex());
    const auto& cs = colliders.slots();
    if (slot >= cs.size() || !cs[slot].value) return std::nullopt;
    return CHUNK_KEY_BIT | (std::uint64_t{slot} << 32) | cs[slot].generation;
}

// One manifold's contacts between two of our colliders.
struct Touch {
    ContactKey key;
    const btPersistentManifold* manifold = nullptr;
    int strongest = 0;
    float max_impulse = 0;
    float total = 0;
};

// A compound body meets a chunk or another body through one manifold per child shape: the
// touches come sorted by pair so the manifolds of one pair can be summed before the thresholds,
// and a contact counts as one.
std::vector<Touch> touches_of(btDispatcher& dispatcher, const SlotTable<BodyEntry>& bodies,
                              const SlotTable<ColliderEntry>& colliders) {
    std::vector<Touch> touches;
    for (int m = 0; m < dispatcher.getNumManifolds(); ++m) {
        const btPersistentManifold* manifold = dispatcher.getManifoldByIndexInternal(m);
        const int n = manifold->getNumContacts();
        if (n == 0) continue;
        const auto k1 = key_of(bodies, colliders, manifold->getBody0());
        const auto k2 = key_of(bodies, colliders, manifold->getBody1());
        if (!k1 || !k2) continue;
        float total = 0;
        int strongest = 0;
        for (int k = 0; k < n; ++k) {
            const btScalar impulse = manifold->getContactPoint(k).getAppliedImpulse();
            total += impulse;
            if (impulse > manifold->getContactPoint(strongest).getAppliedImpulse()) strongest = k;
        }
        if (!(total > 0)) continue;
        // One key whichever body the manifold names first: a contact that goes on in a manifold
        // made the other way round (a swept ball's first one is) stays one contact.
        const ContactKey key = *k1 < *k2 ? ContactKey{*k1, *k2} : ContactKey{*k2, *k1};
        touches.push_back({key, manifold, strongest, manifold->getContactPoint(strongest).getAppliedImpulse(), total});
    }
    std::stable_sort(touches.begin(), touches.end(), [](const Touch& a, const Touch& b) { return a.key < b.key; });
    return touches;
}

// The block under a contact point, on the chunk's side (`second`: the chunk is the manifold's B).
voxel_core::BlockPos contact_block(const btManifoldPoint& p, const btCollisionObject* chunk, bool second) {
    // The normal on B points from B to A: into the chunk is -normal when the chunk is B.
    const btVector3 into = second ? -p.m_normalWorldOnB : p.m_normalWorldOnB;
    const btVector3 at = (second ? p.getPositionWorldOnB() : p.getPositionWorldOnA()) + 0.001f * into;
    const btVector3 origin = chunk->getWorldTransform().getOrigin();
    const auto* shape = static_cast<const ChunkShape*>(chunk->getCollisionShape());
    const auto voxel = [&](const btVector3& q) {
        const btVector3 l = q - origin;
        return std::array<int, 3>{static_cast<int>(std::floor(l.x())), static_cast<int>(std::floor(l.y())),
                                  static_cast<int>(std::floor(l.z()))};
    };
    auto v = voxel(at);
    if (!shape->grid().solid(v[0], v[1], v[2])) {
        for (int c = 0; c < 8; ++c) {
            const btVector3 q = at + btVector3((c & 1) ? 0.01f : -0.01f, (c & 2) ? 0.01f : -0.01f, (c & 4) ? 0.01f : -0.01f);
            const auto w = voxel(q);
            if (shape->grid().solid(w[0], w[1], w[2])) {
                v = w;
                break;
            }
        }
    }
    return {v[0] + static_cast<std::int32_t>(std::lround(origin.x())),
            v[1] + static_cast<std::int32_t>(std::lround(origin.y())),
            v[2] + static_cast<std::int32_t>(std::lround(origin.z()))};
}

// One pair's contact in this step, past the thresholds.
struct Record {
    ContactKey key;
    bool has_block = false;
    float max_impulse = 0;
    voxel_core::BlockPos block;
    float total = 0, dv1 = 0, dv2 = 0;
};

// The touches of each pair summed; kept where the push beats the weaker side's weight and
// changed a body's speed enough.
std::vector<Record> records_of(const std::vector<Touch>& touches, const SlotTable<BodyEntry>& bodies,
                               const SlotTable<ColliderEntry>& colliders,
                               const std::vector<PreStepVelocity>& pre_step, std::uint64_t step) {
    const auto threshold = [](const BodyEntry* e) {
        if (e == nullptr || !e->impact_events) return std::numeric_limits<float>::max();
        return 8.0f * 9.81f * static_cast<float>(e->mass);
    };
    const auto measured_dv = [&](const BodyEntry* e) {
        if (e == nullptr || !e->impact_events || e->kind != BodyKind::Dynamic) return std::numeric_limits<float>::quiet_NaN();
        const auto slot = static_cast<std::size_t>(e->body->getUserIndex());
        const Vec3 before = slot < pre_step.size() && pre_step[slot].step == step ? pre_step[slot].linvel : Vec3{};
        return (e->body->getLinearVelocity() - bt(before)).length();
    };
    const auto inverse_mass_speed = [](const BodyEntry* e, float impulse) {
        const float inv = static_cast<float>(e->body->getInvMass());
        return inv > 0 ? impulse * inv : std::numeric_limits<float>::infinity();
    };
    constexpr float T = 78.48f * STEP_S;
    std::vector<Record> records;
    for (std::size_t i = 0; i < touches.size();) {
        std::size_t j = i;
        float total = 0;
        const Touch* strongest = &touches[i];
        for (; j < touches.size() && touches[j].key == touches[i].key; ++j) {
            total += touches[j].total;
            if (touches[j].max_impulse > strongest->max_impulse) strongest = &touches[j];
        }
        i = j;
        const btPersistentManifold* manifold = strongest->manifold;
        const btCollisionObject* o1 = manifold->getBody0();
        const btCollisionObject* o2 = manifold->getBody1();
        const BodyEntry* b1 = body_of(bodies, o1);
        const BodyEntry* b2 = body_of(bodies, o2);
        const float force = std::min(threshold(b1), threshold(b2));
        if (!(total > STEP_S * force)) continue;
        Record r{strongest->key, false, strongest->max_impulse, {}, total, 0, 0};
        const btCollisionObject* chunk = b1 != nullptr ? o2 : o1;
        if (chunk->getUserIndex2() == CHUNK_OBJECT_TAG) {
            r.has_block = true;
            r.block = contact_block(manifold->getContactPoint(strongest->strongest), chunk, chunk == o2);
        }
        // Kept only when it changed a body's speed enough.
        bool kept = false;
        // The sides in the key's order.
        const bool swapped = key_of(bodies, colliders, o1) != strongest->key.first;
        for (int side = 0; side < 2; ++side) {
            const BodyEntry* e = (side == 0) != swapped ? b1 : b2;
            const float dv = measured_dv(e);
            if (std::isnan(dv)) continue;
            (side == 0 ? r.dv1 : r.dv2) = dv;
            if (min_of(inverse_mass_speed(e, total), dv) > T) kept = true;
        }
        if (kept) records.push_back(r);
    }
    return records;
}

}  // namespace

void PhysicsWorld::scan_contacts() {
    impacts_.clear();
    non_finite_.clear();
    const auto& slots = engine_->bodies.slots();
    const std::vector<Record> records =
        records_of(touches_of(*engine_->world.getDispatcher(), engine_->bodies, engine_->colliders), engine_->bodies,
                   engine_->colliders, pre_step_velocities_, step_count_);
    for (const Record& r : records) {
        PairState& st = pairs_[r.key];
        if (!st.reported) {
            st.sum_impulse += r.total;
            st.sum_dv1 += r.dv1;
            st.sum_dv2 += r.dv2;
            if (!st.has_block || (r.has_block && r.max_impulse > st.max_impulse)) {
                st.has_block = r.has_block;
                st.max_impulse = r.max_impulse;
                st.block = r.block;
            }
            ++st.count;
        }
        st.seen = true;
    }
    const auto entry_of = [&](std::uint64_t key) -> const BodyEntry* {
        if ((key & CHUNK_KEY_BIT) != 0) return nullptr;
        const auto slot = static_cast<std::uint32_t>(key >> 32);
        if (slot >= slots.size() || !slots[slot].value || slots[slot].generation != static_cast<std::uint32_t>(key))
            return nullptr;
        return &*slots[slot].value;
    };
    for (auto it = pairs_.begin(); it != pairs_.end();) {
        PairState& st = it->second;
        const bool seen = st.seen;
        st.seen = false;
        if (!st.reported && (!seen || st.count > 3)) {
            st.reported = true;
            const BodyEntry* sides[2] = {entry_of(it->first.first), entry_of(it->first.second)};
            for (int k = 0; k < 2; ++k) {
                const BodyEntry* e = sides[k];
                const BodyEntry* other = sides[1 - k];
                if (e == nullptr || !e->impact_events || e->kind != BodyKind::Dynamic) continue;
                if (other == nullptr && !st.has_block) continue;
                const float inv = static_cast<float>(e->body->getInvMass());
                BodyImpact out;
                out.mass = inv > 0 ? 1.0f / inv : 0.0f;
                out.speed = min_of(inv > 0 ? st.sum_impulse * inv : std::numeric_limits<float>::infinity(),
                                   k == 0 ? st.sum_dv1 : st.sum_dv2);
                out.body = e->user;
                if (other != nullptr) {
                    out.hit_body = true;
                    out.other = other->user;
                } else {
                    out.block = st.block;
                }
                impacts_.push_back(out);
            }
        }
        it = seen ? std::next(it) : pairs_.erase(it);
    }
    std::sort(impacts_.begin(), impacts_.end(), [](const BodyImpact& x, const BodyImpact& y) {
        return std::tuple{x.body.hi, x.body.lo, x.other.hi, x.other.lo, x.block.x, x.block.y, x.block.z} <
               std::tuple{y.body.hi, y.body.lo, y.other.hi, y.other.lo, y.block.x, y.block.y, y.block.z};
    });
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].value) continue;
        const btRigidBody& body = *slots[i].value->body;
        const btTransform& t = body.getWorldTransform();
        const btQuaternion q = t.getRotation();
        if (!finite(t.getOrigin()) || !finite(body.getLinearVelocity()) || !finite(body.getAngularVelocity()) ||
            !std::isfinite(q.w()) || !finite(btVector3(q.x(), q.y(), q.z())))
            non_finite_.push_back({static_cast<std::uint32_t>(i), slots[i].generation});
    }
}

bool PhysicsWorld::remove_body(BodyHandle h) {
    BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr) return false;
    const auto& joints = engine_->joints.slots();
    for (std::size_t i = 0; i < joints.size(); ++i)
        if (joints[i].value && joints[i].value->body == h)
            (void)remove_joint(JointHandle{static_cast<std::uint32_t>(i), joints[i].generation});
    engine_->world.removeRigidBody(e->body.get());
    (void)engine_->bodies.take(h);
    return true;
}

bool PhysicsWorld::contains(BodyHandle h) const { return engine_->bodies.get(h) != nullptr; }

std::optional<JointHandle> PhysicsWorld::attach_rope(BodyHandle h, Vec3 anchor) {
    BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr) return std::nullopt;
    const btVector3 local = e->body->getWorldTransform().inverse() * bt(anchor);
    JointEntry j;
    j.constraint = std::make_unique<btPoint2PointConstraint>(*e->body, local);
    // Bullet's default error reduction lets a heavy swinging ball stretch its rope by a tenth of
    // a metre within one swing; the rope pulls back harder.
    j.constraint->setParam(BT_CONSTRAINT_ERP, 0.8f);
    j.body = h;
    btPoint2PointConstraint* raw = j.constraint.get();
    const JointHandle out = engine_->joints.insert<JointHandle>(std::move(j));
    engine_->world.addConstraint(raw, true);
    e->body->activate(true);
    return out;
}

bool PhysicsWorld::remove_joint(JointHandle h) {
    JointEntry* j = engine_->joints.get(h);
    if (j == nullptr) return false;
    engine_->world.removeConstraint(j->constraint.get());
    if (BodyEntry* e = engine_->bodies.get(j->body)) e->body->activate(true);
    (void)engine_->joints.take(h);
    return true;
}

bool PhysicsWorld::contains(JointHandle h) const { return engine_->joints.get(h) != nullptr; }
std::size_t PhysicsWorld::joint_count() const { return engine_->joints.size(); }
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

std::optional<PhysicsWorld::ExternalLoad> PhysicsWorld::external_load(BodyHandle h) const {
    const BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr) return std::nullopt;
    return ExternalLoad{ours(e->load_force), ours(e->load_torque)};
}

bool PhysicsWorld::reset_external_load(BodyHandle h) {
    BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr) return false;
    e->load_force.setZero();
    e->load_torque.setZero();
    return true;
}

bool PhysicsWorld::add_force_at_point(BodyHandle h, Vec3 force, Vec3 at) {
    BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr || e->kind != BodyKind::Dynamic) return false;
    const btVector3 f = bt(force);
    if (f.isZero()) return true;
    e->load_force += f;
    e->load_torque += (bt(at) - e->body->getCenterOfMassPosition()).cross(f);
    return true;
}

bool PhysicsWorld::wake(BodyHandle h) {
    BodyEntry* e = engine_->bodies.get(h);
    if (e == nullptr) return false;
    e->body->activate(true);
    return true;
}

void PhysicsWorld::release_bodies_on(ColliderHandle collider, Aabb box) {
    const ColliderEntry* c = engine_->colliders.get(collider);
    if (c == nullptr) return;
    struct Release final : btBroadphaseAabbCallback {
        btBroadphaseProxy* chunk = nullptr;
        btOverlappingPairCache* pairs = nullptr;
        btManifoldArray manifolds;
        bool process(const btBroadphaseProxy* proxy) override {
            auto* body = btRigidBody::upcast(static_cast<btCollisionObject*>(proxy->m_clientObject));
            if (body == nullptr || body->isStaticOrKinematicObject()) return true;
            body->activate(true);
            btBroadphasePair* pair = pairs->findPair(body->getBroadphaseHandle(), chunk);
            if (pair == nullptr || pair->m_algorithm == nullptr) return true;
            manifolds.resize(0);
            pair->m_algorithm->getAllContactManifolds(manifolds);
            for (int i = 0; i < manifolds.size(); ++i) manifolds[i]->clearManifold();
            return true;
        }
    } release;
    release.chunk = c->object->getBroadphaseHandle();
    release.pairs = engine_->world.getBroadphase()->getOverlappingPairCache();
    engine_->world.getBroadphase()->aabbTest(bt(box.min), bt(box.max), release);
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
    t.setOrigin(btVector3(static_cast<btScalar>(voxel_core::chunk_origin(chunk.x)),
                          static_cast<btScalar>(voxel_core::chunk_origin(chunk.y)),
                          static_cast<btScalar>(voxel_core::chunk_origin(chunk.z))));
    e.object->setWorldTransform(t);
    e.object->setFriction(0.5f);
    e.object->setRestitution(0.0f);
    e.object->setCollisionFlags(e.object->getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT |
                                btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    e.object->setUserIndex2(CHUNK_OBJECT_TAG);
    btCollisionObject* raw = e.object.get();
    const ColliderHandle h = engine_->colliders.insert<ColliderHandle>(std::move(e));
    raw->setUserIndex(static_cast<int>(h.slot));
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
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const BodyEntry* e = slots[i].value ? &*slots[i].value : nullptr;
        if (e == nullptr || e->kind != BodyKind::Dynamic || !e->body->isActive()) continue;
        if (!e->load_force.isZero()) e->body->applyCentralForce(e->load_force);
        if (!e->load_torque.isZero()) e->body->applyTorque(e->load_torque);
    }
    engine_->world.stepSimulation(STEP_S, 0);
    scan_contacts();
}

}  // namespace sim
