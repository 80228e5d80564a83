/*
 * Fetches the client manifest and turns it into a list of files. fetch_client_manifest collects
 * the body through a size-limited sink, sorts out transport and status failures, and only then
 * hands the text to parse_client_manifest. That function checks the document from the top object
 * down to each entry and gives back either the full list or one fixed error text.
 */
#include "sync/manifest.h"

#include "util/errors.h"
#include "util/json.h"

namespace telvar::sync {

namespace {

// Depth of a key as the strict reader counts it: the top object is 1, an entry object of
// `files` is 3 (top object, list, entry).
constexpr int kTopDepth = 1;
constexpr int kEntryDepth = 3;

bool is_entry_key(const std::string& key) { return key == "path" || key == "url" || key == "sha256"; }

// All three members are checked before `out` is written, so a refused entry leaves it untouched
// and the get calls below meet only strings.
bool read_entry(const Json& v, ManifestFile& out) {
  if (!v.is_object()) return false;
  const Json* fields[3] = {json_member(v, "path"), json_member(v, "url"), json_member(v, "sha256")};
  for (const Json* f : fields)
    if (!f || !f->is_string()) return false;
  out.path = fields[0]->get<std::string>();
  out.url = fields[1]->get<std::string>();
  out.sha256 = fields[2]->get<std::string>();
  return true;
}

}  // namespace

Result<ClientManifest> parse_client_manifest(std::string_view body) {
  StrictJsonOptions opts;
  // Only the keys the manifest is read by may not repeat; repeats elsewhere keep the last value.
  opts.duplicate_refused = [](int depth, const std::string& key) {
    return (depth == kTopDepth && key == "files") || (depth == kEntryDepth && is_entry_key(key));
  };
  auto doc = parse_json_strict(body, opts);
  if (!doc.ok() || !doc->is_object()) return fail(std::string(kBodyDecodeError));
  const Json* files = json_member(*doc, "files");
  if (!files || !files->is_array()) return fail(std::string(kBodyDecodeError));
  ClientManifest m;
  m.files.reserve(files->size());
  // One bad entry refuses the whole manifest. An empty list is valid and gives a manifest without
  // files.
  for (const Json& entry : *files) {
    ManifestFile f;
    if (!read_entry(entry, f)) return fail(std::string(kBodyDecodeError));
    m.files.push_back(std::move(f));
  }
  return m;
}

Result<ClientManifest> fetch_client_manifest(const net::Client& client, const std::string& url, uint64_t max_bytes) {
  net::Request req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}};
  std::string body;
  bool too_big = false;
  net::Hooks hooks;
  hooks.sink = [&](const char* data, size_t n) {
    // The test comes before the append, so the body never grows beyond the cap: with a cap of 100
    // and 90 bytes held, a piece of 20 is refused whole. Returning false breaks off the transfer,
    // and too_big records that the cap was the reason.
    if (body.size() + n > max_bytes) {
      too_big = true;
      return false;
    }
    body.append(data, n);
    return true;
  };
  net::Outcome out = client.send(req, hooks);
  const long status = out.response.status;
  // Covers failures before any headers came. A stop by the sink is left out here because it gets
  // its own message below.
  if (!out.ok() && !out.error->after_headers && !too_big)
    return fail("Не удалось загрузить манифест: " + out.error_text());
  // The status is judged before the body, so a 404 whose page is too large or breaks off is still
  // reported as a 404.
  if (status < 200 || status > 299) return fail("Сервер вернул ошибку HTTP " + http_status_text(status));
  if (too_big)
    return fail("Ошибка чтения манифеста: manifest body is larger than " + std::to_string(max_bytes) + " bytes");
  if (!out.ok()) return fail("Ошибка чтения манифеста: " + out.error_text());
  auto manifest = parse_client_manifest(body);
  if (!manifest.ok()) return fail("Ошибка чтения манифеста: " + manifest.error());
  return manifest;
}

}  // namespace telvar::sync
