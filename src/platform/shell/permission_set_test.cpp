/*
 * Checks label globbing and check_permission over a small hand-built set, including the exact
 * refusal text.
 */
#include "platform/shell/permission_set.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(PermissionSet, LabelPatterns) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true},  {"main", "Main", false}, {"main", "main-2", false}, {"main", "", false},
      {"*", "", true},         {"*", "any", true},      {"ma*", "main", true},     {"ma*", "mx", false},
      {"m?in", "main", true},  {"m?in", "min", false},  {"*n", "main", true},      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
  };
  // "m?in" fails against "min" because "?" consumes exactly one character and never none.
  for (const Case& c : cases) EXPECT_EQ(label_pattern_matches(c.pattern, c.label), c.matches) << c.pattern << " " << c.label;
}

TEST(PermissionSet, GrantsMatchLabelsAndTheLocalPage) {
  PermissionSet set;
  // window:close is granted by window label to the local page only. app:name is granted by view
  // label to any page, and "view-12" fails because "?" stands for a single character.
  set.allowed["window:close"] = {{.window_labels = {"ma*"}, .webview_labels = {}, .local = true}};
  set.allowed["app:name"] = {{.window_labels = {}, .webview_labels = {"view-?"}, .local = false}};
  // This entry has a "*" pattern, but window:hide is still refused, because check_permission looks
  // only at `allowed`. "window:Close" and "close" miss through the exact key lookup.
  set.denied["window:hide"] = {{.window_labels = {"*"}, .webview_labels = {}, .local = false}};
  struct Case {
    const char* operation;
    Caller caller;
    bool granted;
  } cases[] = {
      {"window:close", {"main", "x", true}, true},
      {"window:close", {"mars", "x", true}, true},
      {"window:close", {"main", "x", false}, false},  // granted to the local page only
      {"window:close", {"side", "main", true}, false},
      {"app:name", {"any", "view-1", false}, true},    // by the view's label, local or not
      {"app:name", {"any", "view-12", true}, false},
      {"window:hide", {"main", "main", true}, false},  // only the allowed table grants
      {"window:Close", {"main", "main", true}, false},
      {"close", {"main", "main", true}, false},
  };
  for (const Case& c : cases) {
    const Status result = check_permission(set, c.operation, c.caller);
    EXPECT_EQ(static_cast<bool>(result), c.granted) << c.operation << " " << c.caller.window_label;
    // The refusal always names the caller's window label, even for an operation granted by view
    // label.
    if (!result) {
      EXPECT_EQ(result.error(), std::string(c.operation) + " not allowed in window \"" + c.caller.window_label +
                                    "\" (no permission grants it to this page)");
    }
  }
}

}  // namespace
}  // namespace qn
