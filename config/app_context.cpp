/*
 * Assembles the launcher's application context from the compiled-in identity, window settings,
 * policy and permissions. It also narrows that context to the part the window shell receives.
 * own_version parses the identity's version text and aborts the process when it does not parse, so
 * build_context and launcher_version never return without a parsed version. shell_context takes
 * the context by value and moves its windows, permissions and bridge scripts out, so a caller that
 * still needs them passes a copy.
 */
#include "config/app_context.h"

#include <cstdio>
#include <cstdlib>

namespace qn {
namespace {

SemanticVersion own_version() {
  auto parsed = semantic_version_parse(app_identity().version);
  if (!parsed) {
    // A broken build: the constant above does not parse.
    std::fprintf(stderr, "invalid launcher version: %s\n", parsed.error().c_str());
    std::abort();
  }
  return *parsed;
}

}  // namespace

// Parses the text and formats it again rather than returning the identity text as it stands, so a
// version that does not parse aborts here too.
std::string launcher_version() { return semantic_version_text(own_version()); }

AppContext build_context(AssetTable assets) {
  const AppIdentity identity = app_identity();
  AppConfig config{
      .identity = identity,
      .windows = {main_window_settings()},
      .security = SecuritySettings{.csp = content_security_policy, .rewrite_policy = true},
      .switches = AppSwitches{},
      .packaging = PackagingSettings{},
  };
  config.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
                            "icons/icon.ico"};
  // Each field becomes an owned std::string, while the config keeps the identity as views of the
  // compiled-in texts. own_version runs a second time here, on the same constant.
  PackageInfo package{
      .product_name = std::string(identity.product_name),
      .version = own_version(),
      .authors = std::string(identity.authors),
      .description = std::string(identity.description),
      .package_name = std::string(identity.package_name),
  };
  return AppContext{
      .config = std::move(config),
      .assets = assets,
      .default_window_icon = default_window_icon(),
      .package = std::move(package),
      .pattern = PagePattern::plain,
      .permissions = main_window_permissions(),
      .bridge_scripts = {shell_bridge_script()},
  };
}

ShellContext shell_context(AppContext context) {
  const AppIdentity& identity = context.config.identity;
  const SemanticVersion& version = context.package.version;
  return ShellContext{
      .config =
          ShellConfig{
              .identity =
                  ShellIdentity{
                      .product_name = identity.product_name,
                      .package_name = identity.package_name,
                      .version = identity.version,
                      .bundle_identifier = identity.bundle_identifier,
                  },
              .windows = std::move(context.config.windows),
              .csp = context.config.security.csp,
          },
      .version = ShellVersion{.major = version.major, .minor = version.minor, .patch = version.patch},
      .assets = context.assets,
      .default_window_icon = context.default_window_icon,
      .permissions = std::move(context.permissions),
      .bridge_scripts = std::move(context.bridge_scripts),
  };
}

}  // namespace qn
