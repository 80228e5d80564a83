#pragma once

namespace telvar::app {

// Start-up marks for the window benchmark: when TELVAR_TIMING_LOG names a file, each mark
// appends a line "name milliseconds" to it (wall clock, milliseconds since the epoch, the clock
// the page's own performance.timeOrigin uses). Without the variable a mark does nothing.
void timing_mark(const char* name);

}  // namespace telvar::app
