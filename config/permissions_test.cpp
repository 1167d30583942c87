/*
 * Checks main_window_permissions against fixed counts and against check_permission. It counts, per
 * catalog module, the operations described and those granted, and checks that every grant names
 * only main and the local page. It also checks that each operation has exactly one allow and one
 * deny permission. Finally, check_permission must admit the page's own calls and refuse all others
 * with a fixed message, also for other windows and remote pages.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qn {
namespace {

const Caller kMain{.window_label = "main", .webview_label = "main", .local = true};

TEST(Permissions, GrantsTheDefaultSetsAndFiveWindowOperationsPerModule) {
  const PermissionSet set = main_window_permissions();
  struct Count {
    int granted = 0;
    int described = 0;
  };
  std::map<std::string, Count> counts;
  for (const ShellOperation& op : shell_operation_catalog()) {
    counts[std::string(op.module)].described++;
    // shell_operation_key builds the same key that the grants were stored under, so contains tells
    // whether this catalog operation was granted.
    if (set.allowed.contains(shell_operation_key(op.module, op.name))) counts[std::string(op.module)].granted++;
  }
  // Each pair is granted then described. The sums give 97 granted and 165 described, the two
  // totals checked below.
  const std::map<std::string, std::pair<int, int>> expected = {
      {"app", {8, 16}},  {"event", {4, 4}},  {"image", {5, 5}},     {"menu", {22, 22}},  {"path", {8, 8}},
      {"resources", {1, 1}}, {"tray", {12, 12}}, {"webview", {4, 18}}, {"window", {33, 79}},
  };
  ASSERT_EQ(counts.size(), expected.size());
  for (const auto& [module, want] : expected) {
    EXPECT_EQ(counts[module].granted, want.first) << module;
    EXPECT_EQ(counts[module].described, want.second) << module;
  }
  EXPECT_EQ(set.allowed.size(), 97u);
  EXPECT_EQ(shell_operation_catalog().size(), 165u);
  EXPECT_TRUE(set.denied.empty());
}

TEST(Permissions, EveryEntryHoldsOneGrantForMainAndTheLocalPage) {
  const PermissionSet set = main_window_permissions();
  for (const auto& [op, grants] : set.allowed) {
    ASSERT_EQ(grants.size(), 1u) << op;
    EXPECT_EQ(grants[0].window_labels, std::vector<std::string>{"main"}) << op;
    EXPECT_TRUE(grants[0].webview_labels.empty()) << op;
    EXPECT_TRUE(grants[0].local) << op;
  }
}

TEST(Permissions, ManifestsDescribeEveryOperationOnceAllowedAndOnceDenied) {
  const PermissionSet set = main_window_permissions();
  // Ten manifests, core first and then one per module. Core has no permissions of its own, and its
  // default set holds the nine module:default names.
  ASSERT_EQ(set.manifests.size(), 10u);
  EXPECT_EQ(set.manifests[0].module, "core");
  EXPECT_TRUE(set.manifests[0].permissions.empty());
  EXPECT_EQ(set.manifests[0].default_set.size(), 9u);
  std::size_t permissions = 0, allows = 0;
  std::set<std::string> ids;
  for (const PermissionManifest& m : set.manifests) {
    for (const Permission& p : m.permissions) {
      ++permissions;
      allows += p.allow;
      // Keys join module and identifier, so the same identifier in two modules does not count as a
      // duplicate.
      EXPECT_TRUE(ids.insert(m.module + "/" + p.identifier).second) << p.identifier;
    }
  }
  // Two permissions per operation, 165 allow and 165 deny, make 330 in all.
  EXPECT_EQ(permissions, 330u);
  EXPECT_EQ(allows, 165u);
}

TEST(Permissions, ThePagesOwnCallsAreGranted) {
  const PermissionSet set = main_window_permissions();
  for (const char* op : {"event:listen", "event:unlisten", "window:is_fullscreen", "window:set_fullscreen",
                         "window:minimize", "window:unminimize", "window:set_focus", "window:close",
                         "window:inner_size", "window:title", "app:version"}) {
    EXPECT_TRUE(check_permission(set, op, kMain)) << op;
  }
}

TEST(Permissions, OperationsOutsideTheSetAreRefusedByName) {
  const PermissionSet set = main_window_permissions();
  for (const char* op : {"window:set_title", "window:set_size", "window:set_position", "window:create",
                         "window:maximize", "window:set_simple_fullscreen", "app:hide", "app:exit",
                         "webview:create", "webview:set_zoom", "window:fly", "status", ""}) {
    auto result = check_permission(set, op, kMain);
    ASSERT_FALSE(result) << op;
    // The message repeats the operation name as given and the quoted window label. The empty name
    // and a name with no module prefix, such as status, get the same form.
    EXPECT_EQ(result.error(), std::string(op) + " not allowed in window \"main\" (no permission grants it to this page)");
  }
}

TEST(Permissions, OtherWindowsAndRemotePagesAreGrantedNothing) {
  const PermissionSet set = main_window_permissions();
  struct Case {
    Caller caller;
    bool granted;
  } cases[] = {
      {{"main", "main", true}, true},
      {{"Main", "Main", true}, false},
      {{"main2", "main2", true}, false},
      {{"mai", "mai", true}, false},
      {{"", "", true}, false},
      {{"main", "main", false}, false},  // a remote page, even in "main"
  };
  // Labels must match exactly and case-sensitively, so prefixes and extensions of main are
  // refused, and local set to false is refused even in main.
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<bool>(check_permission(set, "window:is_fullscreen", c.caller)), c.granted)
        << c.caller.window_label << " local=" << c.caller.local;
  }
}

}  // namespace
}  // namespace qn
