/*
 * Answers a request path with a file from the brotli table. serve_asset runs the chain:
 * find_asset_key picks the key, brotli_decompress unpacks its stream, content_type_for names the
 * type, and for keys ending in ".html" policy_for_page builds the policy before the meta elements
 * go into the text. insert_policy_meta and insert_named_meta both go through insert_head_meta,
 * which puts its element ahead of whatever the head already holds, so the order of calls decides
 * the order in the page. The table is only read, and no state is kept between requests.
 */
#include "shell/assets.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include "shell/html.h"
#include "shell/policy.h"
#include "util/text.h"

namespace telvar::shell {

std::optional<std::string> find_asset_key(const AssetTable& table, std::string_view request_path) {
  std::string path(request_path);
  if (starts_with(path, "/")) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // The path lost its leading slash above and gets one back here, as the keys have one.
  // "/launcher" is answered by "/launcher.html" when the table has no plain "/launcher". The last
  // candidate gives an unknown path the start page, so nullopt comes back only when the table has
  // no "/index.html".
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    if (table.files.count(key)) return key;
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Type types[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
  };
  std::string lower = to_lower_ascii(key);
  // Each extension includes its dot, so "/a.mjs" cannot match ".js" and the order of the rows does
  // not matter. The key was lowered first, so "/A.PNG" is image/png.
  for (const auto& t : types) {
    if (ends_with(lower, t.ext)) return std::string(t.type);
  }
  return "application/octet-stream";
}

Result<std::string> brotli_compress(std::string_view data) {
  size_t cap = BrotliEncoderMaxCompressedSize(data.size());
  // Zero means the library could give no bound. The input size with some slack is tried instead,
  // and the encoder call fails if that is too small.
  if (cap == 0) cap = data.size() + 1024;
  std::string out(cap, '\0');
  // Goes in as the room in `out` and comes back as the number of bytes written, to which `out` is
  // then cut.
  size_t n = cap;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &n,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return fail("brotli compression failed");
  }
  out.resize(n);
  return out;
}

Result<std::string> brotli_decompress(std::string_view stream) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return fail("brotli decoder could not be created");
  std::string out;
  size_t avail_in = stream.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(stream.data());
  uint8_t buf[65536];
  BrotliDecoderResult r;
  // The whole input is handed over at once, so the loop repeats only to empty the 65536-byte
  // buffer: 150000 bytes of output take at least three passes. For the same reason a decoder still
  // asking for input afterwards means a truncated stream.
  do {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Faults are collected instead of returned at once, so each outcome reaches the destroy call
  // below. The decoder's error code has to be read while its state still exists.
  std::string error;
  if (r == BROTLI_DECODER_RESULT_ERROR) {
    error = std::string("brotli stream is corrupt: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st));
  } else if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    error = "brotli stream is truncated";
  } else if (avail_in != 0) {
    error = "brotli stream is followed by other data";
  }
  BrotliDecoderDestroyInstance(st);
  if (!error.empty()) return fail(error);
  return out;
}

// The single quotes around 'self' and the digests pass through escape_attribute unchanged, which
// the double-quoted attribute allows.
std::string insert_policy_meta(std::string_view page, std::string_view policy) {
  return insert_head_meta(page, "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                                    html::escape_attribute(policy) + "\">");
}

std::string insert_named_meta(std::string_view page, std::string_view name, std::string_view value) {
  return insert_head_meta(page, "<meta name=\"" + html::escape_attribute(name) + "\" content=\"" +
                                    html::escape_attribute(value) + "\">");
}

std::string insert_head_meta(std::string_view page, std::string_view meta) {
  size_t at = std::string_view::npos;
  // 5 is the length of "<head", so the scan for ">" starts at the tag's attributes. A head tag
  // that is never closed gives npos and is treated like a missing one.
  if (size_t head = html::find_start_tag(page, "head"); head != std::string_view::npos) {
    at = html::tag_end(page, head + 5);
  }
  if (at == std::string_view::npos) {
    // No head element: the parser opens one for a meta element that comes before any content.
    at = 0;
    size_t i = 0;
    while (i < page.size() && html::is_space(page[i])) ++i;
    // Only a doctype at the first non-blank character counts, not one found further on. With
    // "<!doctype html>" at the very start, i is 0 and `at` becomes 15; without a doctype `at`
    // stays 0, ahead of any leading blanks.
    if (size_t doctype = html::find_ignore_case(page, "<!doctype", i); doctype == i) {
      if (size_t end = page.find('>', i); end != std::string_view::npos) at = end + 1;
    }
  }
  std::string out;
  out.reserve(page.size() + meta.size());
  out.append(page.substr(0, at));
  out.append(meta);
  out.append(page.substr(at));
  return out;
}

std::string policy_for_page(const AssetTable& table, std::string_view key, const CommunityEndpoints& community) {
  // A copy, so that one page's inline digests are added without reaching the table or the policy
  // of another page.
  std::vector<std::string> digests = table.script_digests;
  if (auto it = table.inline_digests.find(key); it != table.inline_digests.end()) {
    digests.insert(digests.end(), it->second.begin(), it->second.end());
  }
  return content_security_policy(community, digests);
}

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                  const CommunityEndpoints& community, std::string_view default_game_dir,
                                  std::string_view host_os, std::string_view launcher_version) {
  auto key = find_asset_key(table, request_path);
  if (!key) return fail("asset not found: " + std::string(request_path));
  // The lookup needs no check against end(): find_asset_key returns only keys it has found in this
  // table.
  TRY(std::string body, brotli_decompress(table.files.find(*key)->second));
  AssetResponse r;
  r.key = *key;
  r.content_type = content_type_for(*key);
  if (ends_with(*key, ".html")) {
    r.policy = policy_for_page(table, *key, community);
    // Inserted first into the head one after another: policy, site, game folder, system, version.
    if (!launcher_version.empty()) body = insert_named_meta(body, "telvar-version", launcher_version);
    if (!host_os.empty()) body = insert_named_meta(body, "telvar-os", host_os);
    if (!default_game_dir.empty()) body = insert_named_meta(body, "telvar-game-dir", default_game_dir);
    body = insert_named_meta(body, "telvar-site", community.site);
    // The last insertion, hence the first element in the head: a policy given in a meta element
    // does not cover content the parser met before it.
    r.body = insert_policy_meta(body, *r.policy);
  } else {
    r.body = std::move(body);
  }
  return r;
}

}  // namespace telvar::shell
