// The news command.
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "core.h"
#include "news/news.h"

namespace telvar::news {

void register_commands(commands::Dispatcher& d) {
  // Waits on the network: a blocking task.
  d.add("get_news", commands::Runs::Blocking, [](commands::CallContext& ctx) -> Result<Json> {
    TRY(auto page, ctx.args.opt_number("page"));
    return get_news(ctx.core.config, page);
  });
}

}  // namespace telvar::news
