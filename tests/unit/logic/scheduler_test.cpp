#include "logic/scheduler.hpp"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace kl {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A clock that moves only when the test says so.
struct FakeClock {
    MonoTime now = MonoTime{} + std::chrono::hours(1);
    ClockFn fn() {
        return [this] { return now; };
    }
};

std::vector<std::uint64_t> ids(const std::vector<TimerRef>& timers) {
    std::vector<std::uint64_t> out;
    for (const TimerRef& t : timers) out.push_back(t->id);
    return out;
}

TEST(Scheduler, IdsCountFromOneAcrossKindsAndRestartWithANewScheduler) {
    FakeClock clock;
    auto s = std::make_unique<Scheduler>(clock.fn());
    EXPECT_EQ(s->after(milliseconds(5), {}), 1u);
    EXPECT_EQ(s->every(milliseconds(5), {}), 2u);
    EXPECT_EQ(s->schedule(milliseconds(1000), milliseconds(1000), {}), 3u);
    EXPECT_TRUE(s->cancel(3));
    EXPECT_EQ(s->after(milliseconds(1), {}), 4u);  // never reused
    EXPECT_EQ(std::make_unique<Scheduler>(clock.fn())->after(milliseconds(1), {}), 1u);
}

TEST(Scheduler, DueFiresInTimeOrderAndRearmsRepeatingTimersFromNow) {
    FakeClock clock;
    Scheduler s(clock.fn());
    const auto once = s.after(milliseconds(30), {});
    const auto repeat = s.every(milliseconds(10), {});
    const auto late = s.after(milliseconds(100), {});

    EXPECT_TRUE(s.due(clock.now + milliseconds(9)).empty());
    EXPECT_EQ(ids(s.due(clock.now + milliseconds(10))), std::vector<std::uint64_t>{repeat});
    // A late wake-up fires each due timer once; the repeating one continues from that moment.
    EXPECT_EQ(ids(s.due(clock.now + milliseconds(45))), (std::vector<std::uint64_t>{repeat, once}));
    EXPECT_TRUE(s.due(clock.now + milliseconds(54)).empty());
    EXPECT_EQ(ids(s.due(clock.now + milliseconds(55))), std::vector<std::uint64_t>{repeat});
    EXPECT_FALSE(s.cancel(once));  // a fired one-shot is gone
    EXPECT_TRUE(s.cancel(late));
    EXPECT_EQ(s.size(), 1u);
}

TEST(Scheduler, NonPositiveIntervalsAndDelays) {
    FakeClock clock;
    Scheduler s(clock.fn());
    const auto zeroEvery = s.every(nanoseconds(0), {});
    const auto negativeEvery = s.every(milliseconds(-5), {});
    const auto negativeAfter = s.after(milliseconds(-100), {});
    ASSERT_TRUE(s.earliest());
    EXPECT_LE(*s.earliest(), clock.now);  // overdue
    std::vector<std::uint64_t> fired = ids(s.due(clock.now));
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, (std::vector<std::uint64_t>{zeroEvery, negativeEvery, negativeAfter}));
    EXPECT_TRUE(s.due(clock.now + std::chrono::hours(1)).empty());  // each fired once
    EXPECT_EQ(s.size(), 0u);
}

TEST(Scheduler, CancelDuringFiring) {
    FakeClock clock;
    Scheduler s(clock.fn());
    const auto self = s.every(milliseconds(10), {});
    const auto first = s.after(milliseconds(20), {});
    const auto second = s.every(milliseconds(20), {});

    // The repeating timer was re-armed before its function runs; cancelling it from there stops it.
    EXPECT_EQ(ids(s.due(clock.now + milliseconds(10))), std::vector<std::uint64_t>{self});
    EXPECT_TRUE(s.cancel(self));
    // The list is taken before any function runs: cancelling the second from the first
    // does not take it out of this firing.
    std::vector<TimerRef> both = s.due(clock.now + milliseconds(20));
    EXPECT_EQ(both.size(), 2u);
    EXPECT_TRUE(s.cancel(second));
    EXPECT_FALSE(s.cancel(first));
    EXPECT_FALSE(s.cancel(999));
    EXPECT_EQ(s.size(), 0u);
    EXPECT_FALSE(s.earliest());
}

