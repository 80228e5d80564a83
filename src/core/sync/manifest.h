// The client manifest: the community's list of client files, each with its path below the game
// folder, its download address and its SHA-256 digest. Fetched once per synchronisation and read
// strictly: any fault makes the whole manifest unreadable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"
#include "util/result.h"

namespace telvar::sync {

struct ManifestFile {
  std::string path;  // relative to the game folder; "/" and "\" both separate segments
  std::string url;
  std::string sha256;  // hexadecimal, any letter case
};

struct ClientManifest {
  std::vector<ManifestFile> files;  // in manifest order
};

// The text a body that is not a valid manifest is reported with (no details of the fault).
inline constexpr std::string_view kBodyDecodeError = "error decoding response body";

// Reads a manifest body: one JSON object with a `files` list of objects holding the texts
// `path`, `url` and `sha256`; other keys are ignored. `files` or an entry key given twice, a
// missing key, a value of another type or malformed JSON fail with kBodyDecodeError.
Result<ClientManifest> parse_client_manifest(std::string_view body);

// One GET of `url` with "Accept: application/json"; the body is capped at `max_bytes`.
// Failures: "Не удалось загрузить манифест: {}" (no answer; the client's text),
// "Сервер вернул ошибку HTTP {}" (status outside 2xx, e.g. "404 Not Found"),
// "Ошибка чтения манифеста: {}" (the body broke off, went beyond the cap, or is no manifest).
Result<ClientManifest> fetch_client_manifest(const net::Client& client, const std::string& url, uint64_t max_bytes);

}  // namespace telvar::sync
