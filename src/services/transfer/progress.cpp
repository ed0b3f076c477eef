/*
 * Turns each progress report of a transfer into at most one sink event. The snapshot builders fill
 * the event's variable part, and the percent helpers give its figure. emit_progress passes every
 * report through a ProgressCoalescer kept per transfer id in one process-wide map under a mutex,
 * then copies the admitted report into a models::TransferProgress. An id's entry is made on its
 * first report and erased on its first non-transferring status or by forget_progress, so a later
 * report of that id starts afresh.
 */
#include "services/transfer/progress.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace quarn::services::transfer {

ProgressSnapshot ProgressSnapshot::single_file(const std::string& name, uint64_t transferred, uint64_t total) {
  ProgressSnapshot s;
  s.file_name = name;
  s.bytes_transferred = transferred;
  s.total_bytes = total;
  s.current_file_name = name;
  s.current_file_bytes = transferred;
  s.current_file_size = total;
  // For example, 10 of 10 bytes gives 1 completed file, while 0 of 0 gives 0, so an empty file
  // never counts as completed here.
  s.completed_files = (total > 0 && transferred >= total) ? 1 : 0;
  s.total_files = 1;
  return s;
}

ProgressSnapshot ProgressSnapshot::directory(const std::string& label, uint64_t bytes, uint64_t total,
                                             const std::optional<CurrentFile>& current, uint64_t completed,
                                             uint64_t files) {
  ProgressSnapshot s;
  s.file_name = label;
  s.bytes_transferred = bytes;
  s.total_bytes = total;
  if (current) {
    s.current_file_name = current->name;
    s.current_file_bytes = current->bytes;
    s.current_file_size = current->size;
  }
  s.completed_files = completed;
  s.total_files = files;
  return s;
}

uint8_t truncated_percent(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  double p = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  // Clamped so that a done beyond total cannot wrap the cast: 600 of 200 is 300.0, which returns
  // 255.
  if (p >= 255.0) return 255;
  if (p <= 0.0) return 0;
  return static_cast<uint8_t>(p);
}

uint8_t rounded_percent(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  // Halves round away from zero: 1 of 200 is 0.5, giving 1, and 199 of 200 is 99.5, giving 100.
  double p = std::round(static_cast<double>(done) / static_cast<double>(total) * 100.0);
  if (p >= 100.0) return 100;
  if (p <= 0.0) return 0;
  return static_cast<uint8_t>(p);
}

uint8_t bounded_percent(uint64_t done, uint64_t total) {
  // Unlike the other two rules, an empty total counts as finished.
  if (total == 0) return 100;
  // For example, 300 of 200 truncates to 255 (clamped) and ends as 100.
  return std::min<uint8_t>(truncated_percent(done, total), 100);
}

ProgressCoalescer::Said ProgressCoalescer::said(uint8_t percent, const ProgressSnapshot& s) {
  return Said{percent,           s.bytes_transferred, s.total_bytes,      s.current_file_bytes,
              s.current_file_size, s.completed_files,   s.current_file_name, s.in_place,
              s.partly_overwritten, s.time_not_kept, s.existence_unknown, s.refused};
}

bool ProgressCoalescer::admit(uint8_t percent, models::TransferStatus status, const ProgressSnapshot& s,
                              Clock::time_point now, bool landmark) {
  Said now_said = said(percent, s);
  const bool running = status == models::TransferStatus::Transferring;
  // Only a running transfer that already sent a report is throttled; a first report and any final
  // status always pass.
  if (running && any_) {
    // The comparison covers only Said's fields, so a change in file_name, total_files or
    // refused_files alone counts as a repeat.
    if (now_said == last_) return false;
    const bool file_end = s.current_file_bytes && s.current_file_size && *s.current_file_bytes == *s.current_file_size;
    const bool first_moved = !moved_ && s.bytes_transferred > 0;
    // Reports 40 ms and 120 ms after a send: the first is dropped and the second passes, unless a
    // landmark, a file's end or the first moved bytes lets it through sooner.
    if (!landmark && !file_end && !first_moved && now - last_sent_ < kProgressInterval) return false;
  }
  any_ = true;
  // Once a sent report carried bytes this stays true, so first_moved can fire only once per
  // coalescer.
  moved_ = moved_ || s.bytes_transferred > 0;
  // Updated only on a sent report, so the interval runs from the last event, not from the last
  // report.
  last_sent_ = now;
  last_ = std::move(now_said);
  return true;
}

namespace {

// The coalescers of the transfers that run, by transfer id.
struct Coalescers {
  // Entries of transfers that ended without saying so are dropped once this
  // many are kept and they have been silent for a while.
  static constexpr size_t kKeep = 256;
  static constexpr std::chrono::seconds kSilent{60};

  std::mutex mutex;
  std::unordered_map<std::string, ProgressCoalescer> by_id;

  bool admit(const std::string& id, uint8_t percent, models::TransferStatus status, const ProgressSnapshot& s,
             bool landmark) {
    const auto now = ProgressCoalescer::Clock::now();
    std::lock_guard<std::mutex> l(mutex);
    auto it = by_id.find(id);
    if (it == by_id.end()) {
      // Pruning runs only when a new id arrives at 256 kept entries, and keeps every entry sent
      // within 60 s, so the map may stay above 256.
      if (by_id.size() >= kKeep) {
        std::erase_if(by_id, [&](const auto& e) { return now - e.second.last_sent() > kSilent; });
      }
      it = by_id.emplace(id, ProgressCoalescer{}).first;
    }
    const bool send = it->second.admit(percent, status, s, now, landmark);
    // A final state ends what was sent for the id.
    if (status != models::TransferStatus::Transferring) by_id.erase(it);
    return send;
  }
};

Coalescers& coalescers() {
  // A function-local static, built once on first use and shared by every transfer.
  static Coalescers c;
  return c;
}

}  // namespace

void emit_progress(ProgressSink& sink, const std::string& transfer_id, uint8_t percent, models::TransferStatus status,
                   const ProgressSnapshot& s, bool landmark) {
  if (!coalescers().admit(transfer_id, percent, status, s, landmark)) return;
  models::TransferProgress p;
  p.transfer_id = transfer_id;
  p.file_name = s.file_name;
  p.progress = percent;
  p.status = status;
  p.bytes_transferred = s.bytes_transferred;
  p.total_bytes = s.total_bytes;
  p.current_file_name = s.current_file_name;
  p.current_file_bytes_transferred = s.current_file_bytes;
  p.current_file_total_bytes = s.current_file_size;
  p.completed_files = s.completed_files;
  p.total_files = s.total_files;
  p.in_place = s.in_place;
  p.partly_overwritten = s.partly_overwritten;
  p.time_not_kept = s.time_not_kept;
  p.existence_unknown = s.existence_unknown;
  p.refused = s.refused;
  p.refused_files = s.refused_files;
  // The mutex was released when admit returned, so a slow sink does not hold up other transfers'
  // coalescing.
  sink.send(p);
}

void forget_progress(const std::string& transfer_id) {
  auto& c = coalescers();
  std::lock_guard<std::mutex> l(c.mutex);
  // An id with no entry is left as it is.
  c.by_id.erase(transfer_id);
}

}  // namespace quarn::services::transfer
