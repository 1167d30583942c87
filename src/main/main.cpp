// quor-nelith-launcher: installs, updates, launches and watches Quor Nelith.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "install/unpack_child.h"
#include "main/launcher_main.h"

int main(int argc, char** argv) {
  // The launcher started again by itself to unpack a build: nothing of the launcher's own start.
  if (qn::is_unpack_child(argc, argv)) return qn::unpack_child_main(argc, argv);
  // Standard streams that were closed by the caller point at /dev/null, so that no file or
  // socket opened later takes their place and receives our output.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  // A closed output pipe must give a failed write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  return qn::launcher_main(args);
}
