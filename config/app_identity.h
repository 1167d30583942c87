#pragma once
// Who the launcher is towards the system: names, version and identifier, fixed at build time.
#include <string_view>

namespace qn {

/// The application's identity texts.
struct AppIdentity {
  std::string_view product_name;       // the name towards the system and of the standard menu
  std::string_view package_name;       // the executable's and the package's name
  std::string_view version;            // the launcher's own version
  std::string_view bundle_identifier;  // reverse-domain identifier of the application
  std::string_view description;
  std::string_view authors;
};

/// The launcher's identity.
constexpr AppIdentity app_identity() {
  return AppIdentity{
      .product_name = "Quor Nelith Launcher",
      .package_name = "quor-nelith-launcher",
      .version = "0.1.711",
      .bundle_identifier = "com.quornelith.launcher",
      .description = "Installs, updates and launches Quor Nelith",
      .authors = "",
  };
}

}  // namespace qn
