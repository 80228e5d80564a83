// The core's module folders drawn from their `#include "..."` lines: no two modules include each
// other (directly or round a longer loop), the bottom layer and the core's own top-level files
// include nothing above the bottom, and the command layer is reached only by the registrations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace telvar::test {
namespace {

namespace fs = std::filesystem;

// Files directly in src/core (core.h, config.h, data_folder.h...) form the module "(core)".
const std::string kRoot = "(core)";
// Below every domain module: they include only one another.
const std::set<std::string> kBottom = {"util", "net", "platform", "runtime", "app_handle"};

struct IncludeLine {
  std::string file;    // the including file, relative to src/core
  std::string target;  // the included file, relative to src/core
};

std::string module_of(const std::string& rel) {
  const auto slash = rel.find('/');
  return slash == std::string::npos ? kRoot : rel.substr(0, slash);
}

std::string file_name(const std::string& rel) { return fs::path(rel).filename().string(); }

// Every `#include "x"` of the tree's sources that names a file of the tree.
std::vector<IncludeLine> read_tree(const fs::path& root) {
  static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<IncludeLine> lines;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string rel = entry.path().lexically_relative(root).generic_string();
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, include_line) && fs::exists(root / m[1].str())) lines.push_back({rel, m[1].str()});
  }
  return lines;
}

// module -> module it includes -> one line that shows it ("file: target").
using Graph = std::map<std::string, std::map<std::string, std::string>>;

Graph module_graph(const std::vector<IncludeLine>& lines) {
  Graph g;
  for (const auto& l : lines) {
    const auto from = module_of(l.file), to = module_of(l.target);
    if (from != to) g[from].emplace(to, l.file + ": " + l.target);
  }
  return g;
}

// A loop of modules each including the next ("a -> b -> a"), or empty when there is none.
std::string find_cycle(const Graph& g) {
  std::map<std::string, int> state;  // 1: on the current path, 2: done
  std::vector<std::string> path;
  std::string found;
  std::function<void(const std::string&)> visit = [&](const std::string& m) {
    state[m] = 1;
    path.push_back(m);
    if (auto it = g.find(m); it != g.end())
      for (const auto& [to, shown] : it->second) {
        if (!found.empty()) break;
        if (state[to] == 1) {
          auto start = std::find(path.begin(), path.end(), to);
          for (auto p = start; p != path.end(); ++p) found += *p + " -> ";
          found += to;
        } else if (state[to] == 0) {
          visit(to);
        }
      }
    path.pop_back();
    state[m] = 2;
  };
  for (const auto& [m, edges] : g)
    if (found.empty() && state[m] == 0) visit(m);
  return found;
}

// Whether this include runs back up the layers: bottom and top-level files include only the
// bottom; only a module's commands.cpp includes the command layer; the command layer includes
// no domain module, except that its registration list names them all.
bool runs_up(const IncludeLine& l) {
  const auto from = module_of(l.file), to = module_of(l.target);
  if (from == to) return false;
  if (kBottom.count(from) || from == kRoot) return !kBottom.count(to);
  if (from == "commands")
    return !(kBottom.count(to) || to == kRoot || file_name(l.file) == "register.cpp" ||
             file_name(l.file) == "modules.h");
  if (to == "commands") return file_name(l.file) != "commands.cpp";
  return false;
}

fs::path core_tree() { return fs::path(TELVAR_SOURCE_DIR) / "src" / "core"; }

TEST(IncludeGraph, NoTwoModulesIncludeEachOther) {
  const auto lines = read_tree(core_tree());
  const Graph g = module_graph(lines);
  // The reader sees the tree's real arrows.
  ASSERT_GT(lines.size(), 200u);
  ASSERT_TRUE(g.count("launch") && g.at("launch").count("gamefiles"));
  const std::string cycle = find_cycle(g);
  EXPECT_EQ(cycle, "") << [&] {
    std::string shown;
    for (const auto& [from, edges] : g)
      for (const auto& [to, line] : edges) shown += from + " -> " + to + "  (" + line + ")\n";
    return shown;
  }();
}

TEST(IncludeGraph, NoArrowRunsBackUp) {
  std::string up;
  for (const auto& l : read_tree(core_tree()))
    if (runs_up(l)) up += l.file + ": " + l.target + "\n";
  EXPECT_EQ(up, "");
}

TEST(IncludeGraph, ASmallTreeShowsItsLoopAndItsArrowsUp) {
  const std::vector<IncludeLine> loop = {{"a/x.cpp", "b/y.h"},
                                         {"b/y.cpp", "c/z.h"},
                                         {"c/z.cpp", "a/x.h"},
                                         {"c/z.h", "util/text.h"}};
  EXPECT_EQ(find_cycle(module_graph(loop)), "a -> b -> c -> a");
  EXPECT_EQ(find_cycle(module_graph({{"core.h", "auth/token_protector.h"}, {"auth/store.cpp", "core.h"}})),
            "(core) -> auth -> (core)");
  EXPECT_EQ(find_cycle(module_graph({{"a/x.cpp", "b/y.h"}, {"a/x.cpp", "util/text.h"}, {"b/y.h", "util/text.h"}})), "");

  struct Case {
    IncludeLine line;
    bool up;
  };
  const Case cases[] = {
      {{"util/fs.cpp", "settings/settings.h"}, true},
      {{"net/http.cpp", "util/text.h"}, false},
      {{"runtime/batch.cpp", "core.h"}, true},
      {{"core.h", "auth/token_protector.h"}, true},
      {{"core.h", "runtime/runtime.h"}, false},
      {{"core.h", "platform/profile.h"}, false},
      {{"sync/plan.cpp", "commands/batch.h"}, true},
      {{"sync/commands.cpp", "commands/dispatcher.h"}, false},
      {{"commands/dispatcher.cpp", "core.h"}, false},
      {{"commands/dispatcher.cpp", "launch/state.h"}, true},
      {{"commands/register.cpp", "launch/launch.h"}, false},
      {{"settings/settings.cpp", "launch/state.h"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(runs_up(c.line), c.up) << c.line.file << ": " << c.line.target;
}

}  // namespace
}  // namespace telvar::test
