#pragma once
// What this process holds in memory, as Linux counts it.

namespace zarnovel::platform::desktop {

// The peak resident set size so far (VmHWM) in KiB; -1 where it cannot be read.
long PeakRssKib();

}  // namespace zarnovel::platform::desktop
