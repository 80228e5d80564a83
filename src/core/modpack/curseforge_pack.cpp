#include "modpack/curseforge_pack.h"

#include <limits>

#include "modpack/curseforge_api.h"
#include "modpack/extract.h"
#include "modpack/fetch.h"
#include "modpack/install_support.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::modpack {

namespace {

constexpr size_t kBatch = 50;

std::optional<int64_t> whole_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// The file records the proxy gives for the file numbers, 50 numbers to a request, in order.
// A request that fails or answers no JSON adds nothing.
std::vector<Json> resolve_file_records(const net::Client& client, const std::string& proxy,
                                       const std::vector<int64_t>& ids) {
  std::vector<Json> records;
  for (size_t from = 0; from < ids.size(); from += kBatch) {
    Json batch = Json::array();
    for (size_t i = from; i < ids.size() && i < from + kBatch; ++i) batch.push_back(ids[i]);
    net::Request req;
    req.method = "POST";
    req.url = proxy + "/v1/mods/files";
    req.body = dump(Json{{"fileIds", batch}});
    req.content_type = "application/json";
    JsonAnswer a = fetch_json(client, std::move(req));
    if (!a.ok()) continue;
    if (const Json* data = json_array(*a.value, "data"))
      for (const auto& r : *data) records.push_back(r);
  }
  return records;
}

// The request of one file record into the staged `mods` (or `resourcepacks` for a ".zip");
// nothing for a record without an address or with an unsafe name, or whose folder in the pack
// folder is a link (it would lead the file out of the pack folder).
std::optional<net::DownloadRequest> curseforge_file_request(const Json& record, const PackInstall& install,
                                                            size_t slot) {
  auto url = json_text(record, "downloadUrl");
  if (!url) return std::nullopt;
  const std::string name = json_text(record, "fileName").value_or("mod.jar");
  // A name is written only directly inside the target folder.
  if (!is_safe_component(name)) return std::nullopt;
  const fs::path rel = fs::path(ends_with(name, ".zip") ? "resourcepacks" : "mods") / name;
  if (!install.placeable(rel)) return std::nullopt;
  const fs::path target = install.staged() / rel;
  if (!make_parent_folders_beneath(install.staged(), target).ok()) return std::nullopt;
  return pack_file_request(*url, target, digest_from_curseforge_hashes(json_array(record, "hashes")),
                           ".part" + std::to_string(slot));
}

}  // namespace

std::vector<int64_t> collect_file_ids(const Json* files, uint64_t* skipped) {
  std::vector<int64_t> ids;
  uint64_t left_out = 0;
  if (files && files->is_array()) {
    for (const auto& f : *files) {
      const Json* file_id = json_member(f, "fileID");
      std::optional<int64_t> id = file_id ? whole_i64(*file_id) : std::nullopt;
      if (!id) {
        ++left_out;
        continue;
      }
      ids.push_back(*id);
    }
  }
  if (skipped) *skipped = left_out;
  return ids;
}

Json collect_loader_ids(const Json* loaders) {
  Json out = Json::array();
  if (loaders && loaders->is_array())
    for (const auto& l : *loaders)
      if (auto id = json_text(l, "id")) out.push_back(*id);
  return out;
}

Json curseforge_record(const std::string& pack_id, const Json& file_data, const std::optional<Json>& meta,
                       const Json& manifest, uint64_t file_count) {
  const Json* mc = json_object(manifest, "minecraft");
  const Json* id = json_member(file_data, "id");
  Json r = pack_record_head(id ? dump(*id) : std::string("null"), pack_id, "curseforge", meta, manifest);
  r["mcVersion"] = (mc ? json_text(*mc, "version") : std::nullopt).value_or("1.20.4");
  r["modLoaders"] = collect_loader_ids(mc ? json_array(*mc, "modLoaders") : nullptr);
  r["fileCount"] = file_count;
  return r;
}

Result<Json> install_curseforge_pack(Core& core, const std::string& pack_id, const Json& file_data,
                                     const std::string& proxy_base_url, const std::optional<Json>& meta) {
  PackInstall install(core, pack_id, "lumo-cf-");
  const Config& c = install.config;
  AppHandle* app = install.app;
  const WorkFolder& work = install.work();

  auto url = json_text(file_data, "downloadUrl");
  if (!url) return fail("indirme linki yok");
  send_modpack_status(app, "downloading", "CurseForge modpack arsivi indiriliyor...", Progress{.done = 0, .total = 1});

  const net::Downloader downloader = make_pack_downloader(c);
  if (Status made = work.made(); !made.ok()) return fail("gecici zip yazilamadi: " + made.error());
  if (Status made = install.staging_made(); !made.ok()) return fail("gecici zip yazilamadi: " + made.error());
  const fs::path archive = work.path() / "modpack.zip";
  net::DownloadOutcome got = fetch_pack_file(downloader, *url, archive,
                                             digest_from_curseforge_hashes(json_array(file_data, "hashes")));
  if (!got.ok())
    return archive_download_error(got,
                                  {"cf zip indirilemedi: ", "cf zip verisi alinamadi: ", "gecici zip yazilamadi: "});
  TRY(Json manifest, read_pack_json(archive, "manifest.json", c.limits.modpack_json_max_bytes,
                                    {"zip acilamadi: ", "zip hatasi: ", "gecersiz cf paketi: manifest.json yok",
                                     "manifest okunamadi: ", "manifest json hatasi: "}));

  // From here on only an archive that unpacks to more than the limit (or a pack none of whose
  // files arrives) fails; until `finish` everything goes to the staging folder, so such a
  // failure leaves the pack folder as it was.

  uint64_t skipped_ids = 0;
  const std::vector<int64_t> ids = collect_file_ids(json_array(manifest, "files"), &skipped_ids);
  const uint64_t total = ids.size();
  send_modpack_status(app, "preparing", "Mod indirme baglantilari cozuluyor...");
  const net::Client client(modpack_client_options(c));
  const std::vector<Json> records = resolve_file_records(client, proxy_base(proxy_base_url), ids);

  // A file counts when it was written.
  const uint64_t fetched = download_pack_files(
      downloader, app, records.size(), total, [&](size_t i) { return curseforge_file_request(records[i], install, i); },
      [](size_t, const net::DownloadOutcome& out) { return out.ok(); });
  // With files listed and not one obtained (the proxy down, say), the game's mods are left as
  // they are instead of being replaced by an empty set.
  if (total > 0 && fetched == 0)
    return fail("Modpack kurulamadi: " + std::to_string(total) + " dosyanin hicbiri indirilemedi");

  const std::string overrides = json_text(manifest, "overrides").value_or("overrides");
  ExtractBudget extracted{c.limits.modpack_extract_max_bytes};
  TRY_STATUS(extract_zip_folder(archive, overrides, install.staged(), &extracted));

  Json record = curseforge_record(pack_id, file_data, meta, manifest, total);
  const std::string name = record["name"].get<std::string>();
  const uint64_t not_fetched = skipped_ids + (total > fetched ? total - fetched : 0);
  return install.finish(record, installed_text(name, not_fetched), name);
}

}  // namespace telvar::modpack
