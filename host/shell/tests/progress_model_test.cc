// The progress dialog's state and drawing rules, without a display.
#include "shell/progress_model.h"

#include <gtest/gtest.h>

#include <memory>

#include "shell/detachable_target.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ostrevan::shell {
namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

TEST(ProgressModelTest, BarAndPercentage) {
  struct Case {
    int64_t value;
    int64_t total;
    int inner;
    int fill;
    const char* percent;
  };
  const Case cases[] = {
      {.value = 37, .total = 200, .inner = 450, .fill = 83, .percent = "18.50%"},
      {.value = 0, .total = 0, .inner = 450, .fill = 0, .percent = ""},
      {.value = 10, .total = 0, .inner = 450, .fill = 0, .percent = ""},
      {.value = 200, .total = 200, .inner = 450, .fill = 450, .percent = "100.00%"},
      // Past the total or below zero the bar and the figure stay within bounds.
      {.value = 250, .total = 200, .inner = 450, .fill = 450, .percent = "100.00%"},
      {.value = -5, .total = 200, .inner = 450, .fill = 0, .percent = "0.00%"},
      {.value = 5, .total = -200, .inner = 450, .fill = 0, .percent = ""},
      // Byte counts of a download: value × width is far beyond 32 bits.
      {.value = 3 * kGiB, .total = 4 * kGiB, .inner = 490, .fill = 367, .percent = "75.00%"},
      {.value = 5 * 1024 * 1024,
       .total = 10 * 1024 * 1024,
       .inner = 490,
       .fill = 245,
       .percent = "50.00%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BarFillWidth(c.value, c.total, c.inner), c.fill) << c.value << "/" << c.total;
    EXPECT_EQ(PercentText(c.value, c.total), c.percent) << c.value << "/" << c.total;
  }
}

TEST(ProgressModelTest, FinalLine) {
  struct Case {
    const char* name;
    std::vector<int64_t> errors;
    bool autoCloseAsked;
    std::string text;
    int64_t value;
    bool autoClose;
  };
  const Case cases[] = {
      {.name = "success",
       .errors = {},
       .autoCloseAsked = true,
       .text = "finish",
       .value = 120,
       .autoClose = true},
      {.name = "error 3",
       .errors = {3},
       .autoCloseAsked = true,
       .text = "failed(3) copying media",
       .value = 197,
       .autoClose = false},
      // Codes that add up to 0 still end the run as failed.
      {.name = "cancelling codes",
       .errors = {-2, 2},
       .autoCloseAsked = false,
       .text = "failed(0) copying media",
       .value = 200,
       .autoClose = false},
      // A sum beyond the total does not push the bar below empty.
      {.name = "large code",
       .errors = {500},
       .autoCloseAsked = false,
       .text = "failed(500) copying media",
       .value = 0,
       .autoClose = false},
  };
  for (const Case& c : cases) {
    ProgressRun run;
    run.SetTotal(200);
    run.SetValue(120);
    run.SetText("copying media");
    for (const int64_t code : c.errors) {
      run.AddError(code);
    }
    run.AddError(0);  // never counts as a failure
    run.MarkFinished();
    // A translation with format directives is copied as it is.
    const FinalLine line = FinishedLine(run.Snapshot(), c.autoCloseAsked, "failed", "finish");
    EXPECT_EQ(line.text, c.text) << c.name;
    EXPECT_EQ(line.value, c.value) << c.name;
    EXPECT_EQ(line.autoClose, c.autoClose) << c.name;
  }
  ProgressSnapshot odd;
  odd.failed = true;
  odd.errorSum = 1;
  EXPECT_EQ(FinishedLine(odd, false, "%s%d%n", "").text, "%s%d%n(1) ");
}

TEST(ProgressModelTest, ResetStartsANewRun) {
  ProgressRun run;
  run.SetValue(5);
  run.SetTotal(9);
  run.AddError(4);
  run.SetText("x");
  run.MarkFinished();
  run.Reset();
  const ProgressSnapshot snapshot = run.Snapshot();
  EXPECT_EQ(snapshot.value, 0);
  EXPECT_EQ(snapshot.total, 0);
  EXPECT_EQ(snapshot.errorSum, 0);
  EXPECT_FALSE(snapshot.failed);
  EXPECT_FALSE(snapshot.finished);
  EXPECT_EQ(snapshot.text, "");
  EXPECT_TRUE(run.ClaimFinish());
}

// Module threads report while the user presses cancel: exactly one claim wins, the texts are
// whole (never torn) and the figures are the ones written.
TEST(ProgressModelTest, ConcurrentReportsAndOneClaim) {
  ProgressRun run;
  constexpr int kThreads = 4;
  constexpr int kReports = 2000;
  std::atomic<int> claims{0};
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string mine(100 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kReports; ++i) {
        run.SetValue(i);
        run.SetTotal(kReports);
        run.SetText(mine);
        const std::string seen = run.Snapshot().text;
        if (!seen.empty() && seen.find_first_not_of(seen[0]) != std::string::npos) {
          torn = true;
        }
      }
      if (run.ClaimFinish()) {
        ++claims;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(claims.load(), 1);
  EXPECT_FALSE(torn.load());
  EXPECT_TRUE(run.IsFinished());
  EXPECT_EQ(run.Snapshot().total, kReports);
}

// The progress dialog's ownership without a display: module threads report through the link
// while the user-interface thread closes the frame, which detaches the dialog and destroys it.
// No report may touch the dialog once it is destroyed (AddressSanitizer and ThreadSanitizer see
// such a touch; the flag sees it in a plain run), and every report after the close is a no-op.
TEST(ProgressModelTest, ReportsWhileTheFrameClosesNeverReachTheDestroyedDialog) {
  struct Dialog {
    ProgressRun run;
  };
  constexpr int kThreads = 4;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto dialog = std::make_unique<Dialog>();
    DetachableTarget<Dialog> link;
    link.Attach(dialog.get());
    std::atomic<bool> destroyed{false};
    std::atomic<bool> touchedAfterDestruction{false};
    std::atomic<int> reachedBeforeClose{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int64_t i = 0; !stop.load(); ++i) {
          link.Use([&](Dialog& target) {
            if (destroyed.load())
              touchedAfterDestruction = true;
            target.run.SetValue(i);
            target.run.SetText(std::string(8, static_cast<char>('a' + t)));
            ++reachedBeforeClose;
          });
        }
      });
    }
    // Closing the frame while the reports come: shut down, then the dialog goes.
    while (reachedBeforeClose.load() < 100 * kThreads)
      std::this_thread::yield();
    link.Detach();
    const int reachedAtClose = reachedBeforeClose.load();
    destroyed = true;
    dialog.reset();
    // Reports keep coming after the dialog has gone; none of them reaches anything.
    for (int i = 0; i < 1000; ++i)
      std::this_thread::yield();
    stop = true;
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_FALSE(touchedAfterDestruction.load());
    EXPECT_EQ(reachedBeforeClose.load(), reachedAtClose);
    EXPECT_EQ(link.Peek(), nullptr);
    // A detached link stays detached: nothing made later becomes reachable.
    Dialog later;
    link.Attach(&later);
    EXPECT_FALSE(link.Use([](Dialog&) {}));
  }
}

}  // namespace
}  // namespace ostrevan::shell
