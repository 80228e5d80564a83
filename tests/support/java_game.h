// A tiny game for launch tests, built once per process with the machine's javac and jar.
//
// Its main class `telvar.test.Game` prints every argument as "arg {}", a line ending in CRLF,
// one line on standard error, the name read from a class of the library jar, whether the
// natives folder holds libtelvar.so, and its working folder; then it waits while the file named
// by -Dgame.hold is missing, writes the file named by -Dgame.marker, prints a last line without
// a line feed and exits with -Dgame.exit (default 0). `telvar.fabric.Knot` in the loader jar
// prints "fabric main" and runs the game.
#pragma once

#include <filesystem>
#include <string>

namespace telvar::test {

struct JavaGame {
  std::string client_jar;   // telvar/test/Game.class
  std::string helper_jar;   // telvar/lib/Helper.class
  std::string fabric_jar;   // telvar/fabric/Knot.class
  std::string natives_jar;  // libtelvar.so
};

// Throws when javac or jar fail.
const JavaGame& java_game();

}  // namespace telvar::test
