// The countdown of a paused upload, without any window.

#include "retry_countdown.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

namespace {

// Tests TRetryCountdown without any window: a parameterized suite checks FormatTimeLeft, and the
// other tests check the countdown's ticks. Recorded hooks both callbacks to capture each shown
// text and each restart. Most tests call Tick by hand, and the last one waits for the countdown's
// own timer by pumping the event loop.
struct Formatted {
    std::int32_t seconds;
    const char* text;
};

class FormatTimeLeftTest : public testing::TestWithParam<Formatted> {};

TEST_P(FormatTimeLeftTest, WritesHoursMinutesAndSeconds) {
    EXPECT_EQ(TRetryCountdown::FormatTimeLeft(GetParam().seconds).toStdString(), GetParam().text);
}

// The hours field is not capped at two digits (360000 gives 100 hours). Negative input keeps the
// sign in every field: -3725 splits into -1 hour, -2 minutes and -5 seconds.
INSTANTIATE_TEST_SUITE_P(Examples, FormatTimeLeftTest,
                         testing::Values(Formatted{600, "00:10:00"}, Formatted{59, "00:00:59"},
                                         Formatted{3661, "01:01:01"},
                                         Formatted{360000, "100:00:00"}, Formatted{0, "00:00:00"},
                                         Formatted{-5, "00:00:-5"}, Formatted{-3725, "-1:-2:-5"}));

// A countdown whose shown texts and restarts are recorded.
struct Recorded {
    TRetryCountdown countdown;
    QStringList shown;
    int restarts = 0;

    // The lambdas capture this, so a Recorded must stay where it was built, because a copy or move
    // would leave them writing into the old object.
    Recorded() {
        countdown.OnShowTimeLeft = [this](const QString& text) { shown.append(text); };
        countdown.OnElapsed = [this] { ++restarts; };
    }
};

// Starting at 3 shows "00:00:03". The first two ticks show 2 and 1, and the third reaches zero and
// calls OnElapsed instead of showing anything.
TEST(RetryCountdownTest, CountsDownOncePerTickAndRestartsAtZero) {
    Recorded r;
    r.countdown.StartCountdown(3);
    EXPECT_TRUE(r.countdown.Running());
    r.countdown.Tick();
    r.countdown.Tick();
    EXPECT_EQ(r.restarts, 0);
    r.countdown.Tick();
    EXPECT_EQ(r.restarts, 1);
    EXPECT_FALSE(r.countdown.Running());
    EXPECT_EQ(r.countdown.SecondsLeft(), 0);
    // The label keeps the last time shown: the restart shows no "00:00:00".
    EXPECT_EQ(r.shown, (QStringList{"00:00:03", "00:00:02", "00:00:01"}));
}

TEST(RetryCountdownTest, OneSecondOrLessRestartsAtTheFirstTick) {
    for (const std::int32_t seconds : {1, 0, -5}) {
        Recorded r;
        r.countdown.StartCountdown(seconds);
        r.countdown.Tick();
        EXPECT_EQ(r.restarts, 1) << seconds;
        EXPECT_EQ(r.shown.size(), 1) << seconds;
    }
}

TEST(RetryCountdownTest, StoppedCountdownNeverRestarts) {
    Recorded r;
    r.countdown.StartCountdown(2);
    r.countdown.Stop();
    EXPECT_FALSE(r.countdown.Running());
    EXPECT_EQ(r.restarts, 0);
}

TEST(RetryCountdownTest, NewStartOverwritesTheSecondsLeft) {
    Recorded r;
    r.countdown.StartCountdown(600);
    r.countdown.Tick();
    // Restarting replaces the 599 seconds left with 2, so two more ticks reach the restart.
    r.countdown.StartCountdown(2);
    EXPECT_EQ(r.shown.last(), "00:00:02");
    r.countdown.Tick();
    r.countdown.Tick();
    EXPECT_EQ(r.restarts, 1);
}

TEST(RetryCountdownTest, TicksOnItsOwnOncePerSecond) {
    Recorded r;
    r.countdown.StartCountdown(1);
    QElapsedTimer elapsed;
    elapsed.start();
    // This waits up to five seconds in 50 ms event slices. The 900 ms floor allows for timer slack
    // around the one-second tick.
    while (r.restarts == 0 && elapsed.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(r.restarts, 1);
    EXPECT_GE(elapsed.elapsed(), 900);
}

}  // namespace
