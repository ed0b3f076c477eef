/*
 * Exercises the transfer registry and cancellation state held in the models layer. The registry
 * keeps at most a thousand transfers, lists them newest first by first record, updates a repeated
 * id in place, and empties once its inner store is poisoned. Cancellation hands out a guard per
 * tracked id: cancel answers true only while a guard is live, a second track of an id takes over,
 * and a poisoned flag store makes cancel answer false while track still works.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "models/transfer.h"

using namespace quarn::models;

namespace {
// Builds a report whose file name repeats its id; every other field keeps its default.
TransferProgress progress(const std::string& id, uint8_t pct = 0) {
  TransferProgress p;
  p.transfer_id = id;
  p.file_name = id;
  p.progress = pct;
  return p;
}
}  // namespace

TEST(TransferRegistry, KeepsThousandNewestFirstInFirstRecordOrder) {
  TransferRegistry reg;
  // 1001 ids, one past the bound of 1000, so the first recorded, t1, is the one dropped.
  for (int i = 1; i <= 1001; ++i) reg.record(progress("t" + std::to_string(i)));
  EXPECT_FALSE(reg.get("t1").has_value());
  auto all = reg.list();
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all.front().transfer_id, "t1001");
  EXPECT_EQ(all.back().transfer_id, "t2");

  // A later record of an old id keeps its place but updates the value.
  reg.record(progress("t2", 77));
  all = reg.list();
  EXPECT_EQ(all.back().transfer_id, "t2");
  EXPECT_EQ(all.back().progress, 77);
  EXPECT_EQ(reg.get("t2")->progress, 77);
}

TEST(TransferRegistry, PoisonedRegistryDropsSilently) {
  TransferRegistry reg;
  reg.record(progress("a"));
  // Poisoning clears what was kept, "a", and refuses the later "b" without throwing.
  reg.inner_for_test().poison_for_test();
  reg.record(progress("b"));
  EXPECT_FALSE(reg.get("a").has_value());
  EXPECT_TRUE(reg.list().empty());
}

TEST(Cancellation, TrackCancelAndRelease) {
  CancellationState state;
  EXPECT_FALSE(state.cancel("never"));
  {
    auto guard = state.track("x");
    EXPECT_FALSE(guard.is_cancelled());
    EXPECT_TRUE(state.cancel("x"));
    EXPECT_TRUE(state.cancel("x"));  // still running: true again
    EXPECT_TRUE(guard.is_cancelled());
  }
  EXPECT_FALSE(state.cancel("x"));  // ended
}

TEST(Cancellation, SecondTrackReplacesFirstAndEitherEndUnregisters) {
  CancellationState state;
  auto first = std::make_unique<TransferCancellation>(state.track("same"));
  auto second = std::make_unique<TransferCancellation>(state.track("same"));
  // Only the second guard sees this cancel, and dropping the first guard then unregisters the id
  // for both.
  EXPECT_TRUE(state.cancel("same"));
  EXPECT_FALSE(first->is_cancelled());
  EXPECT_TRUE(second->is_cancelled());
  first.reset();
  EXPECT_FALSE(state.cancel("same"));
}

TEST(Cancellation, FailureInsideLockPoisonsAndCancelAnswersFalse) {
  CancellationState state;
  auto guard = state.track("t");
  try {
    // The throw leaves while the lock is held, which poisons the flags.
    auto lock = state.flags_for_test().lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.cancel("t"));
  auto other = state.track("u");  // still hands out a working guard
  EXPECT_FALSE(other.is_cancelled());
}

// The application's end cancels every running transfer, and one that
// registers afterwards starts cancelled.
TEST(Cancellation, CancelAllReachesRunningAndLaterTransfers) {
  CancellationState state;
  auto running = state.track("a");
  EXPECT_FALSE(running.is_cancelled());
  state.cancel_all();
  EXPECT_TRUE(running.is_cancelled());
  auto later = state.track("b");
  EXPECT_TRUE(later.is_cancelled());
}
