/*
 * Makes the version lists and the version preview callable by name from the page. Each handler
 * reads its arguments, leaves through TRY at the first failure and turns the result into JSON.
 * They run as Blocking because the functions behind them may wait for HTTP answers.
 */
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "core.h"
#include "loaders/loaders.h"

namespace telvar::loaders {

namespace {

Json text_array(const std::vector<std::string>& items) {
  Json a = Json::array();
  for (const std::string& s : items) a.push_back(s);
  return a;
}

}  // namespace

void register_commands(commands::Dispatcher& d) {
  using commands::CallContext;
  using commands::Runs;

  d.add("get_versions", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(auto ids, loaders::get_versions(ctx.core.config));
    return text_array(ids);
  });
  d.add("get_loader_versions", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string mc_version, ctx.args.text("mcVersion"));
    TRY(std::string loader, ctx.args.text("loader"));
    TRY(auto versions, loaders::get_loader_versions(ctx.core.config, mc_version, loader));
    return text_array(versions);
  });
  d.add("preview_version", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(auto options, ctx.args.record<loaders::PreviewOptions>("options", loaders::read_preview_options));
    // No TRY here: once the options are read, the preview reports a missing version in its fields,
    // not as an error.
    return loaders::version_preview_json(loaders::preview_version(ctx.core.config, options));
  });
}

}  // namespace telvar::loaders