TEST(Scheduler, EqualDueTimesAllFireInOneWakeUp) {
    FakeClock clock;
    Scheduler s(clock.fn());
    for (int i = 0; i < 3; ++i) s.every(milliseconds(10), {});
    EXPECT_EQ(s.due(clock.now + milliseconds(10)).size(), 3u);
    EXPECT_EQ(s.due(clock.now + milliseconds(20)).size(), 3u);
}

TEST(Scheduler, EarliestAndWakeUp) {
    FakeClock clock;
    Scheduler s(clock.fn());
    WakeUpTimer wake;
    wake.arm(clock.now);  // a stale value is discarded by the reset
    resetTimer(wake, s);
    EXPECT_FALSE(wake.deadline());  // no timers: the loop never wakes up by itself
    EXPECT_FALSE(s.earliest());

    s.every(milliseconds(10), {});
    resetTimer(wake, s);
    EXPECT_EQ(wake.deadline(), clock.now + milliseconds(10));
    EXPECT_EQ(s.earliest(), clock.now + milliseconds(10));
    EXPECT_FALSE(wake.take(clock.now + milliseconds(9)));

    // The wake-up delivers the time it was armed for, keeping a repeating timer's rhythm.
    clock.now += milliseconds(13);
    std::optional<MonoTime> at = wake.take(clock.now);
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, clock.now - milliseconds(3));
    EXPECT_FALSE(wake.take(clock.now));  // delivered once
    EXPECT_EQ(s.due(*at).size(), 1u);
    resetTimer(wake, s);
    EXPECT_EQ(wake.deadline(), clock.now + milliseconds(7));

    // Overdue when armed: wake at once.
    clock.now += milliseconds(50);
    ASSERT_TRUE(s.earliest());
    EXPECT_LE(*s.earliest(), clock.now);  // overdue
    resetTimer(wake, s);
    EXPECT_EQ(wake.deadline(), clock.now);
}

// Random schedules, cancels and firings against a plain model: the heap must hand out
// timers in time order and keep every stored position right.
TEST(Scheduler, HeapAgreesWithAModelUnderRandomOperations) {
    FakeClock clock;
    Scheduler s(clock.fn());
    std::mt19937 random(7);
    std::map<std::uint64_t, MonoTime> model;  // one-shot timers only: id -> fireAt
    for (int round = 0; round < 5000; ++round) {
        const int op = static_cast<int>(random() % 4);
        if (op <= 1) {
            const auto delay = milliseconds(static_cast<int>(random() % 1000));
            const auto id = s.after(delay, {});
            model[id] = clock.now + delay;
        } else if (op == 2 && !model.empty()) {
            auto victim = model.begin();
            std::advance(victim, random() % model.size());
            EXPECT_TRUE(s.cancel(victim->first));
            model.erase(victim);
        } else {
            clock.now += milliseconds(static_cast<int>(random() % 50));
            std::vector<TimerRef> fired = s.due(clock.now);
            for (std::size_t i = 0; i < fired.size(); ++i) {
                ASSERT_TRUE(model.count(fired[i]->id));
                EXPECT_LE(model[fired[i]->id], clock.now);
                if (i > 0) {
                    EXPECT_LE(fired[i - 1]->fireAt, fired[i]->fireAt);
                }
                model.erase(fired[i]->id);
            }
            for (const auto& [id, at] : model) ASSERT_GT(at, clock.now) << "timer " << id << " was due";
        }
        ASSERT_EQ(s.size(), model.size());
    }
}

}  // namespace
}  // namespace kl
