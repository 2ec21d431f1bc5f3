// Zarnovel.Broken: a supplementary module built against a symbol that no loaded
// code defines, so the dynamic linker refuses it.

extern "C" int zarnovel_symbol_nobody_defines();

extern "C" __attribute__((visibility("default"))) int zarnovel_broken_value() {
  return zarnovel_symbol_nobody_defines() + 1;
}
