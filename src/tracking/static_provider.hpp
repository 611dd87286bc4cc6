#pragma once

// A provider that hands out one fixed snapshot once and then reports no change
// for ever: what a scripted run uses in place of the real trackers.

#include "tracking/provider.hpp"

namespace tracking::static_provider {

class StaticSnapshotProvider final : public provider::SessionProvider {
 public:
  // A null snapshot stands for an empty one.
  explicit StaticSnapshotProvider(provider::SharedSnapshot snapshot);

  // Always the fixed snapshot.
  base::Result<provider::SharedSnapshot> load_snapshot() override;
  // The fixed snapshot on the first call, null on every later one.
  base::Result<provider::SharedSnapshot> load_snapshot_if_changed() override;

 private:
  provider::SharedSnapshot snapshot_;
  bool handed_out_ = false;
};

}  // namespace tracking::static_provider
