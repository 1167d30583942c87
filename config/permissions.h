#pragma once
// The window shell's permission vocabulary and which of its operations the launcher's page may call.
#include <span>
#include <string_view>

#include "platform/shell/permission_set.h"

namespace qn {

/// One operation of the shell, by module; `in_default_set` when the module's default set has it.
struct ShellOperation {
  std::string_view module;
  std::string_view name;
  bool in_default_set = false;
};

/// Every operation the shell's permission vocabulary describes (165 in nine modules).
std::span<const ShellOperation> shell_operation_catalog();

/// The nine modules, in catalog order.
std::span<const std::string_view> shell_modules();

/// The 97 operations the page in the window "main" may call, granted to "main" and the local page.
PermissionSet main_window_permissions();

}  // namespace qn
