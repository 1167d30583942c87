#pragma once
// The operations the shell grants to pages, and the check it applies to every call of one of its
// own operations.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qn {

/// "module:name", the key of an operation in a permission set and in a page call.
std::string shell_operation_key(std::string_view module, std::string_view name);

/// One permission of a manifest: it allows or denies exactly one operation.
struct Permission {
  std::string identifier;  // "allow-<name>" or "deny-<name>"
  std::string operation;   // the operation's name within its module
  bool allow = true;
};

/// The shell's description of one module's permission vocabulary (or of its core).
struct PermissionManifest {
  std::string module;                    // "core" for the core's manifest
  std::vector<Permission> permissions;   // none for the core
  std::vector<std::string> default_set;  // "allow-<name>" of the module, or "<module>:default" for the core
};

/// Who makes a call: the calling window's label and whether its page is the local one.
struct Caller {
  std::string window_label;
  std::string webview_label;
  bool local = true;
};

/// One grant of an operation.
struct PermissionGrant {
  std::vector<std::string> window_labels;   // label patterns ("*" and "?" are wildcards)
  std::vector<std::string> webview_labels;  // label patterns
  bool local = true;                        // granted to the local page only
};

/// The operations granted to pages, and the vocabulary they were built from.
struct PermissionSet {
  std::map<std::string, std::vector<PermissionGrant>> allowed;  // key "module:name"
  std::map<std::string, std::vector<PermissionGrant>> denied;
  std::vector<PermissionManifest> manifests;
};

/// Success when `set` grants `operation` ("module:name") to `caller`; otherwise the refusal,
/// which names the operation. An operation that is not in the allowed table is refused.
Status check_permission(const PermissionSet& set, std::string_view operation, const Caller& caller);

/// Matches a label against a pattern in which "*" stands for any text and "?" for one character.
bool label_pattern_matches(std::string_view pattern, std::string_view label);

}  // namespace qn
