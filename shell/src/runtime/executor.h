// The session executor and the two background loops that keep the runtime current.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "locked.h"
#include "runtime/web_state.h"
#include "vault/sealed_dir.h"

namespace kestrow {

struct SessionEntry {
  std::optional<std::int64_t> gap_since;
  std::vector<std::string> held_messages;
  bool timed_out = false;
  bool reported = false;
};

struct Executor {
  explicit Executor(std::unique_ptr<TraceSink> sink) : trace_sink(std::move(sink)) {}
  std::unique_ptr<TraceSink> trace_sink;
  std::unordered_map<std::string, SessionEntry> sessions;
  // Room for the session protocol's own state; nothing in this program fills it.
  std::optional<std::string> active_session;
  std::map<std::string, std::string> grants;
  std::map<std::string, std::string> acks;
  std::map<std::string, std::string> pending_traces;
};

using SharedExecutor = std::shared_ptr<Locked<Executor>>;

inline constexpr std::int64_t kSequenceGapTimeoutSeconds = 6;

// Marks sessions whose gap is at least six seconds old, drops what they held back, and
// returns the ids reported for the first time. Caller holds the "executor" lock.
std::vector<std::string> sweep_gap_timeouts(Executor& executor, std::int64_t now);
std::vector<std::string> sweep_gap_timeouts(Executor& executor);

// Timing of a background loop; tests shorten the period and bound the passes.
struct LoopTiming {
  std::chrono::milliseconds period;
  std::optional<std::size_t> passes;  // forever when absent
};

inline constexpr LoopTiming kTickTiming{std::chrono::seconds(1), std::nullopt};
inline constexpr LoopTiming kRecheckTiming{std::chrono::seconds(3600), std::nullopt};

void executor_tick(const std::filesystem::path& home, const SharedExecutor& executor,
                   LoopTiming timing = kTickTiming);
void update_recheck(const std::filesystem::path& home, const SharedWebState& state,
                    LoopTiming timing = kRecheckTiming);

// The executor tick and the update re-check as passes run when due, each one period after its
// own previous pass ended (a pass that falls due while another runs waits for it). run() runs
// them on the calling thread until each has made its passes; a program whose own event loop
// has a timer may instead ask next_due() and call run_due() then, and needs no thread for them.
class RuntimeLoops {
 public:
  struct Loop {
    LoopTiming timing;
    std::function<void()> pass;
    std::chrono::steady_clock::time_point due{};
    std::size_t done = 0;
  };

  // The re-check always, the tick when there is an executor; the first of each one period from
  // now.
  RuntimeLoops(const std::filesystem::path& home, const SharedExecutor& executor,
               const SharedWebState& state, LoopTiming tick = kTickTiming,
               LoopTiming recheck = kRecheckTiming);
  explicit RuntimeLoops(std::vector<Loop> loops);

  // When the next pass falls due; nothing once every loop has made its passes.
  std::optional<std::chrono::steady_clock::time_point> next_due() const;
  // Runs every pass that is due by now; none when called early.
  void run_due();
  void run();

 private:
  std::optional<std::size_t> next() const;  // the loop whose pass is due first
  std::vector<Loop> loops_;
};

// Both loops on the calling thread, each on its own schedule, with the same passes, log lines and
// locks as each on a thread of its own: one thread less. A pass that falls due while the other
// loop's pass runs waits for it (a tick behind a re-check that waits for the "web state" lock).
// Without an executor there are no ticks. Returns once both have made their passes: never with
// the default timings.
void runtime_loops(const std::filesystem::path& home, const SharedExecutor& executor,
                   const SharedWebState& state, LoopTiming tick = kTickTiming,
                   LoopTiming recheck = kRecheckTiming);

}  // namespace kestrow
