/*
 * Builds the shared runtime in order: it checks and creates the home directory, seeds the link as
 * paired or unpaired from any saved credential, and takes a first update verdict from the local
 * manifest. It then opens the sealed traces directory for the executor and starts the detached
 * background loops, and reads the port last. Each loop thread gets its own copies of the home path
 * and the shared pointers, so the objects it uses stay alive while it runs.
 */
#include "runtime/assembly.h"

#include <system_error>
#include <thread>

#include "ascii.h"
#include "console.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/platform_key.h"
#include "utf8_path.h"
#include "vault/home.h"

namespace kestrow {
namespace {

// Detached threads are never joined, so the body must own everything it touches; a failure to
// create the thread goes to fatal instead of propagating.
template <class F>
void spawn_detached(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace

std::uint16_t parse_port(const std::optional<std::string>& value) {
  if (!value) return kDefaultPort;
  // The 65535 bound given to parse_decimal keeps the cast from truncating; any value it refuses
  // falls back to kDefaultPort.
  const auto port = parse_decimal(*value, 65535);
  return port ? static_cast<std::uint16_t>(*port) : kDefaultPort;
}

std::string device_name() {
  if (auto name = env_var("COMPUTERNAME")) return *name;
  if (auto name = env_var("HOSTNAME")) return *name;
  return "unknown-device";
}

RuntimeHandle assemble_runtime(std::string_view version) {
  RuntimeHandle handle;
  handle.home = resolve_home();
  // Someone else could plant files and links in it (the file code refuses those), or the
  // program cannot use it: the user is told which, and the start goes on.
  if (const auto problem = home_dir_problem(handle.home)) {
    const std::string warning = "home directory " + path_to_utf8(handle.home) + " " + *problem;
    print_line(stderr, warning);
    append_log(handle.home, warning);
  }
  (void)create_dirs(handle.home);  // later file operations report their own failures

  auto store = open_credential_store(handle.home / "credential.json");
  LinkState link_state = LinkUnpaired{};
  // Only the link id is kept from the credential; when load_credential gives nothing, the link
  // starts unpaired.
  if (auto credential = store->load_credential()) {
    link_state = LinkPaired{std::move(credential->link_id)};
  }  // the token goes out of scope here: the runtime never keeps it
  auto link =
      std::make_unique<SkeletonLink>(device_name(), std::move(link_state), std::move(store));

  UpdateStatus update{std::string(version), std::string(platform_key())};
  // Without a manifest the verdict stays unset and shows as not_checked until a later re-check
  // reads one.
  if (auto manifest = read_manifest(handle.home)) apply_update_check(update, *manifest);

  // When the traces directory cannot be opened, there is no executor and no tick thread, and
  // handle.executor stays empty.
  if (auto traces = open_sealed_dir(handle.home / "traces"); traces) {
    append_log(handle.home, "executor assembled (traces sealed under <home>/traces)");
    handle.executor = std::make_shared<Locked<Executor>>(std::move(traces.value()));
    spawn_detached(
        [home = handle.home, executor = handle.executor] { executor_tick(home, executor); });
  } else {
    append_log(handle.home, "executor assembly failed: " + traces.error());
    print_line(stderr, "local executor assembly failed: " + traces.error());
  }

  // The mirror starts as an object with an empty systems array, no session is active, and the link
  // counts as online, so pairing can begin at once.
  handle.web_state = std::make_shared<Locked<WebState>>(
      WebState{std::move(update), std::string(version),
               nlohmann::json{{"systems", nlohmann::json::array()}}, std::move(link), false, true});
  spawn_detached([home = handle.home, state = handle.web_state] { update_recheck(home, state); });

  // An unset or unusable KESTROW_PORT gives 17654.
  handle.port = parse_port(env_var("KESTROW_PORT"));
  return handle;
}

}  // namespace kestrow
