// What every modpack request shares: the modpack user agent, the limits (connect, stall, a cap
// on JSON answers), JSON answers read with the strict reader, and pack files fetched through the
// one downloader (2xx only, digest checked while the body streams, temporary name and rename).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config.h"
#include "net/download.h"
#include "net/http.h"
#include "util/json.h"

namespace telvar::modpack {

// "LumoLauncher/2.0 ({source repository})".
std::string modpack_user_agent(const Config& c);

// Client options of modpack requests: connect and stall limits, redirects (http/https only),
// the JSON cap; the modpack user agent unless `with_user_agent` is false.
net::ClientOptions modpack_client_options(const Config& c, bool with_user_agent = true);

// Query pairs in order, each key and value form-encoded, "=" within a pair, "&" between;
// "?" and the pairs appended to `base` (nothing when there are none).
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
std::string with_query(std::string base, const QueryPairs& pairs);

// One JSON request (the address escaped as for a file). `request_failed`: no answer came (the text is the client's);
// otherwise the body could not be read or is not JSON (the text is the client's or the reader's). The status is not
// looked at.
struct JsonAnswer {
  std::optional<Json> value;
  bool request_failed = false;
  std::string error;
  bool ok() const { return value.has_value(); }
};
JsonAnswer fetch_json(const net::Client& client, net::Request req);

// One relayed GET (modpack user agent): the answer with its keys in byte order, or "{request_text}{cause}" /
// "{json_text}{cause}".
Result<Json> relay_json_get(const Config& c, const std::string& address, const std::string& request_text,
                            const std::string& json_text);

// Reads a JSON text from outside: strict (no byte-order mark, well-formed UTF-8, nothing after
// the value), a key given twice keeps its last value.
Result<Json> parse_outside_json(std::string_view text);

// The downloader of one install: modpack user agent, the limits above, redirects.
net::Downloader make_pack_downloader(const Config& c);

// An expected digest from a Modrinth-style `hashes` object: sha512, else sha1 (texts only).
std::optional<net::ExpectedDigest> digest_from_hashes(const Json* hashes);

// An expected digest from a CurseForge file record's `hashes` list: the element with `algo` 1
// (SHA-1) and a text `value`.
std::optional<net::ExpectedDigest> digest_from_curseforge_hashes(const Json* hashes);

// Fetches `url` to `target` through "{target}{temp_suffix}" (give every concurrent download of
// one install its own suffix). Only a 2xx body whose digest matches (when one is given) reaches
// the target. `pack_file_request` is the request of it, for a batch.
net::DownloadRequest pack_file_request(const std::string& url, const std::filesystem::path& target,
                                       const std::optional<net::ExpectedDigest>& digest,
                                       const std::string& temp_suffix = ".tmp");
net::DownloadOutcome fetch_pack_file(const net::Downloader& d, const std::string& url,
                                     const std::filesystem::path& target,
                                     const std::optional<net::ExpectedDigest>& digest,
                                     const std::string& temp_suffix = ".tmp");

// The rejection of a failed archive download: `no_answer` for a failed request or a status
// outside 2xx, `write` for a disk failure, `body` for the rest; each followed by the cause.
struct ArchiveFailureTexts {
  std::string no_answer;
  std::string body;
  std::string write;
};
Err archive_download_error(const net::DownloadOutcome& out, const ArchiveFailureTexts& texts);

// The cause text of a failed download, as a client error text would read.
std::string download_failure_text(const net::DownloadOutcome& out);

}  // namespace telvar::modpack
