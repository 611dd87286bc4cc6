#pragma once

#include "base/utf8_scan.hpp"

namespace tracking::claude {
namespace utf8_scan = base::utf8_scan;
}  // namespace tracking::claude
