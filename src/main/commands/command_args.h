#pragma once
// The arguments of one page command call, taken by key as the window shell does.
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qn {

class CommandArgs {
 public:
  /// The arguments of a call of `command`, as the JSON text the page passed.
  CommandArgs(std::string command, std::string args_json)
      : command_(std::move(command)), args_json_(std::move(args_json)) {}

  /// The text under `key`; fails with the shell's argument text when it is missing or not a
  /// JSON string.
  Result<std::string> string_arg(std::string_view key) const;
  /// The bool under `key`; fails with the shell's argument text when it is missing or not a
  /// JSON bool.
  Result<bool> bool_arg(std::string_view key) const;

  const std::string& command() const { return command_; }

 private:
  std::string command_;
  std::string args_json_;
};

}  // namespace qn
