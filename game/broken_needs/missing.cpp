// Zarnovel.Missing: a supplementary module the game is linked against but that
// no build ships.

extern "C" __attribute__((visibility("default"))) int zarnovel_missing_value() {
  return 7;
}
