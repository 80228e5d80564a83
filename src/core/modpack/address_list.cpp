#include "modpack/address_list.h"

#include "modpack/fetch.h"
#include "modpack/install_support.h"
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
  PackInstall install(core, pack_id);
  const Config& c = install.config;
  const fs::path& pack_dir = install.pack_dir;
  const fs::path mods_dir = pack_dir / "mods";
  std::error_code ec;
  fs::create_directories(mods_dir, ec);

  const std::vector<std::string> addresses = record_addresses(c, data);
  const uint64_t total = addresses.size();
  uint64_t fetched = 0;
  if (total > 0) {
    // One after another; every address is reported, fetched or not.
    fetched = download_pack_files(
        make_pack_downloader(c), install.app, addresses.size(), total,
        [&](size_t i) -> std::optional<net::DownloadRequest> {
          const std::string name = address_file_name(addresses[i]);
          // A name is written only directly inside the pack's `mods`, and only when that is a
          // real folder, not a link that would lead the file out of the pack folder.
          if (!is_safe_component(name) || !make_parent_folders_beneath(pack_dir, mods_dir / name).ok())
            return std::nullopt;
          return pack_file_request(addresses[i], mods_dir / name, std::nullopt);
        },
        [](size_t, const net::DownloadOutcome& out) { return out.ok(); }, 1);
  }
  if (total > 0 && fetched == 0)
    return fail("Modpack kurulamadi: " + std::to_string(total) + " modun hicbiri indirilemedi");
  if (folder_is_empty(mods_dir)) return fail("Modpack kurulamadi: paketin mod listesi bos");

  Json record = Json::object();
  record["version"] = json_text(data, "version").value_or("1.0");
  record["folder"] = install.folder;
  record["name"] = json_text(data, "name").value_or(pack_id);
  return install.finish(record, "Modpack basariyla yuklendi.", std::nullopt);
}

}  // namespace telvar::modpack
