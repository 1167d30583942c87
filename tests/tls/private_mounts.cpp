// Runs a program in a private mount namespace in which files are bind-mounted over others, so a
// test can give one process its own CA bundle and /etc/hosts without touching the machine's:
//   qn_private_mounts SOURCE TARGET [SOURCE TARGET ...] -- PROGRAM [ARGS...]
// Needs the right to create mount namespaces (root). Exits 125 when the namespace or a mount
// cannot be made, 127 when the program cannot be started.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  int separator = 1;
  while (separator < argc && std::strcmp(argv[separator], "--") != 0) ++separator;
  if (separator >= argc - 1 || (separator - 1) % 2 != 0) {
    std::fprintf(stderr, "usage: %s SOURCE TARGET ... -- PROGRAM [ARGS...]\n", argv[0]);
    return 125;
  }
  if (::unshare(CLONE_NEWNS) != 0) {
    std::fprintf(stderr, "private_mounts: unshare(CLONE_NEWNS): %s\n", std::strerror(errno));
    return 125;
  }
  // Nothing mounted here may reach the machine's own namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::fprintf(stderr, "private_mounts: making / private: %s\n", std::strerror(errno));
    return 125;
  }
  for (int i = 1; i < separator; i += 2) {
    if (::mount(argv[i], argv[i + 1], nullptr, MS_BIND, nullptr) != 0) {
      std::fprintf(stderr, "private_mounts: bind %s over %s: %s\n", argv[i], argv[i + 1], std::strerror(errno));
      return 125;
    }
  }
  ::execvp(argv[separator + 1], argv + separator + 1);
  std::fprintf(stderr, "private_mounts: %s: %s\n", argv[separator + 1], std::strerror(errno));
  return 127;
}
