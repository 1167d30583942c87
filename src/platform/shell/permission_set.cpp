/*
 * Decides whether a permission set grants one of the shell's operations to a calling page,
 * matching window and view labels with a small glob.
 */
#include "platform/shell/permission_set.h"

namespace qn {

std::string shell_operation_key(std::string_view module, std::string_view name) {
  return std::string(module) + ":" + std::string(name);
}

// On a mismatch after a "*", the star takes one more label character and matching restarts just
// past it. For "a*b*c" against "axxbyyc", the first star ends up covering "xx" and the second
// "yy".
bool label_pattern_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob match with backtracking to the last "*".
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Status check_permission(const PermissionSet& set, std::string_view operation, const Caller& caller) {
  const std::string refusal = std::string(operation) + " not allowed in window \"" + caller.window_label +
                              "\" (no permission grants it to this page)";
  // The key must match exactly and case-sensitively, and only the allowed table is searched; the
  // denied table is never read here.
  auto it = set.allowed.find(std::string(operation));
  if (it == set.allowed.end()) return fail(refusal);
  for (const PermissionGrant& grant : it->second) {
    // A grant for the local page only is skipped for any other caller, whatever its labels.
    if (grant.local && !caller.local) continue;
    for (const std::string& pattern : grant.window_labels) {
      if (label_pattern_matches(pattern, caller.window_label)) return {};
    }
    for (const std::string& pattern : grant.webview_labels) {
      if (label_pattern_matches(pattern, caller.webview_label)) return {};
    }
  }
  return fail(refusal);
}

}  // namespace qn
