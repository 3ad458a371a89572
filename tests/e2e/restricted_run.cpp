// Runs a program under the address-family restriction of a systemd unit
// (RestrictAddressFamilies=, with NoNewPrivileges=), for machines where no user manager runs:
// socket() with any other family fails with EAFNOSUPPORT, as systemd's filter makes it.
// Usage: restricted_run FAMILY... -- PROGRAM [ARG...]
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

// Reads family names up to "--" into a set, installs a seccomp filter that lets every system call
// through except socket() with a family outside that set, then replaces itself with the program.
int main(int argc, char** argv) {
  const std::map<std::string, int> known = {{"AF_UNIX", AF_UNIX},
                                            {"AF_INET", AF_INET},
                                            {"AF_INET6", AF_INET6},
                                            {"AF_NETLINK", AF_NETLINK},
                                            {"AF_PACKET", AF_PACKET}};
  std::set<int> allowed;
  int i = 1;
  // The loop stops at "--" or at argc; for "AF_UNIX AF_INET -- /bin/x" it leaves i at 3, so argv[i
  // + 1] is the program.
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const auto family = known.find(argv[i]);
    if (family == known.end()) {
      std::fprintf(stderr, "restricted_run: unknown family %s\n", argv[i]);
      return 2;
    }
    allowed.insert(family->second);
  }
  // Fails when "--" is absent (i == argc) or when nothing follows it.
  if (i + 1 >= argc) {
    std::fprintf(stderr, "usage: restricted_run FAMILY... -- PROGRAM [ARG...]\n");
    return 2;
  }

  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  // No new privileges is set before loading, which an unprivileged process needs for seccomp_load
  // to succeed.
  bool ok = filter != nullptr && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  // One rule per denied family number below AF_MAX, matched on socket()'s first argument.
  for (int family = 0; ok && family < AF_MAX; ++family) {
    if (allowed.count(family) == 0) {
      ok = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1,
                            SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(family))) == 0;
    }
  }
  // A single range rule denies every family number at or above AF_MAX.
  ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1,
                              SCMP_A0(SCMP_CMP_GE, static_cast<scmp_datum_t>(AF_MAX))) == 0;
  ok = ok && seccomp_load(filter) == 0;
  if (!ok) {
    std::fprintf(stderr, "restricted_run: cannot install the filter\n");
    return 2;
  }
  // The loaded filter stays in the kernel and carries across execv; only the library's context is
  // freed.
  seccomp_release(filter);
  // argv + i + 1 is argv's own null-terminated tail, so the program gets its arguments unchanged;
  // execv does not search PATH.
  execv(argv[i + 1], argv + i + 1);
  std::fprintf(stderr, "restricted_run: cannot run %s: %s\n", argv[i + 1], std::strerror(errno));
  // Reached only when execv fails.
  return 127;
}
