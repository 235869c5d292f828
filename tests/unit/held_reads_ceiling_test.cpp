#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>

#include "readset/HeldReadsCeiling.hpp"

namespace {

TEST(HeldReadsCeiling, OnlyEverGoesDown) {
    HeldReadsCeiling ceiling;
    EXPECT_EQ(ceiling.bytes(), std::numeric_limits<std::uint64_t>::max());
    ceiling.lower(1000);
    ceiling.lower(5000);
    EXPECT_EQ(ceiling.bytes(), 1000u);
    ceiling.lower(10);
    EXPECT_EQ(ceiling.bytes(), 10u);
}

// A load that finds no room waits for the other load of the process, and for nothing that
// could never come: what the other load does decides whether it tries again.
TEST(HeldReadsCeiling, AWaitForRoomEndsWithWhatTheOtherLoadDoes) {
    enum class Other { givesBack, ends, isGoneAlready };
    struct Case {
        const char* name;
        Other other;
        bool roomMayCome;
    };
    const Case cases[] = {
        {"the other load gives memory back", Other::givesBack, true},
        {"the other load ends", Other::ends, true},
        {"no other load is loading", Other::isGoneAlready, false},
    };
    for (const Case& c : cases) {
        HeldReadsCeiling ceiling;
        const HeldReadsCeiling::Share waiter(ceiling);
        auto other = std::make_unique<HeldReadsCeiling::Share>(ceiling);
        if (c.other == Other::isGoneAlready) {
            other.reset();
        }
        const std::uint64_t seen = ceiling.gifts();
        std::thread otherLoad([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (c.other == Other::givesBack) {
                ceiling.gaveBack();
            } else {
                other.reset();
            }
        });
        EXPECT_EQ(ceiling.waitForRoom(seen, StopSignal::never()), c.roomMayCome) << c.name;
        otherLoad.join();
    }
}

// Two loads that both find no room would wait for each other for ever: at most one waits, for
// the other to end, and each gives up once nobody is left who could give room back.
TEST(HeldReadsCeiling, TwoLoadsWithoutRoomDoNotWaitForEachOther) {
    HeldReadsCeiling ceiling;
    const std::uint64_t seen = ceiling.gifts();
    bool room[2] = {true, true};
    std::thread loads[2];
    for (int i = 0; i < 2; ++i) {
        loads[i] = std::thread([&, i] {
            const HeldReadsCeiling::Share share(ceiling);
            room[i] = ceiling.waitForRoom(seen, StopSignal::never());
        });
    }
    for (std::thread& load : loads) {
        load.join();
    }
    EXPECT_FALSE(room[0] && room[1]);
}

TEST(HeldReadsCeiling, AStopRequestEndsAWait) {
    HeldReadsCeiling ceiling;
    const HeldReadsCeiling::Share waiter(ceiling);
    const HeldReadsCeiling::Share other(ceiling);
    StopSignal stop;
    std::thread owner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request();
    });
    EXPECT_THROW(ceiling.waitForRoom(ceiling.gifts(), stop), WorkStopped);
    owner.join();
}

} // namespace
