#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "base/BackgroundWork.hpp"
#include "base/HandOver.hpp"
#include "base/StopSignal.hpp"

namespace {

// Lets a thread reach the wait it is to block in; nothing is timed by it.
void letItBlock() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(HandOver, ItemsComeInOrderAndTheProducerRunsNoFurtherAheadThanTheDepth) {
    for (const std::size_t depth : {std::size_t(1), std::size_t(3)}) {
        HandOver<int> queue(depth);
        constexpr int items = 2000;
        std::atomic<int> pushed{0};
        std::thread producer([&] {
            for (int i = 0; i < items; ++i) {
                queue.push(int(i), StopSignal::never());
                pushed.fetch_add(1);
            }
            queue.close();
        });
        int taken = 0;
        int item = -1;
        while (queue.pop(item, StopSignal::never())) {
            EXPECT_EQ(item, taken);
            ++taken;
            EXPECT_LE(pushed.load(), taken + static_cast<int>(depth)) << "depth " << depth;
        }
        producer.join();
        EXPECT_EQ(taken, items);
    }
}

TEST(HandOver, WeightsBoundTheQueueAndAHeavyItemStillGetsIn) {
    HandOver<std::string> queue(100);
    queue.push("light", StopSignal::never(), 60);
    // Less than the depth is held, so even an item heavier than the whole depth is let in.
    queue.push("heavy", StopSignal::never(), 500);
    std::atomic<bool> third{false};
    std::thread producer([&] {
        queue.push("third", StopSignal::never(), 1);
        third = true;
    });
    letItBlock();
    EXPECT_FALSE(third.load());
    std::string item;
    ASSERT_TRUE(queue.pop(item, StopSignal::never()));
    EXPECT_EQ(item, "light");
    letItBlock();
    EXPECT_FALSE(third.load()) << "the heavy item alone fills the queue";
    ASSERT_TRUE(queue.pop(item, StopSignal::never()));
    EXPECT_EQ(item, "heavy");
    producer.join();
    EXPECT_TRUE(third.load());
}

// A push into a full queue and a pop from an empty one wait, and a stop request ends either,
// whether it is the waiter's own signal or one above it that is asked.
TEST(HandOver, AStopRequestEndsABlockedPushOrPop) {
    enum class Side { push, pop };
    struct Case {
        Side side;
        bool parentAsked;
    };
    const Case cases[] = {
        {Side::push, false}, {Side::push, true}, {Side::pop, false}, {Side::pop, true}};
    for (const Case& c : cases) {
        StopSignal parent;
        StopSignal own(&parent);
        StopSignal below(&own);
        HandOver<int> queue(1);
        if (c.side == Side::push) {
            queue.push(1, StopSignal::never());
        }
        std::atomic<bool> stopped{false};
        std::thread waiter([&] {
            if (c.side == Side::push) {
                try {
                    queue.push(2, below);
                } catch (const WorkStopped&) {
                    stopped = true;
                }
            } else {
                int item = 0;
                stopped = !queue.pop(item, below);
            }
        });
        letItBlock();
        (c.parentAsked ? parent : own).request();
        waiter.join();
        EXPECT_TRUE(stopped.load())
            << (c.side == Side::push ? "push" : "pop") << " parent " << c.parentAsked;
    }
}

struct OwnFailure {
    int code;
};

// The consumer takes what came before the failure, then gets the failure itself, of its own
// type and with its own text.
TEST(HandOver, AProducersFailureReachesTheConsumerWithItsType) {
    const std::exception_ptr failures[] = {
        std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "disk")),
        std::make_exception_ptr(std::bad_alloc()),
        std::make_exception_ptr(std::invalid_argument("bad record")),
        std::make_exception_ptr(OwnFailure{7}),
    };
    for (std::size_t i = 0; i < std::size(failures); ++i) {
        HandOver<int> queue(4);
        std::thread producer([&] {
            queue.push(1, StopSignal::never());
            queue.push(2, StopSignal::never());
            queue.fail(failures[i]);
        });
        int item = 0;
        ASSERT_TRUE(queue.pop(item, StopSignal::never()));
        EXPECT_EQ(item, 1);
        ASSERT_TRUE(queue.pop(item, StopSignal::never()));
        EXPECT_EQ(item, 2);
        std::string seen;
        try {
            queue.pop(item, StopSignal::never());
            seen = "nothing";
        } catch (const std::system_error& error) {
            seen = error.code().value() == ENOSPC ? "system_error" : "other system_error";
        } catch (const std::bad_alloc&) {
            seen = "bad_alloc";
        } catch (const std::invalid_argument& error) {
            seen = std::string("invalid_argument ") + error.what();
        } catch (const OwnFailure& error) {
            seen = "own " + std::to_string(error.code);
        }
        producer.join();
        const char* expected[] = {"system_error", "bad_alloc", "invalid_argument bad record",
                                  "own 7"};
        EXPECT_EQ(seen, expected[i]);
    }
}

TEST(HandOver, AClosedQueueEndsOnceEmptiedAndOpensAgain) {
    HandOver<int> queue(2);
    queue.push(5, StopSignal::never());
    queue.close();
    int item = 0;
    ASSERT_TRUE(queue.pop(item, StopSignal::never()));
    EXPECT_EQ(item, 5);
    EXPECT_FALSE(queue.pop(item, StopSignal::never()));
    EXPECT_FALSE(queue.tryPop(item));
    queue.reopen();
    queue.push(6, StopSignal::never());
    ASSERT_TRUE(queue.tryPop(item));
    EXPECT_EQ(item, 6);
}

// A condition of one's own is waited for under its mutex; a request of any signal above the
// wait's ends it, and a wait whose condition holds ends with it.
TEST(StoppableWait, EndsWithItsConditionOrWithAStopFromAbove) {
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    StopSignal top;
    StopSignal middle(&top);
    StopSignal own(&middle);

    std::thread met([&] {
        StoppableWait wait(own, mutex, changed);
        EXPECT_TRUE(wait.until([&] { return ready; }));
    });
    letItBlock();
    {
        std::lock_guard<std::mutex> lock(mutex);
        ready = true;
    }
    changed.notify_all();
    met.join();

    ready = false;
    std::thread stopped([&] {
        StoppableWait wait(own, mutex, changed);
        EXPECT_FALSE(wait.until([&] { return ready; }));
    });
    letItBlock();
    top.request();
    stopped.join();
    EXPECT_TRUE(own.requested());
}

// A descriptor that never delivers, waited on by work two levels down: the owner's request
// ends the wait.
TEST(StopSignal, ARequestEndsAWaitForADescriptorBelowIt) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    StopSignal owner;
    bool readable = true;
    {
        BackgroundWork work(owner);
        work.start([&](const StopSignal& stop) {
            const StopSignal deeper(&stop);
            readable = deeper.waitReadable(pipeEnds[0]);
        });
        letItBlock();
        owner.request();
        work.join();
    }
    EXPECT_FALSE(readable);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

} // namespace
