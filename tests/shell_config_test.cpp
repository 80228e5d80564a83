/*
 * Checks three parts of the shell's setup: the generated configuration of window and identity, the
 * rule for which operations a window may run, and the recognition of the application's own URLs.
 * The permission table is made for one window label and then asked through authorize. The URL
 * checks pair the address that app_url builds with the forms is_app_url accepts and refuses.
 */
#include <gtest/gtest.h>

#include "shell/app_config.h"
#include "shell/policy.h"

namespace telvar::shell {
namespace {

TEST(ShellConfig, GeneratedContextDescribesTheOneWindowAndTheIdentity) {
  AssetTable assets;
  // 32 by 32 pixels of four bytes make 4096. The icon is dropped further down when one byte is cut
  // off, leaving 4095.
  std::string pixels(32 * 32 * 4, '\x7f');
  AppConfig c = generated_context(assets, CommunityEndpoints{}, Image{32, 32, pixels});
  EXPECT_EQ(c.identity.identifier, "ru.telvar.launcher");
  EXPECT_EQ(c.identity.product_name, "TELVAR Launcher");
  EXPECT_EQ(c.identity.version.text(), "1.0.0");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.page, "launcher.html");
  EXPECT_EQ(c.window.title, "TELVAR Launcher");
  EXPECT_EQ(c.window.width, 1280.0);
  EXPECT_EQ(c.window.height, 800.0);
  EXPECT_TRUE(c.window.centered);
  EXPECT_FALSE(c.window.resizable);
  EXPECT_FALSE(c.window.decorations);
  EXPECT_TRUE(c.window.transparent);
  EXPECT_TRUE(c.window.shadow);
  EXPECT_EQ(c.policy, content_security_policy(CommunityEndpoints{}, {}));
  // The configuration holds the address of the table and no copy, so the table must outlive it.
  EXPECT_EQ(c.assets, &assets);
  ASSERT_TRUE(c.window_icon.has_value());
  EXPECT_EQ(c.window_icon->rgba.size(), 4096u);
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/64x64.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
  // A picture whose bytes do not fit its size is no picture.
  EXPECT_FALSE(generated_context(assets, {}, Image{32, 32, std::string_view(pixels).substr(1)}).window_icon);
  EXPECT_FALSE(generated_context(assets, {}, std::nullopt).window_icon);
}

// Three things must hold together: the operation is in the grant, the label is the one the table
// was made for, and the content is local. Each refused case breaks at least one of them.
TEST(ShellConfig, OnlyGrantedOperationsOfTheLocalMainWindowRun) {
  PermissionTable table = granted_permissions("main");
  for (const char* op :
       {"window.minimize", "window.maximize", "window.unmaximize", "window.is_maximized", "window.close", "window.hide",
        "window.show", "window.set_focus", "window.start_dragging", "window.toggle_maximize", "window.inner_size",
        "window.title", "event.listen", "event.unlisten"}) {
    EXPECT_TRUE(authorize(table, op, "main", true).ok()) << op;
  }
  struct Refusal {
    const char* op;
    const char* window;
    bool local;
  };
  const Refusal refused[] = {
      {"window.set_size", "main", true},  // outside the grant
      {"window.set_title", "main", true},
      {"window.start_resize_dragging", "main", true},
      {"window.create", "main", true},
      {"app.hide", "main", true},
      {"window.minimize", "other", true},  // another window
      {"window.minimize", "main", false},  // not the application's own content
      {"", "main", true},
  };
  for (const auto& r : refused) {
    auto s = authorize(table, r.op, r.window, r.local);
    ASSERT_FALSE(s.ok()) << r.op;
    // The message names the operation alone, so a wrong window, foreign content and an ungranted
    // operation read alike. An empty name leaves two spaces in a row.
    EXPECT_EQ(s.error(), "Command " + std::string(r.op) + " not allowed by ACL");
  }
}

TEST(ShellConfig, AppOriginIsOneSchemeAndHost) {
  EXPECT_EQ(app_origin(), "telvar://app");
  EXPECT_EQ(app_url("launcher.html"), "telvar://app/launcher.html");
  // Scheme and host match in any letter case, and the host may be followed by nothing, a path, a
  // query or a fragment.
  for (const char* url : {"telvar://app", "telvar://app/", "telvar://app/launcher.html", "TELVAR://APP/x",
                          "telvar://app?x", "telvar://app#y"}) {
    EXPECT_TRUE(is_app_url(url)) << url;
  }
  // A plain prefix test would let app.example and apps through, so the host must end exactly after
  // "app". A port or a user name is refused too.
  for (const char* url : {"telvar://app.example/", "telvar://app:80/", "telvar://user@app/", "telvar://apps/",
                          "https://app/", "https://telvar.ru/", "about:blank", "", "telvar:app"}) {
    EXPECT_FALSE(is_app_url(url)) << url;
  }
}

}  // namespace
}  // namespace telvar::shell
