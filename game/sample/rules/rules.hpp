#pragma once
// Zarnovel.Rules: the table rules the game code shares, shipped as a
// supplementary module (aot/Zarnovel.Rules.dll.bytes) that is loaded before the
// game module, which names it as a needed library.

#define ZARNOVEL_RULES_API extern "C" __attribute__((visibility("default")))

// Tiles in one set: four colours of 1..13 twice, and two jokers.
ZARNOVEL_RULES_API int zarnovel_rules_tile_count();
// Tiles each player draws at the start of a hand (the dealer draws one more).
ZARNOVEL_RULES_API int zarnovel_rules_hand_size(int dealer);
