// The page's bridge table (frontend/js/bridge.js) against the commands the dispatcher registers:
// every method names a command of this program, and a command's required keys are among the
// method's parameters. Commands of modules still being built answer the shell's "not found".
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/test_core.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::test {
namespace {

struct Row {
  std::string method;
  std::string command;
  std::vector<std::string> keys;
};

std::vector<Row> bridge_table() {
  auto source = read_file(fs::path(TELVAR_SOURCE_DIR) / "frontend" / "js" / "bridge.js");
  EXPECT_TRUE(source.ok());
  std::vector<Row> rows;
  std::regex row(R"(\['(\w+)', '(\w+)', \[([^\]]*)\]\])");
  std::regex key(R"('(\w+)')");
  for (std::sregex_iterator it(source->begin(), source->end(), row), end; it != end; ++it) {
    Row r{(*it)[1], (*it)[2], {}};
    std::string keys = (*it)[3];
    for (std::sregex_iterator k(keys.begin(), keys.end(), key); k != end; ++k) r.keys.push_back((*k)[1]);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Commands that would do something real when called without arguments (a dialog, a browser
// sign-in, the window): only their presence is checked.
// Commands whose every argument may be left out, and that would then go to the network.
const std::set<std::string> kNotCalled = {"login_microsoft",  "pick_game_folder",  "show_window",
                                          "hide_to_tray",     "restore_from_tray", "get_versions",
                                          "get_servers_page", "get_all_servers",   "get_news"};

TEST(CommandsPageBridge, EveryMethodReachesARegisteredCommandWithItsKeys) {
  auto rows = bridge_table();
  ASSERT_EQ(rows.size(), 40u);
  TestCore t;
  std::set<std::string> seen;
  for (const auto& r : rows) {
    EXPECT_TRUE(seen.insert(r.command).second) << r.command << " twice";
    if (!t.dispatcher->has(r.command)) {
      ADD_FAILURE() << r.method << ": " << r.command << " is not registered";
      continue;
    }
    if (r.keys.empty() || kNotCalled.count(r.command)) continue;
    // Without arguments the first required key is named; it must be one the page sends.
    commands::Answer a = t.call(r.command);
    if (a.ok) continue;  // every key optional
    std::string text = a.value.get<std::string>();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("^invalid args `(\\w+)` for command `(\\w+)`: ")))
        << r.command << ": " << text;
    EXPECT_EQ(m[2].str(), r.command);
    EXPECT_NE(std::find(r.keys.begin(), r.keys.end(), m[1].str()), r.keys.end()) << r.command << " wants " << m[1];
  }
}

TEST(CommandsPageBridge, EveryRegisteredCommandHasAMethod) {
  std::set<std::string> in_table;
  for (const auto& r : bridge_table()) in_table.insert(r.command);
  TestCore t;
  for (const auto& name : t.dispatcher->names())
    EXPECT_TRUE(in_table.count(name)) << name << " has no method in the bridge";
}

}  // namespace
}  // namespace telvar::test
