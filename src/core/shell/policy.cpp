/*
 * Builds the policy text and the script digests it admits. inline_script_digests finds script
 * bodies with the html scanners and passes each to script_digest; content_security_policy joins
 * digests that are already quoted.
 */
#include "shell/policy.h"

#include "shell/html.h"
#include "util/digest.h"
#include "util/text.h"

namespace telvar::shell {

std::string script_digest(std::string_view script) {
  // An HTML parser turns CR LF into LF before the browser hashes an inline script, so the digest
  // must be taken of that same text.
  std::string text = replace_all(std::string(script), "\r\n", "\n");
  auto d = sha256_bytes(text);
  return "'sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) + "'";
}

std::vector<std::string> inline_script_digests(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = html::find_start_tag(text, "script", pos)) != std::string_view::npos) {
    size_t after_name = pos + 7;
    size_t open_end = html::tag_end(text, after_name);
    if (open_end == std::string_view::npos) break;
    // after_name lies behind the 7 characters of "<script", and the 1 taken off leaves out the
    // closing ">".
    std::string_view attrs = text.substr(after_name, open_end - 1 - after_name);
    size_t close = html::find_ignore_case(text, "</script", open_end);
    // A script without an end tag runs to the end of the text.
    size_t body_end = close == std::string_view::npos ? text.size() : close;
    if (!html::has_attribute(attrs, "src")) out.push_back(script_digest(text.substr(open_end, body_end - open_end)));
    // Going on from the end tag keeps a "<script" inside a script's own text from counting as
    // another element.
    pos = body_end;
  }
  return out;
}

std::string content_security_policy(const CommunityEndpoints& community,
                                    const std::vector<std::string>& script_digests) {
  std::string script_src = "script-src 'self'";
  for (const auto& d : script_digests) script_src += " " + d;
  const std::string& site = community.site;
  // Kinds of content without a directive here fall back to default-src; scripts have their own, so
  // file_asset_origin is not added for them.
  return "default-src 'self' asset: " + community.file_asset_origin + "; " + script_src +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: " + site + "; connect-src 'self' " + site +
         "; font-src 'self' data:";
}

}  // namespace telvar::shell
