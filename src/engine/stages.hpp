#pragma once
// The main order of an app's update: stage labels run one after another.
// The start-up stages run once, before the first update's stages; the fixed
// stages run inside RunFixedMainLoop as many times as the fixed clock says.
#include <vector>

#include "engine/label.hpp"

namespace engine {

class World;

// The schedule an app runs for each update; its one system runs the stages below.
inline constexpr ScheduleLabel Main{"Main"};

inline constexpr ScheduleLabel PreStartup{"PreStartup"};
inline constexpr ScheduleLabel Startup{"Startup"};
inline constexpr ScheduleLabel PostStartup{"PostStartup"};

inline constexpr ScheduleLabel First{"First"};
inline constexpr ScheduleLabel PreUpdate{"PreUpdate"};
inline constexpr ScheduleLabel StateTransition{"StateTransition"};
inline constexpr ScheduleLabel RunFixedMainLoop{"RunFixedMainLoop"};
inline constexpr ScheduleLabel Update{"Update"};
inline constexpr ScheduleLabel PostUpdate{"PostUpdate"};
inline constexpr ScheduleLabel Last{"Last"};

// One fixed step: runs the fixed stages in order.
inline constexpr ScheduleLabel FixedMain{"FixedMain"};
inline constexpr ScheduleLabel FixedFirst{"FixedFirst"};
inline constexpr ScheduleLabel FixedPreUpdate{"FixedPreUpdate"};
inline constexpr ScheduleLabel FixedUpdate{"FixedUpdate"};
inline constexpr ScheduleLabel FixedPostUpdate{"FixedPostUpdate"};
inline constexpr ScheduleLabel FixedLast{"FixedLast"};

// An ordered list of stage labels, where an app may insert its own.
class StageOrder {
public:
    explicit StageOrder(std::vector<ScheduleLabel> labels) : labels_(std::move(labels)) {}

    const std::vector<ScheduleLabel>& labels() const { return labels_; }
    bool contains(ScheduleLabel label) const;
    // A missing `after` is a fatal error; a label already present is not added again.
    void insert_after(ScheduleLabel after, ScheduleLabel label);
    void insert_before(ScheduleLabel before, ScheduleLabel label);

private:
    std::vector<ScheduleLabel> labels_;
};

// World resource: what Main runs.
struct MainScheduleOrder {
    StageOrder startup{{PreStartup, Startup, PostStartup}};
    StageOrder update{{First, PreUpdate, StateTransition, RunFixedMainLoop, Update, PostUpdate, Last}};
};

// World resource: what FixedMain runs.
struct FixedMainScheduleOrder {
    StageOrder stages{{FixedFirst, FixedPreUpdate, FixedUpdate, FixedPostUpdate, FixedLast}};
};

// The system of Main: the start-up stages on its first run, then the update stages.
class RunMain {
public:
    void operator()(World& world);

private:
    bool started_ = false;
};

// The system of FixedMain.
void run_fixed_main(World& world);

}  // namespace engine
