/*
 * Compiles three small Java classes from text embedded here, packs each of them and a placeholder
 * native file into its own jar, and keeps the bytes of the four jars in memory. The work happens
 * on the first call of java_game; later calls get the same object. Sources must be on disk before
 * javac runs and class files before jar does, and a failing step ends the build with an exception.
 */
#include "support/java_game.h"

#include <mutex>
#include <stdexcept>

#include "platform/platform.h"
#include "support/test_core.h"
#include "util/fs.h"

namespace telvar::test {

namespace {

// The switches are system properties, so they are given as -D options and not as program
// arguments. The marker is created only after the hold file exists. A missing or non-numeric
// game.exit gives exit code 0.
const char* const kGame = R"(package telvar.test;

public class Game {
  public static void main(String[] args) throws Exception {
    for (String a : args) System.out.println("arg " + a);
    System.out.print("crlf line\r\n");
    System.err.println("stderr line");
    Class<?> helper = Class.forName("telvar.lib.Helper");
    System.out.println("library " + helper.getMethod("name").invoke(null));
    java.io.File natives = new java.io.File(System.getProperty("java.library.path"), "libtelvar.so");
    System.out.println("natives " + natives.isFile());
    System.out.println("cwd " + new java.io.File(".").getCanonicalPath());
    String hold = System.getProperty("game.hold");
    if (hold != null) {
      while (!new java.io.File(hold).exists()) Thread.sleep(5);
    }
    String marker = System.getProperty("game.marker");
    if (marker != null) new java.io.File(marker).createNewFile();
    System.out.print("last line");
    System.out.flush();
    System.exit(Integer.getInteger("game.exit", 0));
  }
}
)";

// Game looks this class up by name at run time, so it fails when the library jar is not on the
// class path.
const char* const kHelper = R"(package telvar.lib;

public class Helper {
  public static String name() { return "helper-1.0"; }
}
)";

// Knot refers to Game directly; it compiles because build passes all the sources to one javac
// call.
const char* const kKnot = R"(package telvar.fabric;

public class Knot {
  public static void main(String[] args) throws Exception {
    System.out.println("fabric main");
    telvar.test.Game.main(args);
  }
}
)";

void run(platform::Platform& p, const std::string& program, const std::vector<std::string>& args) {
  auto r = p.run_captured(program, args);
  if (!r.ok()) throw std::runtime_error(program + ": " + r.error());
  if (r->exit_code != 0) throw std::runtime_error(program + " failed: " + r->err + r->out);
}

std::string jar_of(platform::Platform& p, const std::filesystem::path& root, const std::filesystem::path& out,
                   const std::vector<std::string>& entries) {
  // M leaves out the manifest. -C applies only to the path right after it, so each call passes a
  // single entry.
  std::vector<std::string> args = {"cfM", out.string(), "-C", root.string()};
  args.insert(args.end(), entries.begin(), entries.end());
  run(p, "jar", args);
  auto bytes = read_file(out);
  if (!bytes.ok()) throw std::runtime_error(bytes.error());
  return *bytes;
}

JavaGame build() {
  static TempDir dir;  // lives as long as the process
  auto p = platform::make_native_platform();
  const auto src = dir / "src";
  const auto classes = dir / "classes";
  std::filesystem::create_directories(src);
  std::filesystem::create_directories(classes);
  const std::pair<const char*, const char*> files[] = {{"Game.java", kGame},
                                                       {"Helper.java", kHelper},
                                                       {"Knot.java", kKnot}};
  // With -d javac lays classes out by package, which gives the entry paths used below, such as
  // telvar/test/Game.class.
  std::vector<std::string> javac = {"-d", classes.string()};
  for (const auto& [name, text] : files) {
    if (!write_file(src / name, text).ok()) throw std::runtime_error("cannot write java sources");
    javac.push_back((src / name).string());
  }
  run(*p, "javac", javac);
  // Game only tests that this file exists, so it need not be loadable.
  if (!write_file(classes / "libtelvar.so", "not really a shared library").ok())
    throw std::runtime_error("cannot write natives");

  JavaGame g;
  g.client_jar = jar_of(*p, classes, dir / "client.jar", {"telvar/test/Game.class"});
  g.helper_jar = jar_of(*p, classes, dir / "helper.jar", {"telvar/lib/Helper.class"});
  g.fabric_jar = jar_of(*p, classes, dir / "fabric.jar", {"telvar/fabric/Knot.class"});
  g.natives_jar = jar_of(*p, classes, dir / "natives.jar", {"libtelvar.so"});
  return g;
}

}  // namespace

const JavaGame& java_game() {
  static std::once_flag once;
  static JavaGame game;
  // If build throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] { game = build(); });
  return game;
}

}  // namespace telvar::test
