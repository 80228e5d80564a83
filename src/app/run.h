#pragma once

namespace telvar::app {

// Starts the launcher and runs its event loop; returns only by ending the process.
[[noreturn]] void run(int argc, char** argv);

}  // namespace telvar::app
