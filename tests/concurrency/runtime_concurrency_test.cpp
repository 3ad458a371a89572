/*
 * Stress tests for the runtime's shared state under many threads. The first runs pairing,
 * unbinding, session ends, status reads and an update recheck over a manifest that keeps changing,
 * and requires every returned view to be consistent. The second requires the executor tick to
 * report sessions that are added while it runs. Worker threads record failures in an atomic flag,
 * which is asserted only after every thread has joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "runtime/actions.h"
#include "runtime/assembly.h"
#include "runtime/executor.h"
#include "temp_home.h"

namespace kestrow {
namespace {

using namespace std::chrono_literals;

class RuntimeConcurrencyTest : public testing::TempHome {};

// Actions from several threads, readers, and a fast re-check over a manifest that keeps
// changing: every view must be one consistent state.
TEST_F(RuntimeConcurrencyTest, ActionsReadersAndRecheckShareOneState) {
  RuntimeHandle rt = assemble_runtime("0.2.0");
  const auto manifest = home() / "release" / "latest.json";

  std::atomic<bool> failed{false};
  const std::regex code("[0-9]{6}");
  const std::set<std::string> verdicts{"not_checked", "available", "up_to_date", "ahead"};
  // A view fails if it is paired, has a link or an active session, or a version other than 0.2.0.
  // It also fails with a code that is not six digits or a verdict outside the known four.
  const auto check = [&](const StatusView& v) {
    if (v.paired || v.link_id || v.session_active || v.version != "0.2.0" ||
        (v.pending_code && !std::regex_match(*v.pending_code, code)) ||
        !verdicts.contains(v.update_verdict)) {
      failed = true;
    }
  };

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    const char* versions[] = {"0.3.0", "0.2.0", "0.1.0", "0.3.0-beta"};
    for (int i = 0; i < 200; ++i) {
      testing::write_text(manifest, std::string(R"({"version":")") + versions[i % 4] +
                                        R"(","min_supported_version":"0.0.1","platforms":{}})");
      std::this_thread::sleep_for(1ms);
    }
  });
  // Runs the recheck alongside the manifest writer, so each check can meet any of the four
  // versions.
  threads.emplace_back([&] { update_recheck(rt.home, rt.web_state, LoopTiming{1ms, 200}); });
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // (i + t) % 3 staggers the threads. At i = 0, thread 0 begins pairing, thread 1 unbinds
        // and thread 2 ends the session, so all three actions overlap.
        switch ((i + t) % 3) {
          case 0: {
            auto r = begin_pairing(*rt.web_state);
            if (!r.ok() || !r->pending_code) failed = true;
            if (r.ok()) check(*r);
            break;
          }
          case 1: {
            auto r = unbind(*rt.web_state);
            // No pending code may remain after an unbind.
            if (!r.ok() || r->pending_code) failed = true;
            if (r.ok()) check(*r);
            break;
          }
          default:
            check(end_session(*rt.web_state));
        }
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) check(read_status(*rt.web_state));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(failed);
}

TEST_F(RuntimeConcurrencyTest, TickSweepsWhileSessionsAreAdded) {
  auto executor = std::make_shared<Locked<Executor>>(nullptr);
  std::thread tick([&] { executor_tick(home(), executor, LoopTiming{1ms, 100}); });
  for (int i = 0; i < 100; ++i) {
    // Inserts happen under the executor's lock while the tick thread sweeps, and at least one
    // session must end up reported.
    executor->with([i](Executor& ex) { ex.sessions[std::to_string(i)].gap_since = 0; });
    std::this_thread::sleep_for(100us);
  }
  tick.join();
  const std::size_t reported = executor->with([](Executor& ex) {
    std::size_t n = 0;
    for (auto& [id, e] : ex.sessions) n += e.reported ? 1 : 0;
    return n;
  });
  EXPECT_GT(reported, 0u);
}

}  // namespace
}  // namespace kestrow
