/*
 * Runs the object persistence plugin inside a small app and checks which revision of the world
 * objects reaches objects.json, and when. SaveApp changes the objects directly, a test sends an
 * autosave or shutdown message, and the next app update acts on it. An autosave leaves a write in
 * in_flight for later updates to collect, while a shutdown has its result ready after one update.
 * In both cases saved_revision tells how far the file has caught up.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/tests/waits.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/stages.hpp"
#include "server/app.hpp"
#include "server/persistence/final_save.hpp"
#include "server/persistence/object_plugin.hpp"
#include "server/persistence/object_store.hpp"
#include "server/runtime/control.hpp"
#include "server/tests/persistence_test_support.hpp"

namespace server::persistence::object_saves_test {
namespace {

using testing::TempFolder;
using testing::read_text;

struct SaveApp {
    engine::App app;
    explicit SaveApp(const std::filesystem::path& path) {
        app.add_plugin(engine::TaskPoolsPlugin{});
        ObjectPersistence p;
        p.path = path;
        app.insert_resource(std::move(p));
        app.add_plugin(ObjectsPlugin{});
        // The final object save comes after the regions' one, which this app leaves out.
        app.add_systems(engine::Last,
                        engine::system(std::string(persistence::AUTOSAVE_REGIONS), [](engine::World&) {}));
    }
    // Call this with ascending ids: next_id becomes id + 1, so a smaller id later would move it
    // back below one in use. One call raises the object revision by one.
    void change(std::uint64_t id) {
        auto& objects = app.world().resource_mut<WorldObjects>();
        // Id 1 stands at x 2 and id 2 at x 4, so the objects do not overlap.
        const ObjectInstance o{id, 0, {static_cast<std::int32_t>(id) * 2, 64, 0}, 0, 0};
        game::objects::place_object_checked(objects, o);
        auto& state = app.world().resource_mut<ObjectState>();
        state.next_id = id + 1;
        note_object_change(state, o, false);
    }
    ObjectPersistence& persistence() { return app.world().resource_mut<ObjectPersistence>(); }
    // Updates until the background write, if any, was collected.
    void settle() {
        // The time limit turns a write that does not finish into a test failure instead of a hang.
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < give_up && persistence().in_flight.valid()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            app.update();
        }
        ASSERT_FALSE(persistence().in_flight.valid());
    }
};

TEST(ObjectSaves, AutosaveWritesInTheBackgroundOnlyWhenTheRevisionMoved) {
    TempFolder dir;
    const auto path = dir / "objects.json";
    SaveApp s(path);
    s.app.world().send(runtime::AutosaveNow{});
    s.app.update();
    EXPECT_FALSE(s.persistence().in_flight.valid());  // nothing changed
    EXPECT_FALSE(std::filesystem::exists(path));

    s.change(1);
    s.app.world().send(runtime::AutosaveNow{});
    s.app.world().send(runtime::AutosaveNow{});
    s.app.update();
    EXPECT_TRUE(s.persistence().in_flight.valid());
    s.change(2);  // while the write runs: not in this file, written by the next request
    s.settle();
    // The write holds the world as it was at the request: revision 1, one record and next_id 2,
    // although object 2 was placed before the write was collected.
    EXPECT_EQ(s.persistence().saved_revision, 1u);
    EXPECT_EQ(read_text(path), R"({"format":1,"next_id":2,"records":[{"id":1,"kind":0,"anchor":[2,64,0],"rotation":0,"state":0}]})");

    s.app.world().send(runtime::AutosaveNow{});
    s.app.update();
    s.settle();
    EXPECT_EQ(s.persistence().saved_revision, 2u);
    EXPECT_NE(read_text(path).find("\"next_id\":3"), std::string::npos);
}

TEST(ObjectSaves, FinalSaveWritesAtOnceAndAFailureAsksForExitCode1) {
    TempFolder dir;
    SaveApp s(dir / "objects.json");
    s.change(1);
    s.app.world().send(runtime::ShutdownRequested{});
    // There is no settle() here, since the file must be complete once this single update returns.
    s.app.update();
    EXPECT_EQ(s.persistence().saved_revision, 1u);
    EXPECT_NE(read_text(dir / "objects.json").find("\"id\":1"), std::string::npos);
    EXPECT_FALSE(s.app.should_exit());

    // The parent folder does not exist, so the write fails; saved_revision then stays at 0 and the
    // app asks to exit with an error.
    SaveApp broken(dir / "no-such-folder" / "objects.json");
    broken.change(1);
    testing::LogCapture log;
    broken.app.world().send(runtime::ShutdownRequested{});
    broken.app.update();
    EXPECT_EQ(broken.persistence().saved_revision, 0u);
    EXPECT_EQ(broken.app.should_exit(), engine::AppExit::error(1));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_TRUE(log.lines()[0].starts_with("server::objects::store: saving world objects: ")) << log.lines()[0];
}

}  // namespace
}  // namespace server::persistence::object_saves_test
