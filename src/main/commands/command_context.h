#pragma once
// What every page command works with: the application state, the window shell and the runtime.
#include "main/app.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/shell.h"

namespace qn {

/// The surroundings of one command call; all three outlive the call and its task.
struct CommandContext {
  App& app;
  Shell& shell;
  Runtime& runtime;
};

}  // namespace qn
