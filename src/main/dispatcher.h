#pragma once
// The launcher's command dispatcher: the one entry through which the window shell hands the
// page's command calls to the launcher.
#include "main/app.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/shell.h"

namespace qn {

/// Handles a call of one of the page's commands: inline commands are answered before it returns,
/// task commands are started on the process's runtime and answer when they end. False, with the
/// call unanswered, for a name that is not a command.
bool handle_invoke(App& app, Shell& shell, CommandCall& call);

/// The same, with task commands started on `runtime`.
bool handle_invoke(App& app, Shell& shell, Runtime& runtime, CommandCall& call);

}  // namespace qn
