/*
 * Turns the configured limits into client options, runs JSON requests and prepares pack downloads.
 * A relayed query goes through fetch_json, which sends it and parses the body, and then
 * relay_json_get adds a failure prefix or sorts the keys. Pack downloads start from the same
 * options but lift the body cap meant for JSON. The remaining functions pick expected digests and
 * word download failures.
 */
#include "modpack/fetch.h"

#include "net/address.h"
#include "util/errors.h"

namespace telvar::modpack {

std::string modpack_user_agent(const Config& c) { return "LumoLauncher/2.0 (" + c.modpack.source_repository + ")"; }

net::ClientOptions modpack_client_options(const Config& c, bool with_user_agent) {
  net::ClientOptions o;
  if (with_user_agent) o.user_agent = modpack_user_agent(c);
  o.connect_timeout = c.limits.modpack_connect;
  o.stall_timeout = c.limits.modpack_stall;
  o.follow_redirects = true;
  o.max_body_bytes = c.limits.modpack_json_max_bytes;
  return o;
}

// The base must not carry a query yet, because the first pair brings the question mark: x with (a,
// 1) and (b, 2) becomes x?a=1&b=2.
std::string with_query(std::string base, const QueryPairs& pairs) {
  for (size_t i = 0; i < pairs.size(); ++i) {
    base += i == 0 ? '?' : '&';
    base += net::form_encode(pairs[i].first);
    base += '=';
    base += net::form_encode(pairs[i].second);
  }
  return base;
}

Result<Json> parse_outside_json(std::string_view text) {
  StrictJsonOptions opts;
  // With refusal on, one repeated key would fail the whole document; with it off, {"a":1,"a":2}
  // reads as a = 2.
  opts.refuse_duplicate_keys = false;
  return parse_json_strict(text, opts);
}

JsonAnswer fetch_json(const net::Client& client, net::Request req) {
  JsonAnswer a;
  net::Outcome out = client.send(req);
  if (!out.ok()) {
    // An error after the headers means an answer had begun, so it counts as a body failure and
    // relay_json_get words it with json_text.
    a.request_failed = !out.error->after_headers;
    a.error = out.error_text();
    return a;
  }
  auto v = parse_outside_json(out.response.body);
  if (!v) {
    a.error = v.error();
    return a;
  }
  a.value = std::move(*v);
  return a;
}

Result<Json> relay_json_get(const Config& c, const std::string& address, const std::string& request_text,
                            const std::string& json_text) {
  net::Client client(modpack_client_options(c));
  net::Request req;
  req.url = address;
  JsonAnswer a = fetch_json(client, std::move(req));
  if (!a.ok()) return fail((a.request_failed ? request_text : json_text) + a.error);
  return sort_keys(*a.value);
}

net::Downloader make_pack_downloader(const Config& c) {
  net::DownloaderOptions o;
  o.client = modpack_client_options(c);
  o.client.max_body_bytes = 0;  // file bodies stream to disk; the downloader caps them
  return net::Downloader(o);
}

std::optional<net::ExpectedDigest> digest_from_hashes(const Json* hashes) {
  if (!hashes || !hashes->is_object()) return std::nullopt;
  // A sha512 that is missing or not a text falls through to sha1.
  if (auto h = json_text(*hashes, "sha512")) return net::ExpectedDigest{net::DigestKind::Sha512, *h};
  if (auto h = json_text(*hashes, "sha1")) return net::ExpectedDigest{net::DigestKind::Sha1, *h};
  return std::nullopt;
}

std::optional<net::ExpectedDigest> digest_from_curseforge_hashes(const Json* hashes) {
  if (!hashes || !hashes->is_array()) return std::nullopt;
  for (const auto& h : *hashes) {
    const Json* algo = json_member(h, "algo");
    auto value = json_text(h, "value");
    // The type test comes before get, so an algo given as the text "1" is passed over instead of
    // converted. The first match wins; a list without one gives no digest, and the file is then
    // fetched without a checksum comparison.
    if (algo && algo->is_number_integer() && algo->get<int64_t>() == 1 && value)
      return net::ExpectedDigest{net::DigestKind::Sha1, *value};
  }
  return std::nullopt;
}

net::DownloadRequest pack_file_request(const std::string& url, const std::filesystem::path& target,
                                       const std::optional<net::ExpectedDigest>& digest,
                                       const std::string& temp_suffix) {
  net::DownloadRequest r;
  r.candidates = {url};
  r.target = target;
  r.temp_suffix = temp_suffix;
  r.digest = digest;
  return r;
}

net::DownloadOutcome fetch_pack_file(const net::Downloader& d, const std::string& url,
                                     const std::filesystem::path& target,
                                     const std::optional<net::ExpectedDigest>& digest, const std::string& temp_suffix) {
  return d.fetch(pack_file_request(url, target, digest, temp_suffix));
}

std::string download_failure_text(const net::DownloadOutcome& out) {
  // Must stay ahead of last(), which needs at least one attempt.
  if (out.attempts.empty()) return "no download attempted";
  const auto& last = out.last();
  switch (last.failure) {
    case net::DownloadFailure::Status: return "HTTP status " + http_status_text(last.status);
    case net::DownloadFailure::Digest: return "checksum mismatch";
    default: return last.error_text.empty() ? std::string("download failed") : last.error_text;
  }
}

}  // namespace telvar::modpack

namespace telvar::modpack {

Err archive_download_error(const net::DownloadOutcome& out, const ArchiveFailureTexts& texts) {
  const std::string cause = download_failure_text(out);
  // The prefix follows the outcome's overall failure, the cause its last attempt. A digest
  // mismatch lands in the default branch, so the CurseForge install reports "cf zip verisi
  // alinamadi: checksum mismatch".
  switch (out.failure) {
    case net::DownloadFailure::Request:
    case net::DownloadFailure::Status: return fail(texts.no_answer + cause);
    case net::DownloadFailure::Write:
    case net::DownloadFailure::Move: return fail(texts.write + cause);
    default: return fail(texts.body + cause);
  }
}

}  // namespace telvar::modpack
