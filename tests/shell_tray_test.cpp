/*
 * Checks the tray's menu entries, what choosing one does, and which mouse events on the icon
 * count. A test hands a FakeApp to a handler, then reads back the calls its main window recorded
 * and the exit codes it was asked for. Steps that need clean records take a new FakeApp, because
 * the records add up.
 */
#include <gtest/gtest.h>

#include "shell/tray.h"
#include "support/test_core.h"

namespace telvar::shell {
namespace {

using test::FakeApp;
using Calls = std::vector<std::string>;
// Vectors compare element by element, so the order counts as well as the calls: showing before
// unminimizing would fail.
const Calls kBringBack = {"unminimize", "show", "set_focus"};

TEST(ShellTray, MenuHasShowThenQuit) {
  auto items = tray_menu_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "show");
  EXPECT_EQ(items[0].text, "Открыть TELVAR Launcher");
  EXPECT_EQ(items[1].id, "quit");
  EXPECT_EQ(items[1].text, "Выход");
  EXPECT_TRUE(items[0].enabled && items[1].enabled);
  EXPECT_EQ(kTrayTooltip, "TELVAR Launcher");
}

TEST(ShellTray, MenuItemsBringTheWindowBackOrQuit) {
  FakeApp app;
  app.main_window->visible = false;
  app.main_window->minimized = true;
  on_tray_menu_event(app, "show");
  EXPECT_EQ(app.main_window->calls(), kBringBack);
  EXPECT_TRUE(app.main_window->visible);
  EXPECT_FALSE(app.main_window->minimized);
  EXPECT_TRUE(app.main_window->focused);
  EXPECT_TRUE(app.exit_requests().empty());

  FakeApp quitting;
  on_tray_menu_event(quitting, "quit");
  EXPECT_EQ(quitting.exit_requests(), std::vector<int>{0});
  EXPECT_TRUE(quitting.main_window->calls().empty());

  FakeApp other;
  // Ids match exactly, case included, so near misses do nothing.
  for (const char* id : {"", "Show", "QUIT", "hide"}) on_tray_menu_event(other, id);
  EXPECT_TRUE(other.main_window->calls().empty());
  EXPECT_TRUE(other.exit_requests().empty());
}

TEST(ShellTray, EachFailedStepIsIgnoredAndAMissingWindowIsNoFault) {
  FakeApp app;
  // Two steps in a row fail, yet set_focus must still be attempted.
  app.main_window->fail_on("unminimize", "no");
  app.main_window->fail_on("show", "no");
  on_tray_menu_event(app, "show");
  EXPECT_EQ(app.main_window->calls(), kBringBack);

  FakeApp empty;
  empty.main_window = nullptr;
  on_tray_menu_event(empty, "show");
  on_tray_icon_event(empty, {});
  EXPECT_TRUE(empty.exit_requests().empty());
}

TEST(ShellTray, OnlyAReleasedLeftClickOnTheIconActs) {
  using K = TrayIconEvent::Kind;
  struct Case {
    TrayIconEvent event;
    bool acts;
  };
  // Each row after the first differs from it in one field, so a failing row points to the
  // condition that was dropped.
  const Case cases[] = {
      {{K::Click, MouseButton::Left, ButtonState::Released}, true},
      {{K::Click, MouseButton::Left, ButtonState::Pressed}, false},
      {{K::Click, MouseButton::Right, ButtonState::Released}, false},
      {{K::Click, MouseButton::Middle, ButtonState::Released}, false},
      {{K::DoubleClick, MouseButton::Left, ButtonState::Released}, false},
      {{K::Enter, MouseButton::Left, ButtonState::Released}, false},
      {{K::Move, MouseButton::Left, ButtonState::Released}, false},
      {{K::Leave, MouseButton::Left, ButtonState::Released}, false},
  };
  for (const auto& c : cases) {
    FakeApp app;
    on_tray_icon_event(app, c.event);
    EXPECT_EQ(app.main_window->calls(), c.acts ? kBringBack : Calls{}) << int(c.event.kind) << int(c.event.button);
    EXPECT_TRUE(app.exit_requests().empty());
  }
}

}  // namespace
}  // namespace telvar::shell
