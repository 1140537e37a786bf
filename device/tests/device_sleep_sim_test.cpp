// The device routines' pauses go through the platform: on a scene of
// simulated drives whose time is simulated they pass at once (an erase's
// settle times cost nothing), and a test may still count them.
#include <gtest/gtest.h>

#include "bridge_sim_scene.h"
#include "device/transport/device_sleep.h"
#include "drivesim/scene_time.h"
#include "platform/waits.h"

namespace sealcore {

namespace {

using std::chrono::milliseconds;

class DeviceSleepSim : public bridgetest::SimScene {};

TEST_F(DeviceSleepSim, PausesPassInTheScenesTimeUnlessATestCountsThem) {
    std::vector<milliseconds> slept;
    drivesim::setDefaultSleeper([&](milliseconds d) { slept.push_back(d); });
    DeviceSleep(milliseconds(3000));  // real time: the simulator's sleeper
    EXPECT_EQ(slept, std::vector<milliseconds>{milliseconds(3000)});

    ASSERT_TRUE(drivesim::setSceneTime(root(), drivesim::SceneTime::Simulated));
    const auto before = platform::steadyNow();
    DeviceSleep(std::chrono::minutes(20));
    EXPECT_EQ(slept.size(), 1u);
    EXPECT_GE(platform::steadyNow() - before, std::chrono::minutes(20));

    std::vector<milliseconds> counted;
    const platform::Sleeper previous =
        SetDeviceSleeper([&](milliseconds d) { counted.push_back(d); });
    DeviceSleep(milliseconds(500));
    SetDeviceSleeper(previous);
    EXPECT_EQ(counted, std::vector<milliseconds>{milliseconds(500)});
    drivesim::setDefaultSleeper({});
}

}  // namespace

}  // namespace sealcore
