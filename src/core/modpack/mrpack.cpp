#include "modpack/mrpack.h"

#include <future>
#include <vector>

#include "modpack/fetch.h"
#include "modpack/install_support.h"
#include "modpack/store.h"
#include "modpack/zip_reader.h"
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

Err archive_download_error(const net::DownloadOutcome& out) {
  const std::string cause = download_failure_text(out);
  switch (out.failure) {
    case net::DownloadFailure::Request:
    case net::DownloadFailure::Status:
      return fail("mrpack indirilemedi: " + cause);
    case net::DownloadFailure::Write:
    case net::DownloadFailure::Move:
      return fail("gecici mrpack yazilamadi: " + cause);
    default:
      return fail("mrpack verisi alinamadi: " + cause);
  }
}

// The index of the archive, read whole (capped) and parsed.
Result<Json> read_index(const fs::path& archive, uint64_t cap) {
  ZipReader zip;
  ZipReader::OpenError why;
  if (!zip.open(archive, &why).ok()) return fail((why.not_zip ? "zip hatasi: " : "mrpack acilamadi: ") + why.text);
  bool found = false;
  std::optional<Result<std::string>> text;
  Status walked = zip.for_each([&](ZipReader::Entry& e) {
    if (e.name != "modrinth.index.json") return true;
    found = true;
    text.emplace(e.read_all(cap));
    return false;
  });
  if (!walked.ok()) return fail("zip hatasi: " + walked.error());
  if (!found) return fail("gecersiz mrpack: modrinth.index.json yok");
  if (!text->ok()) return fail("index okunamadi: " + text->error());
  if (!is_valid_utf8(**text)) return fail("index okunamadi: stream did not contain valid UTF-8");
  auto v = parse_outside_json(**text);
  if (!v) return fail("index json hatasi: " + v.error());
  return std::move(*v);
}

// One listed file into the pack folder. Whatever happens, it ends normally.
void download_mrpack_file(const Json& element, const fs::path& pack_dir, const net::Downloader& d, size_t slot) {
  const Json* downloads = json_array(element, "downloads");
  if (!downloads || downloads->empty() || !downloads->front().is_string()) return;
  auto path = json_text(element, "path");
  if (!path || !is_safe_relative_path(*path)) return;
  const fs::path target = pack_dir / fs::path(replace_all(*path, "\\", "/"));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  (void)fetch_pack_file(d, downloads->front().get<std::string>(), target,
                        digest_from_hashes(json_object(element, "hashes")), ".part" + std::to_string(slot));
}

}  // namespace

Json mrpack_record(const std::string& pack_id, const Json& version_data, const std::optional<Json>& meta,
                   const Json& index) {
  const Json no_meta = Json::object();
  const Json& m = meta ? *meta : no_meta;
  std::string name = pack_id;
  if (auto n = json_text(m, "name")) {
    name = *n;
  } else if (auto n = json_text(index, "name")) {
    name = *n;
  }
  const Json* deps = json_object(index, "dependencies");
  const Json no_deps = Json::object();
  const Json& d = deps ? *deps : no_deps;
  Json loaders = Json::array();
  if (auto v = json_text(d, "fabric-loader")) loaders.push_back("fabric-" + *v);
  if (auto v = json_text(d, "forge")) loaders.push_back("forge-" + *v);
  const Json* files = json_array(index, "files");

  Json r = Json::object();
  r["version"] = json_text(version_data, "version_number").value_or("1.0");
  r["folder"] = modpack_folder_name(pack_id);
  r["type"] = "modrinth";
  r["name"] = name;
  r["description"] = json_text(m, "description").value_or("");
  r["iconUrl"] = json_text(m, "iconUrl").value_or("");
  r["mcVersion"] = json_text(d, "minecraft").value_or("1.20.4");
  r["modLoaders"] = std::move(loaders);
  r["fileCount"] = static_cast<uint64_t>(files ? files->size() : 0);
  return r;
}

Result<Json> install_mrpack(Core& core, const std::string& pack_id, const Json& version_data,
                            const std::optional<Json>& meta) {
  const Config& c = core.config;
  AppHandle* app = core.app.get();
  const std::string folder = modpack_folder_name(pack_id);
  const fs::path pack_dir = modpacks_dir(c) / folder;
  PackLock pack_lock(folder);
  WorkFolder work(c, "lumo-mrpack-", unix_millis(core.clock()));

  send_modpack_status(app, "downloading", "Modpack arsivi indiriliyor...", ProgressCount{0, 1});
  TRY(const Json* chosen, choose_archive(version_data));
  auto url = json_text(*chosen, "url");
  if (!url) return fail("indirme linki yok");

  const net::Downloader downloader = make_pack_downloader(c);
  const fs::path archive = work.path() / "pack.mrpack";
  net::DownloadOutcome got = fetch_pack_file(downloader, *url, archive, digest_from_hashes(json_object(*chosen, "hashes")));
  if (!got.ok()) return archive_download_error(got);
  TRY(Json index, read_index(archive, c.limits.modpack_json_max_bytes));

  // From here on nothing fails.
  remove_tree(pack_dir / "mods");
  std::error_code ec;
  fs::create_directories(pack_dir / "mods", ec);

  const Json* listed = json_array(index, "files");
  const Json files = listed ? *listed : Json::array();
  const uint64_t total = files.size();
  send_mods_progress(app, 0, total);

  FilePool pool(core.runtime, 5);
  std::vector<std::future<void>> tasks;
  tasks.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    tasks.push_back(pool.start([element = files[i], pack_dir, downloader, i] {
      download_mrpack_file(element, pack_dir, downloader, i);
    }));
  }
  uint64_t completed = 0;
  for (auto& t : tasks) {
    try {
      t.get();
    } catch (...) {
      continue;  // a task that failed abnormally is not counted
    }
    send_mods_progress(app, ++completed, total);
  }

  send_modpack_status(app, "preparing", "Ek dosyalar kuruluyor...");
  extract_zip_folder(archive, "overrides", pack_dir);
  extract_zip_folder(archive, "client-overrides", pack_dir);

  Json record = mrpack_record(pack_id, version_data, meta, index);
  const std::string name = record["name"].get<std::string>();
  save_installed_modpack(c, pack_id, record);
  apply_modpack_mods(c, pack_id);
  send_modpack_status(app, "done", name + " basariyla kuruldu.");
  return install_result(name);
}

}  // namespace telvar::modpack
