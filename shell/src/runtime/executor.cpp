/*
 * Runs periodic passes on a schedule and supplies the two passes the runtime needs: one times out
 * sessions stuck on a sequence gap, the other re-reads the local update manifest. RuntimeLoops
 * records, for each loop, when its next pass is due and how many passes it has made. run() sleeps
 * until the earliest due time and then runs whatever is due; an event loop can drive the same
 * schedule through next_due() and run_due(). Each pass takes only its own lock, either the
 * executor's or the web state's.
 */
#include "runtime/executor.h"

#include <thread>
#include <utility>

#include "clock.h"
#include "vault/home.h"

namespace kestrow {
namespace {

using Clock = std::chrono::steady_clock;
using Scheduled = RuntimeLoops::Loop;

// The pass captures copies of the home path and the shared pointer, which keeps the executor
// alive. The log lines are written while the executor lock is still held.
Scheduled tick_loop(const std::filesystem::path& home, const SharedExecutor& executor,
                    LoopTiming timing) {
  return {timing, [home, executor] {
            executor->with([&](Executor& ex) {
              for (const auto& id : sweep_gap_timeouts(ex)) {
                append_log(home, "executor tick: sequence gap timeout in session " + id);
              }
            });
          }};
}

Scheduled recheck_loop(const std::filesystem::path& home, const SharedWebState& state,
                       LoopTiming timing) {
  return {timing, [home, state] {
            // Read without the lock; only storing the verdict needs it.
            const auto manifest = read_manifest(home);
            // A missing or invalid manifest keeps the previous verdict instead of clearing it.
            if (!manifest) return;
            state->with([&](WebState& s) { apply_update_check(s.update, *manifest); });
          }};
}

}  // namespace

// now and gap_since are Unix seconds. A session is reported only once. The first sweep at least
// six seconds after its gap began marks it timed out, empties its held messages and reports it. A
// session that is already marked timed out but not yet reported is reported without the timing
// check.
std::vector<std::string> sweep_gap_timeouts(Executor& executor, std::int64_t now) {
  std::vector<std::string> reported;
  for (auto& [id, entry] : executor.sessions) {
    if (!entry.timed_out) {
      if (!entry.gap_since) continue;
      // Wrapping arithmetic: a clock set far back must not overflow.
      const auto elapsed = static_cast<std::int64_t>(static_cast<std::uint64_t>(now) -
                                                     static_cast<std::uint64_t>(*entry.gap_since));
      // With gap_since 100, now 105 gives 5 and the session keeps waiting, while now 106 gives 6
      // and times it out. A negative elapsed, from a clock set back, also waits.
      if (elapsed < kSequenceGapTimeoutSeconds) continue;
      entry.timed_out = true;
      entry.held_messages.clear();
    }
    if (entry.reported) continue;
    entry.reported = true;
    reported.push_back(id);
  }
  return reported;
}

std::vector<std::string> sweep_gap_timeouts(Executor& executor) {
  return sweep_gap_timeouts(executor, unix_seconds());
}

RuntimeLoops::RuntimeLoops(std::vector<Loop> loops) : loops_(std::move(loops)) {
  // Every loop is measured from one start instant, so each first pass comes one period after
  // construction, not at once.
  const Clock::time_point start = Clock::now();
  for (auto& loop : loops_) loop.due = start + loop.timing.period;
}

RuntimeLoops::RuntimeLoops(const std::filesystem::path& home, const SharedExecutor& executor,
                           const SharedWebState& state, LoopTiming tick, LoopTiming recheck)
    : RuntimeLoops([&] {
        // The re-check is first in the vector. next() replaces its choice only on a strictly
        // earlier due time, so the re-check wins ties.
        std::vector<Loop> loops{recheck_loop(home, state, recheck)};
        if (executor) loops.push_back(tick_loop(home, executor, tick));
        return loops;
      }()) {}

std::optional<std::size_t> RuntimeLoops::next() const {
  std::optional<std::size_t> next;
  for (std::size_t i = 0; i < loops_.size(); ++i) {
    const Loop& loop = loops_[i];
    // A loop with a pass bound drops out once done reaches it; with passes set to 0 it never runs.
    const bool more = !loop.timing.passes || loop.done < *loop.timing.passes;
    if (more && (!next || loop.due < loops_[*next].due)) next = i;
  }
  return next;
}

std::optional<std::chrono::steady_clock::time_point> RuntimeLoops::next_due() const {
  const auto i = next();
  if (!i) return std::nullopt;
  return loops_[*i].due;
}

void RuntimeLoops::run_due() {
  // One at a time, the earliest first: each pass then takes its own time before the next.
  for (auto i = next(); i && loops_[*i].due <= Clock::now(); i = next()) {
    Loop& loop = loops_[*i];
    loop.pass();
    ++loop.done;
    // Timed from the end of the pass, so a slow pass pushes the schedule back instead of causing a
    // burst of catch-up passes.
    loop.due = Clock::now() + loop.timing.period;
  }
}

void RuntimeLoops::run() {
  // Ends only when every loop has used up its passes.
  while (const auto due = next_due()) {
    std::this_thread::sleep_until(*due);
    run_due();
  }
}

void executor_tick(const std::filesystem::path& home, const SharedExecutor& executor,
                   LoopTiming timing) {
  // Blocks the calling thread; assemble_runtime runs it on a detached thread.
  RuntimeLoops({tick_loop(home, executor, timing)}).run();
}

void update_recheck(const std::filesystem::path& home, const SharedWebState& state,
                    LoopTiming timing) {
  RuntimeLoops({recheck_loop(home, state, timing)}).run();
}

void runtime_loops(const std::filesystem::path& home, const SharedExecutor& executor,
                   const SharedWebState& state, LoopTiming tick, LoopTiming recheck) {
  RuntimeLoops(home, executor, state, tick, recheck).run();
}

}  // namespace kestrow
