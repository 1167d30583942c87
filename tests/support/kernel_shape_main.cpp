// qn_kernel_shape SHAPE PROGRAM [ARGS...]: runs PROGRAM (a path, or a name looked up in PATH)
// under the kernel shape SHAPE (see kernel_shape.h); exit 125 when the shape cannot be taken,
// 127 when PROGRAM cannot start.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kernel_shape.h"

int main(int argc, char** argv) {
  using namespace qn::test;
  if (argc < 3) {
    std::fputs("usage: qn_kernel_shape SHAPE PROGRAM [ARGS...]\n", stderr);
    return 125;
  }
  for (const KernelShape shape : kKernelShapes) {
    if (kernel_shape_name(shape) != argv[1]) continue;
    if (const std::string failed = take_kernel_shape(shape); !failed.empty()) {
      std::fprintf(stderr, "qn_kernel_shape: %s\n", failed.c_str());
      return 125;
    }
    ::execvp(argv[2], argv + 2);
    std::perror("qn_kernel_shape: exec");
    return 127;
  }
  std::fprintf(stderr, "qn_kernel_shape: unknown shape %s\n", argv[1]);
  return 125;
}
