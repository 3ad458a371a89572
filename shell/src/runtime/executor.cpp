#include "runtime/executor.h"

#include <thread>

#include "clock.h"
#include "vault/home.h"

namespace kestrow {
namespace {

// Sleeps one period before each pass, so passes drift later by the time each one takes.
template <class Pass>
void run_loop(const LoopTiming& timing, Pass&& pass) {
  for (std::size_t n = 0; !timing.passes || n < *timing.passes; ++n) {
    std::this_thread::sleep_for(timing.period);
    pass();
  }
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
  run_loop(timing, [&] {
    executor->with([&](Executor& ex) {
      for (const auto& id : sweep_gap_timeouts(ex)) {
        append_log(home, "executor tick: sequence gap timeout in session " + id);
      }
    });
  });
}

void update_recheck(const std::filesystem::path& home, const SharedWebState& state,
                    LoopTiming timing) {
  run_loop(timing, [&] {
    // Read without the lock; only storing the verdict needs it.
    const auto manifest = read_manifest(home);
    if (!manifest) return;
    state->with([&](WebState& s) { apply_update_check(s.update, *manifest); });
  });
}

}  // namespace kestrow
