/*
 * Builds permission manifests from the shell's operation catalog and grants the main window every
 * module's default set plus five window operations. Each module gets an allow and a deny
 * permission per operation. A core manifest, placed first, lists each module's default set by the
 * name "module:default". main_window_permissions resolves those names back to module manifests and
 * records one grant per allowed operation.
 */
#include "config/permissions.h"

#include <array>

namespace qn {
namespace {

// The window's own operations that the page needs beyond the window module's default set.
constexpr std::array<std::string_view, 5> kExtraWindowOperations = {
    "close", "minimize", "set_focus", "set_fullscreen", "unminimize"};

constexpr std::string_view kMainLabel = "main";

std::string allow_id(std::string_view name) { return "allow-" + std::string(name); }

std::vector<PermissionManifest> build_manifests() {
  std::vector<PermissionManifest> manifests;
  PermissionManifest core{.module = "core", .permissions = {}, .default_set = {}};
  for (std::string_view module : shell_modules()) {
    PermissionManifest m{.module = std::string(module), .permissions = {}, .default_set = {}};
    // The whole catalog is scanned once per module, so each module's permissions follow catalog
    // order.
    for (const ShellOperation& op : shell_operation_catalog()) {
      if (op.module != module) continue;
      m.permissions.push_back({allow_id(op.name), std::string(op.name), true});
      m.permissions.push_back({"deny-" + std::string(op.name), std::string(op.name), false});
      if (op.in_default_set) m.default_set.push_back(allow_id(op.name));
    }
    core.default_set.push_back(std::string(module) + ":default");
    manifests.push_back(std::move(m));
  }
  // Inserting core at the front after the loop puts it first, with the modules behind it in
  // shell_modules order.
  manifests.insert(manifests.begin(), std::move(core));
  return manifests;
}

const PermissionManifest* find_manifest(const std::vector<PermissionManifest>& manifests, std::string_view module) {
  for (const PermissionManifest& m : manifests) {
    if (m.module == module) return &m;
  }
  return nullptr;
}

// Adds the operation that `permission_id` of `module` allows to `set`, with `grant`.
void grant_permission(PermissionSet& set, const PermissionManifest& manifest, std::string_view permission_id,
                      const PermissionGrant& grant) {
  for (const Permission& p : manifest.permissions) {
    if (p.identifier != permission_id) continue;
    auto& table = p.allow ? set.allowed : set.denied;
    auto& grants = table[shell_operation_key(manifest.module, p.operation)];
    // Only the first grant for an operation is kept, so granting the same operation twice, from a
    // default set and from kExtraWindowOperations, leaves one entry. An identifier absent from the
    // manifest adds nothing.
    if (grants.empty()) grants.push_back(grant);
    return;
  }
}

}  // namespace

PermissionSet main_window_permissions() {
  PermissionSet set;
  set.manifests = build_manifests();
  const PermissionGrant grant{.window_labels = {std::string(kMainLabel)}, .webview_labels = {}, .local = true};

  // The core's default set names the modules' default sets; each of those names permissions.
  const PermissionManifest* core = find_manifest(set.manifests, "core");
  for (const std::string& member : core->default_set) {
    // Cuts the member at its colon, so "window:default" names the module "window".
    std::string_view module = std::string_view(member).substr(0, member.find(':'));
    const PermissionManifest* manifest = find_manifest(set.manifests, module);
    for (const std::string& permission : manifest->default_set) grant_permission(set, *manifest, permission, grant);
  }
  const PermissionManifest* window = find_manifest(set.manifests, "window");
  for (std::string_view op : kExtraWindowOperations) grant_permission(set, *window, allow_id(op), grant);
  return set;
}

}  // namespace qn
