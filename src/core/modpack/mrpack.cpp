#include "modpack/mrpack.h"

#include <algorithm>
#include <map>
#include <vector>

#include "modpack/extract.h"
#include "modpack/fetch.h"
#include "modpack/install_support.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::modpack {

namespace {

// The archive of the version: the first file marked primary, else the first file.
Result<const Json*> choose_archive(const Json& version_data) {
  const Json* files = json_array(version_data, "files");
  if (!files) return fail("dosya bilgisi yok");
  if (files->empty()) return fail("mrpack dosyasi bulunamadi");
  for (const auto& f : *files) {
    const Json* primary = json_member(f, "primary");
    if (primary && primary->is_boolean() && primary->get<bool>()) return &f;
  }
  return &files->front();
}

// Where a listed file goes, relative to the pack folder with "/" separators and no "." or empty
// parts; none when its element names no usable path or address.
std::optional<std::string> listed_target(const Json& element) {
  const Json* downloads = json_array(element, "downloads");
  if (!downloads || downloads->empty() || !downloads->front().is_string()) return std::nullopt;
  auto path = json_text(element, "path");
  if (!path || !is_safe_relative_path(*path)) return std::nullopt;
  return fs::path(replace_all(*path, "\\", "/")).lexically_normal().generic_string();
}

// For each element of `files`: true when a later element names the same target, which is the
// one fetched.
std::vector<char> superseded_elements(const Json& files) {
  std::vector<char> superseded(files.size(), 0);
  std::map<std::string, size_t> last;
  for (size_t i = 0; i < files.size(); ++i) {
    auto target = listed_target(files[i]);
    if (!target) continue;
    auto [it, fresh] = last.emplace(*target, i);
    if (!fresh) {
      superseded[it->second] = 1;
      it->second = i;
    }
  }
  return superseded;
}

// The request of one listed file into the install's staging folder; nothing for an entry
// without a usable address or path, or whose way in the pack folder leads through a link.
std::optional<net::DownloadRequest> mrpack_file_request(const Json& element, const PackInstall& install, size_t slot) {
  auto rel = listed_target(element);
  if (!rel || !install.placeable(*rel)) return std::nullopt;
  const fs::path target = install.staged() / fs::path(*rel);
  if (!make_parent_folders_beneath(install.staged(), target).ok()) return std::nullopt;
  return pack_file_request(json_array(element, "downloads")->front().get<std::string>(), target,
                           digest_from_hashes(json_object(element, "hashes")), ".part" + std::to_string(slot));
}

}  // namespace

Json mrpack_record(const std::string& pack_id, const Json& version_data, const std::optional<Json>& meta,
                   const Json& index) {
  const Json* deps = json_object(index, "dependencies");
  const Json no_deps = Json::object();
  const Json& d = deps ? *deps : no_deps;
  Json loaders = Json::array();
  if (auto v = json_text(d, "fabric-loader")) loaders.push_back("fabric-" + *v);
  if (auto v = json_text(d, "forge")) loaders.push_back("forge-" + *v);
  const Json* files = json_array(index, "files");

  Json r = pack_record_head(json_text(version_data, "version_number").value_or("1.0"), pack_id, "modrinth", meta,
                            index);
  r["mcVersion"] = json_text(d, "minecraft").value_or("1.20.4");
  r["modLoaders"] = std::move(loaders);
  r["fileCount"] = static_cast<uint64_t>(files ? files->size() : 0);
  return r;
}

Result<Json> install_mrpack(Core& core, const std::string& pack_id, const Json& version_data,
                            const std::optional<Json>& meta) {
  PackInstall install(core, pack_id, "lumo-mrpack-");
  const Config& c = install.config;
  AppHandle* app = install.app;
  const WorkFolder& work = install.work();

  send_modpack_status(app, "downloading", "Modpack arsivi indiriliyor...", Progress{.done = 0, .total = 1});
  TRY(const Json* chosen, choose_archive(version_data));
  auto url = json_text(*chosen, "url");
  if (!url) return fail("indirme linki yok");

  const net::Downloader downloader = make_pack_downloader(c);
  if (Status made = work.made(); !made.ok()) return fail("gecici mrpack yazilamadi: " + made.error());
  if (Status made = install.staging_made(); !made.ok()) return fail("gecici mrpack yazilamadi: " + made.error());
  const fs::path archive = work.path() / "pack.mrpack";
  net::DownloadOutcome got = fetch_pack_file(downloader, *url, archive,
                                             digest_from_hashes(json_object(*chosen, "hashes")));
  if (!got.ok())
    return archive_download_error(got,
                                  {"mrpack indirilemedi: ", "mrpack verisi alinamadi: ", "gecici mrpack yazilamadi: "});
  TRY(Json index, read_pack_json(archive, "modrinth.index.json", c.limits.modpack_json_max_bytes,
                                 {"mrpack acilamadi: ", "zip hatasi: ", "gecersiz mrpack: modrinth.index.json yok",
                                  "index okunamadi: ", "index json hatasi: "}));

  // From here on only an archive that unpacks to more than the limit (or a pack none of whose
  // listed files arrives) fails; until `finish` everything goes to the staging folder, so such
  // a failure leaves the pack folder as it was.
  const fs::path staged = install.staged();

  const Json* listed = json_array(index, "files");
  const Json files = listed ? *listed : Json::array();
  const uint64_t total = files.size();

  // A path listed twice is fetched once, from the element listed last; every listed file is
  // reported in the progress, downloaded or not.
  const std::vector<char> superseded = superseded_elements(files);
  const uint64_t wanted = total - static_cast<uint64_t>(std::count(superseded.begin(), superseded.end(), 1));
  const uint64_t fetched = download_pack_files(
      downloader, app, files.size(), total,
      [&](size_t i) -> std::optional<net::DownloadRequest> {
        if (superseded[i]) return std::nullopt;
        return mrpack_file_request(files[i], install, i);
      },
      [](size_t, const net::DownloadOutcome& out) { return out.ok(); });
  // With files listed and not one obtained, the game's mods are left as they are.
  if (wanted > 0 && fetched == 0)
    return fail("Modpack kurulamadi: " + std::to_string(wanted) + " dosyanin hicbiri indirilemedi");

  send_modpack_status(app, "preparing", "Ek dosyalar kuruluyor...");
  ExtractBudget extracted{c.limits.modpack_extract_max_bytes};
  TRY_STATUS(extract_zip_folder(archive, "overrides", staged, &extracted));
  TRY_STATUS(extract_zip_folder(archive, "client-overrides", staged, &extracted));

  Json record = mrpack_record(pack_id, version_data, meta, index);
  const std::string name = record["name"].get<std::string>();
  return install.finish(record, installed_text(name, wanted - fetched), name);
}

}  // namespace telvar::modpack
