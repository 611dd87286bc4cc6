#pragma once

// A fresh folder under the system's temporary folder, removed with
// everything in it when dropped; empty when it could not be made.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench_support {

struct TempFolder {
  std::filesystem::path path;

  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lumivale-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

}  // namespace bench_support
