#include "auth/microsoft.h"
#include "auth/store.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "core.h"

namespace telvar::auth {

void register_commands(commands::Dispatcher& d) {
  using commands::CallContext;
  using commands::Runs;

  d.add("login_telvar", Runs::Sync, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string username, ctx.args.text("username"));
    TRY(auto uuid, ctx.args.opt_text("uuid"));
    TRY(auto token, ctx.args.opt_text("accessToken"));
    return login_telvar(ctx.core, username, uuid, token);
  });
  d.add("login_offline", Runs::Sync, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string username, ctx.args.text("username"));
    TRY(AccountInfo info, login_offline(ctx.core, username));
    return account_info_json(info);
  });
  d.add("get_account", Runs::Sync, [](CallContext& ctx) -> Result<Json> {
    auto info = load_account(ctx.core.config);
    return info ? account_info_json(*info) : Json(nullptr);
  });
  d.add("logout", Runs::Sync, [](CallContext& ctx) -> Result<Json> {
    logout(ctx.core.config);
    return Json(nullptr);
  });
  // Waits on the loopback socket for as long as the user takes in the browser: it runs on the
  // pool for blocking work so that no worker is held meanwhile.
  d.add("login_microsoft", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(AccountInfo info, login_microsoft(ctx.core));
    return account_info_json(info);
  });
}

}  // namespace telvar::auth
