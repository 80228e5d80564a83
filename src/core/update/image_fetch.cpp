// Fetching an image for the page's skin preview as a data address.
#include "update/image_fetch.h"

#include "net/http.h"
#include "util/digest.h"

namespace telvar::update {

Result<std::string> fetch_image_base64(const Config& config, const std::string& url) {
  // Only http and https are spoken (also on redirects); time and size are bounded.
  net::ClientOptions opts;
  opts.connect_timeout = config.limits.image_connect;
  opts.total_timeout = config.limits.image_total;
  opts.max_body_bytes = config.limits.image_max_bytes;
  opts.follow_redirects = true;
  net::Client client(opts);
  net::Outcome out = client.get(url);
  if (!out.ok()) return fail(out.error_text());
  return "data:image/png;base64," + base64_encode(out.response.body);
}

}  // namespace telvar::update
