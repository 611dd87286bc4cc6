/*
 * Keeps a process-wide, mutex-guarded queue of recent click records: each append first drops the
 * front once capacity is reached, and every read returns a copy taken under the same lock.
 */
#include "app/shell/click_records.hpp"

#include <deque>
#include <mutex>

namespace app {
namespace {

struct Ring {
  std::mutex mutex;
  std::deque<LumivaleClickRecord> records;
};

Ring& ring() {
  static Ring* r = new Ring();  // outlives every thread that records
  return *r;
}

}  // namespace

void record_lumivale_click(LumivaleClickRecord record) {
  Ring& r = ring();
  std::lock_guard lock(r.mutex);
  // At capacity the oldest record goes first, so the queue never holds more than
  // kLumivaleClickCapacity entries.
  if (r.records.size() >= kLumivaleClickCapacity) r.records.pop_front();
  r.records.push_back(std::move(record));
}

std::vector<LumivaleClickRecord> recent_lumivale_clicks() {
  Ring& r = ring();
  std::lock_guard lock(r.mutex);
  return {r.records.begin(), r.records.end()};
}

void clear_lumivale_clicks() {
  Ring& r = ring();
  std::lock_guard lock(r.mutex);
  r.records.clear();
}

}  // namespace app
