/*
 * Computes the set size, 4 * 13 * 2 + 2 = 106, and hands of 14, or 15 for nonzero dealer.
 */
#include "rules.hpp"

namespace {
constexpr int kColours = 4;
constexpr int kNumbers = 13;
constexpr int kCopies = 2;
constexpr int kJokers = 2;
constexpr int kHand = 14;
}  // namespace

int zarnovel_rules_tile_count() {
  return kColours * kNumbers * kCopies + kJokers;
}

int zarnovel_rules_hand_size(int dealer) {
  return dealer ? kHand + 1 : kHand;
}
