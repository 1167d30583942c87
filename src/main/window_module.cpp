#include "main/window_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "main/console.h"
#include "platform/fs/os_error.h"
#include "platform/result.h"

namespace qn {
namespace {

constexpr int kFatal = 101;

// The module's libraries resolve their symbols among themselves first, and only then in the
// global scope (the executable and its ~45 libraries). In the plain order every one of the
// toolkit's ~100,000 symbol lookups at start-up walks those first, which makes window mode's
// start-up a fifth slower up to the display. The executable exports only names in namespace qn and
// has no copy relocations, so both orders bind the same objects, except that a library preloaded
// with LD_PRELOAD no longer overrides the module's libraries; the sanitizer runtimes refuse the
// flag and keep the plain order.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kLoadFlags = RTLD_LAZY | RTLD_LOCAL;
#else
constexpr int kLoadFlags = RTLD_LAZY | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

// The running executable's own path, symbolic links resolved.
Result<std::string> own_executable() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

int fatal(const std::string& detail) {
  print_stderr("cannot load the window module: " + detail);
  return kFatal;
}

}  // namespace

std::string window_module_path(const std::string& exe_path) {
  // The executable's path has no symbolic links left, so ".." can be resolved by the text alone.
  return (std::filesystem::path(exe_path).parent_path() / kWindowModulePath).lexically_normal().string();
}

int run_window_module(const std::vector<std::string>& args) {
  auto exe = own_executable();
  if (!exe) return fatal("/proc/self/exe: " + exe.error());
  const std::string path = window_module_path(*exe);
  // The module is linked to bind all its symbols at load, so a module that does not fit this
  // executable fails here rather than at its first call; its toolkit libraries bind lazily.
  void* module = dlopen(path.c_str(), kLoadFlags);
  if (!module) return fatal(dlerror());
  auto entry = reinterpret_cast<WindowEntry>(dlsym(module, kWindowEntryName));
  if (!entry) return fatal(dlerror());
  return entry(args);
}

}  // namespace qn
