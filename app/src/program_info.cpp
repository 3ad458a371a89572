/*
 * Recognises the informational arguments and builds the version and usage texts that each
 * platform's show_info prints.
 */
#include "program_info.h"

#include <cstring>

namespace kestrow {

std::optional<InfoRequest> info_request(int argc, const char* const* argv) {
  // Starts at 1, so the program path never counts; the first match wins, so "kestrow --version
  // --help" gives kVersion.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return InfoRequest::kHelp;
    if (std::strcmp(argv[i], "--version") == 0) return InfoRequest::kVersion;
  }
  return std::nullopt;
}

std::string version_text() { return std::string("kestrow ") + KESTROW_VERSION; }

std::string help_text(std::string_view default_home) {
  std::string text =
      "Usage: kestrow [--minimized]\n"
      "       KESTROW_HEADLESS=1 kestrow\n"
      "       kestrow --help | --version\n"
      "\n"
      "Pairs this computer with the cloud console through a six-digit code and shows the\n"
      "link's state in a window that lives in the system tray.\n"
      "\n"
      "Start modes:\n"
      "  windowed   the tray icon and the status window (the default); one per user\n"
      "  headless   KESTROW_HEADLESS=1: no window, only the loopback interface\n"
      "\n"
      "Options:\n"
      "  --minimized   start the windowed program with its window hidden\n"
      "  --help        show this text and exit\n"
      "  --version     show the version and exit\n"
      "\n"
      "Environment:\n"
      "  KESTROW_HEADLESS   exactly 1 selects the headless start\n"
      "  KESTROW_PORT       the loopback port (default 17654)\n"
      "  KESTROW_HOME       the home directory\n"
      "\n"
      "Home directory: KESTROW_HOME, else ";
  // The platform's default home sits between the two literal halves: with "$HOME/kestrow" the line
  // reads "Home directory: KESTROW_HOME, else $HOME/kestrow (log, credential, settings)."
  text += default_home;
  text +=
      " (log, credential, settings).\n"
      "Loopback interface: http://127.0.0.1:17654/ and http://[::1]:17654/ (the port from\n"
      "KESTROW_PORT).\n";
  // The text ends in a newline, which the POSIX show_info strips before printing.
  return text;
}

}  // namespace kestrow
