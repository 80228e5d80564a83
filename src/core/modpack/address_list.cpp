#include "modpack/address_list.h"

#include "modpack/fetch.h"
#include "modpack/install_support.h"
#include "modpack/store.h"
#include "util/fs.h"

namespace telvar::modpack {

namespace {

std::vector<std::string> texts_of(const Json* list) {
  std::vector<std::string> out;
  if (list && list->is_array())
    for (const auto& e : *list)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// The addresses of the record: from its mod list document, else its `mods`, else its `modUrls`.
std::vector<std::string> record_addresses(const Config& c, const Json& data) {
  if (auto doc_url = json_text(data, "modpackJsonUrl")) {
    // The mod list document is fetched without a user agent.
    const net::Client client(modpack_client_options(c, false));
    net::Request req;
    req.url = *doc_url;
    JsonAnswer a = fetch_json(client, std::move(req));
    if (a.ok()) {
      auto found = addresses_of_document(*a.value);
      if (!found.empty()) return found;
    }
  }
  if (const Json* mods = json_array(data, "mods")) return texts_of(mods);
  return texts_of(json_array(data, "modUrls"));
}

bool folder_is_empty(const fs::path& p) {
  std::error_code ec;
  return !fs::is_directory(p, ec) || fs::is_empty(p, ec);
}

}  // namespace

std::string address_file_name(const std::string& address) {
  const size_t slash = address.rfind('/');
  std::string last = slash == std::string::npos ? address : address.substr(slash + 1);
  const size_t q = last.find('?');
  if (q != std::string::npos) last.resize(q);
  return last;
}

std::vector<std::string> addresses_of_document(const Json& doc) {
  if (doc.is_array()) return texts_of(&doc);
  return texts_of(json_array(doc, "mods"));
}

Result<Json> install_address_list_pack(Core& core, const std::string& pack_id, const Json& data) {
  const Config& c = core.config;
  AppHandle* app = core.app.get();
  const std::string folder = modpack_folder_name(pack_id);
  const fs::path pack_dir = modpacks_dir(c) / folder;
  const fs::path mods_dir = pack_dir / "mods";
  PackLock pack_lock(folder);
  std::error_code ec;
  fs::create_directories(mods_dir, ec);

  const std::vector<std::string> addresses = record_addresses(c, data);
  const uint64_t total = addresses.size();
  uint64_t fetched = 0;
  if (total > 0) {
    send_mods_progress(app, 0, total);
    const net::Downloader downloader = make_pack_downloader(c);
    uint64_t completed = 0;
    for (const auto& address : addresses) {
      const std::string name = address_file_name(address);
      // A name is written only directly inside the pack's `mods`, and only when that is a real
      // folder, not a link that would lead the file out of the pack folder.
      if (is_safe_component(name) && make_parent_folders_beneath(pack_dir, mods_dir / name).ok() &&
          fetch_pack_file(downloader, address, mods_dir / name, std::nullopt).ok())
        ++fetched;
      send_mods_progress(app, ++completed, total);
    }
  }
  if (total > 0 && fetched == 0)
    return fail("Modpack kurulamadi: " + std::to_string(total) + " modun hicbiri indirilemedi");
  if (folder_is_empty(mods_dir)) return fail("Modpack kurulamadi: paketin mod listesi bos");

  Json record = Json::object();
  record["version"] = json_text(data, "version").value_or("1.0");
  record["folder"] = folder;
  record["name"] = json_text(data, "name").value_or(pack_id);
  save_installed_modpack(c, pack_id, record);
  apply_modpack_mods(c, pack_id);
  send_modpack_status(app, "done", "Modpack basariyla yuklendi.");
  return install_result(std::nullopt);
}

}  // namespace telvar::modpack
