/*
 * Tests for the executor's gap sweep and the two periodic loops. sweep_gap_timeouts marks and
 * reports sessions whose sequence gap is too old. executor_tick runs sweeps on a Locked<Executor>
 * and logs each reported session. update_recheck re-reads the release manifest into the shared web
 * state's update verdict. runtime_loops runs both on one thread, and RuntimeLoops lets a caller
 * run the passes that are due. LoopTiming pairs a period with an optional pass count, and
 * Locked::with runs a lambda under the lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/executor.h"
#include "temp_home.h"
#include "web_state_fixture.h"

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::write_text;

// Every executor here is built from nullptr, so only its session table matters.
Executor empty_executor() { return Executor(nullptr); }

// SessionEntry is filled as {gap_since, held_messages, timed_out, reported}. A gap times out once
// now - gap_since reaches 6: 1000 - 994 = 6 reports, 1000 - 995 = 5 does not. A gap_since in the
// future gives a negative age and never times out. Timing out drops held messages. An entry
// already timed out but not yet reported is reported even without a gap.
TEST(SweepTest, ReportsEachTimedOutSessionOnce) {
  struct Case {
    const char* name;
    SessionEntry entry;
    bool want_reported;
    bool want_timed_out;
  };
  const std::int64_t now = 1000;
  const Case cases[] = {
      {"no gap", {std::nullopt, {"m"}, false, false}, false, false},
      {"gap 5 s old", {now - 5, {"m"}, false, false}, false, false},
      {"gap 6 s old", {now - 6, {"m"}, false, false}, true, true},
      {"gap in the future (clock set back)", {now + 30, {"m"}, false, false}, false, false},
      {"already reported", {now - 60, {}, true, true}, false, true},
      {"timed out but not reported", {std::nullopt, {"m"}, true, false}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Executor ex = empty_executor();
    ex.sessions["s"] = c.entry;
    const auto ids = sweep_gap_timeouts(ex, now);
    EXPECT_EQ(ids.size(), c.want_reported ? 1u : 0u);
    const SessionEntry& after = ex.sessions.at("s");
    EXPECT_EQ(after.timed_out, c.want_timed_out);
    if (c.want_timed_out && !c.entry.timed_out) {
      EXPECT_TRUE(after.held_messages.empty());
    }
    if (!c.want_timed_out) {
      EXPECT_EQ(after.held_messages, c.entry.held_messages);
    }
    // The first sweep sets reported, so a second sweep at the same instant returns nothing.
    EXPECT_TRUE(sweep_gap_timeouts(ex, now).empty()) << "never reported twice";
  }
}

class LoopTest : public testing::TempHome {};

TEST_F(LoopTest, TickLogsEachTimeoutOnceAndNothingForAnEmptyTable) {
  auto executor = std::make_shared<Locked<Executor>>(nullptr);
  executor_tick(home(), executor, LoopTiming{1ms, 3});
  // With no sessions the tick writes no line, so the logs directory is never created.
  EXPECT_FALSE(std::filesystem::exists(home() / "logs")) << "an empty table logs nothing";

  executor->with([](Executor& ex) {
    // A gap_since of 0 is far older than the present time, so both sessions time out on the first
    // pass.
    ex.sessions["alpha"].gap_since = 0;
    ex.sessions["beta"].gap_since = 0;
  });
  executor_tick(home(), executor, LoopTiming{1ms, 3});
  const std::string log = read_text(home() / "logs" / "kestrow.log");
  for (const char* id : {"alpha", "beta"}) {
    const std::string line = std::string(" executor tick: sequence gap timeout in session ") + id;
    const auto first = log.find(line);
    ASSERT_NE(first, std::string::npos) << id;
    // Three passes ran, yet each session appears once, because a reported entry is skipped
    // afterwards.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << id << " logged twice";
  }
}

class RecheckTest : public testing::TempHome {
 protected:
  void put_manifest(const std::string& version) {
    write_text(
        home() / "release" / "latest.json",
        R"({"version":")" + version + R"(","min_supported_version":"0.1.0","platforms":{}})");
  }
  std::string code() {
    return state_->with([](WebState& s) { return std::string(verdict_code(s.update.verdict)); });
  }
  void recheck() { update_recheck(home(), state_, LoopTiming{1ms, 1}); }

  SharedWebState state_ = testing::make_shared_web_state(nullptr);
};

// Only a manifest that reads successfully changes the verdict. A missing or unparsable file keeps
// the last one. "0.3.0-beta" parses but yields no verdict, which resets the code to "not_checked".
TEST_F(RecheckTest, FollowsTheManifestOnDisk) {
  recheck();
  EXPECT_EQ(code(), "not_checked") << "no manifest yet";
  put_manifest("0.3.0");
  recheck();
  EXPECT_EQ(code(), "available") << "a manifest created later is picked up";
  std::filesystem::remove(home() / "release" / "latest.json");
  recheck();
  EXPECT_EQ(code(), "available") << "a deleted manifest keeps the last verdict";
  write_text(home() / "release" / "latest.json", "{not json");
  recheck();
  EXPECT_EQ(code(), "available") << "an unreadable manifest keeps the last verdict";
  put_manifest("0.3.0-beta");
  recheck();
  EXPECT_EQ(code(), "not_checked") << "a manifest that yields no verdict clears it";
}

// The program runs both loops on one thread: each still makes its own passes, with its own log
// lines, and without an executor only the re-check runs.
TEST_F(RecheckTest, SharesAThreadWithTheTick) {
  put_manifest("0.3.0");
  auto executor = std::make_shared<Locked<Executor>>(nullptr);
  executor->with([](Executor& ex) { ex.sessions["alpha"].gap_since = 0; });
  // Ticks every 1 ms for 3 passes and re-checks every 2 ms for 2 passes, interleaved on the
  // calling thread.
  runtime_loops(home(), executor, state_, LoopTiming{1ms, 3}, LoopTiming{2ms, 2});
  EXPECT_EQ(code(), "available");
  const std::string line = " executor tick: sequence gap timeout in session alpha\n";
  const std::string log = read_text(home() / "logs" / "kestrow.log");
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "logged twice";
  EXPECT_TRUE(executor->with([](Executor& ex) { return ex.sessions.at("alpha").reported; }));

  // A re-check that never falls due leaves the ticks to run on their own schedule.
  executor->with([](Executor& ex) { ex.sessions["beta"].gap_since = 0; });
  // A zero-count re-check with a one-hour period never runs, yet the ticks still make their own
  // two passes.
  runtime_loops(home(), executor, state_, LoopTiming{1ms, 2}, LoopTiming{std::chrono::hours(1), 0});
  EXPECT_NE(read_text(home() / "logs" / "kestrow.log").find("session beta"), std::string::npos);

  put_manifest("0.3.0-beta");
  // A null executor skips the tick side entirely, and the re-check alone clears the verdict.
  runtime_loops(home(), nullptr, state_, LoopTiming{1ms, 3}, LoopTiming{1ms, 1});
  EXPECT_EQ(code(), "not_checked") << "no executor: the re-check alone";
}

// Run from a caller's event loop: a pass runs only once it is due, and the next one is due a
// period after it ended.
TEST_F(RecheckTest, PassesRunByTheCallerOnlyWhenDue) {
  put_manifest("0.3.0");
  auto executor = std::make_shared<Locked<Executor>>(nullptr);
  executor->with([](Executor& ex) { ex.sessions["alpha"].gap_since = 0; });
  // With no pass count, nothing runs on its own; the caller asks next_due when to wake and calls
  // run_due.
  RuntimeLoops loops(home(), executor, state_, LoopTiming{50ms, std::nullopt},
                     LoopTiming{std::chrono::hours(1), std::nullopt});
  const auto first = loops.next_due();
  ASSERT_TRUE(first.has_value());
  loops.run_due();  // early: nothing runs
  EXPECT_FALSE(std::filesystem::exists(home() / "logs"));
  // A run_due before the due time runs nothing and leaves the schedule where it was.
  EXPECT_EQ(loops.next_due(), first);

  // Some platforms' sleeps end a little early: waited out on the clock itself.
  while (std::chrono::steady_clock::now() < *first) std::this_thread::sleep_for(1ms);
  loops.run_due();
  EXPECT_NE(read_text(home() / "logs" / "kestrow.log").find("session alpha"), std::string::npos);
  EXPECT_EQ(code(), "not_checked") << "the re-check is an hour away";
  ASSERT_TRUE(loops.next_due().has_value());
  // The next due time is measured from the end of the pass, so it is at least 50 ms after the
  // first due time.
  EXPECT_GE(*loops.next_due(), *first + 50ms);
}

}  // namespace
}  // namespace kestrow
