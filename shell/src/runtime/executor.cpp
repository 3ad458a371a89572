#include "runtime/executor.h"

#include <thread>
#include <utility>

#include "clock.h"
#include "vault/home.h"

namespace kestrow {
namespace {

using Clock = std::chrono::steady_clock;

// A loop's pass and when it is due: one period after its previous pass ended, so passes drift
// later by the time each one takes.
struct Scheduled {
  LoopTiming timing;
  std::function<void()> pass;
  Clock::time_point due{};
  std::size_t done = 0;
  bool more() const { return !timing.passes || done < *timing.passes; }
};

// Runs the loops on the calling thread, each on its own schedule; a pass that is due while
// another runs waits for it. Returns once every loop has made its passes.
void run_loops(std::vector<Scheduled> loops) {
  const Clock::time_point start = Clock::now();
  for (auto& loop : loops) loop.due = start + loop.timing.period;
  for (;;) {
    Scheduled* next = nullptr;
    for (auto& loop : loops) {
      if (loop.more() && (next == nullptr || loop.due < next->due)) next = &loop;
    }
    if (next == nullptr) return;
    std::this_thread::sleep_until(next->due);
    next->pass();
    ++next->done;
    next->due = Clock::now() + next->timing.period;
  }
}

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
            if (!manifest) return;
            state->with([&](WebState& s) { apply_update_check(s.update, *manifest); });
          }};
}

}  // namespace

std::vector<std::string> sweep_gap_timeouts(Executor& executor, std::int64_t now) {
  std::vector<std::string> reported;
  for (auto& [id, entry] : executor.sessions) {
    if (!entry.timed_out) {
      if (!entry.gap_since) continue;
      // Wrapping arithmetic: a clock set far back must not overflow.
      const auto elapsed = static_cast<std::int64_t>(static_cast<std::uint64_t>(now) -
                                                     static_cast<std::uint64_t>(*entry.gap_since));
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

void executor_tick(const std::filesystem::path& home, const SharedExecutor& executor,
                   LoopTiming timing) {
  run_loops({tick_loop(home, executor, timing)});
}

void update_recheck(const std::filesystem::path& home, const SharedWebState& state,
                    LoopTiming timing) {
  run_loops({recheck_loop(home, state, timing)});
}

void runtime_loops(const std::filesystem::path& home, const SharedExecutor& executor,
                   const SharedWebState& state, LoopTiming tick, LoopTiming recheck) {
  std::vector<Scheduled> loops{recheck_loop(home, state, recheck)};
  if (executor) loops.push_back(tick_loop(home, executor, tick));
  run_loops(std::move(loops));
}

}  // namespace kestrow
