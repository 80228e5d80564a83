/*
 * Builds the search address, fetches one page under the configured time and size limits, and
 * relays the parsed JSON with sorted keys.
 */
#include "news/news.h"

#include "net/http.h"

namespace telvar::news {

std::string news_url(const std::string& base, uint64_t page) {
  return base + "/api/v1.0/en-us/search?page=" + std::to_string(page) +
         "&pageSize=24&sortType=Recent&category=News&newsOnly=true&geography=TR";
}

Json get_news(const Config& config, std::optional<uint64_t> page) {
  net::ClientOptions opts;
  opts.total_timeout = config.limits.news_total;
  opts.max_body_bytes = config.limits.news_max_bytes;
  opts.follow_redirects = true;
  net::Client client(opts);
  // Without a page number the first page is asked for; a given 0 is sent as 0.
  net::Outcome out = client.get(news_url(config.news.search, page.value_or(1)));
  if (!out.ok()) return nullptr;
  auto value = parse_json(out.response.body, kMaxOutsideJsonDepth);
  if (!value) return nullptr;
  return sort_keys(*value);
}

}  // namespace telvar::news
