#pragma once
// The launcher's page files: the table built from the directory ui when the launcher was built.
#include "platform/shell/asset_table.h"

namespace qn {

/// The table built from the directory ui when the launcher was built.
AssetTable embedded_asset_table();

}  // namespace qn
