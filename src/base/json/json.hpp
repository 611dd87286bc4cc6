#pragma once

// The JSON layer in one include: the strict reader (value.hpp), the typed
// readers and the record rule (read.hpp), the writer (writer.hpp) and records
// declared once for reading and writing (record.hpp).

#include "base/json/read.hpp"    // IWYU pragma: export
#include "base/json/record.hpp"  // IWYU pragma: export
#include "base/json/value.hpp"   // IWYU pragma: export
#include "base/json/writer.hpp"  // IWYU pragma: export
