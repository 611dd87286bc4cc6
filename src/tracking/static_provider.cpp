/*
 * Holds one snapshot fixed at construction; the changed-only load returns it on the first call and
 * a null snapshot after that.
 */
#include "tracking/static_provider.hpp"

#include <memory>
#include <utility>

namespace tracking::static_provider {

// A null argument becomes an empty snapshot stamped now in UTC, so snapshot_ is never null.
StaticSnapshotProvider::StaticSnapshotProvider(provider::SharedSnapshot snapshot)
    : snapshot_(snapshot
                    ? std::move(snapshot)
                    : std::make_shared<const provider::ProviderSnapshot>(
                          provider::ProviderSnapshot{base::OffsetDateTime::now_utc(), {}, {}})) {}

base::Result<provider::SharedSnapshot> StaticSnapshotProvider::load_snapshot() { return snapshot_; }

base::Result<provider::SharedSnapshot> StaticSnapshotProvider::load_snapshot_if_changed() {
  if (handed_out_) return provider::SharedSnapshot{};
  handed_out_ = true;
  return snapshot_;
}

}  // namespace tracking::static_provider
