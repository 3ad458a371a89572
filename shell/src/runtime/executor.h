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

// Both loops on the calling thread, each on its own schedule, with the same passes, log lines and
// locks as each on a thread of its own: one thread less. A pass that falls due while the other
// loop's pass runs waits for it (a tick behind a re-check that waits for the "web state" lock).
// Without an executor there are no ticks. Returns once both have made their passes: never with
// the default timings.
void runtime_loops(const std::filesystem::path& home, const SharedExecutor& executor,
                   const SharedWebState& state, LoopTiming tick = kTickTiming,
                   LoopTiming recheck = kRecheckTiming);

}  // namespace kestrow
