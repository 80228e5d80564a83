// The modpack commands: the installed-pack record, the Modrinth and CurseForge queries and the
// pack installs.
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "core.h"
#include "modpack/address_list.h"
#include "modpack/curseforge_api.h"
#include "modpack/curseforge_pack.h"
#include "modpack/modrinth_api.h"
#include "modpack/mrpack.h"
#include "modpack/store.h"

namespace telvar::modpack {

// Binds command names to the pack functions. Each handler that takes arguments reads them first
// and leaves through TRY at the first failure, so no request or install starts with a bad set. The
// command and argument names are what the page sends; changing one here means changing its callers
// too.
void register_commands(commands::Dispatcher& d) {
  using commands::CallContext;
  using commands::Runs;
  // The only command here registered as Sync; it takes no arguments.
  d.add("get_installed_modpacks", Runs::Sync,
        [](CallContext& ctx) -> Result<Json> { return load_installed_modpacks(ctx.core.config); });

  d.add("search_modrinth", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string query, ctx.args.text("query"));
    // Optional arguments are passed on as they were read; no default is filled in at this level.
    TRY(auto facets, ctx.args.opt_value("facets"));
    TRY(auto offset, ctx.args.opt_number("offset"));
    TRY(auto limit, ctx.args.opt_number("limit"));
    return search_modrinth(ctx.core.config, query, facets, offset, limit);
  });
  d.add("get_modrinth_project", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string id, ctx.args.text("idOrSlug"));
    return get_modrinth_project(ctx.core.config, id);
  });
  d.add("get_modrinth_versions", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string project, ctx.args.text("projectId"));
    TRY(auto loaders, ctx.args.opt_texts("loaders"));
    TRY(auto game_versions, ctx.args.opt_texts("gameVersions"));
    return get_modrinth_versions(ctx.core.config, project, loaders, game_versions);
  });

  // Installs receive the whole Core, while the queries get only its config.
  d.add("install_mrpack", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string pack_id, ctx.args.text("packId"));
    // The version record is required and handed over as raw JSON; only `meta` may be left out.
    TRY(Json version_data, ctx.args.value("versionData"));
    TRY(auto meta, ctx.args.opt_value("meta"));
    return install_mrpack(ctx.core, pack_id, version_data, meta);
  });

  d.add("search_curseforge", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string query, ctx.args.text("query"));
    // The proxy address is a required argument of each CurseForge command, so the page supplies it
    // with every call.
    TRY(std::string proxy, ctx.args.text("proxyBaseUrl"));
    TRY(auto index, ctx.args.opt_number("index"));
    TRY(auto page_size, ctx.args.opt_number("pageSize"));
    return search_curseforge(ctx.core.config, query, proxy, index, page_size);
  });
  d.add("get_curseforge_project", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    // Read as a raw JSON value, so this handler does not settle whether the id is a number or a
    // text.
    TRY(Json mod_id, ctx.args.value("modId"));
    TRY(std::string proxy, ctx.args.text("proxyBaseUrl"));
    return get_curseforge_project(ctx.core.config, mod_id, proxy);
  });
  d.add("get_curseforge_files", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(Json mod_id, ctx.args.value("modId"));
    TRY(std::string proxy, ctx.args.text("proxyBaseUrl"));
    return get_curseforge_files(ctx.core.config, mod_id, proxy);
  });
  d.add("install_curseforge_pack", Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
    TRY(std::string pack_id, ctx.args.text("packId"));
    TRY(Json file_data, ctx.args.value("fileData"));
    TRY(std::string proxy, ctx.args.text("proxyBaseUrl"));
    TRY(auto meta, ctx.args.opt_value("meta"));
    return install_curseforge_pack(ctx.core, pack_id, file_data, proxy, meta);
  });

  // The same install under two names.
  for (const char* name : {"download_modpack", "reinstall_modpack"}) {
    // The handler captures nothing, not even `name`, so both commands run identical code and a
    // reinstall gets no step of its own.
    d.add(name, Runs::Blocking, [](CallContext& ctx) -> Result<Json> {
      TRY(std::string pack_id, ctx.args.text("packId"));
      // Kept as raw JSON because the install looks for its mod addresses in several places: the
      // document behind `modpackJsonUrl`, then `mods`, then `modUrls`.
      TRY(Json data, ctx.args.value("data"));
      return install_address_list_pack(ctx.core, pack_id, data);
    });
  }
}

}  // namespace telvar::modpack
