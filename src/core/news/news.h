// The game's official news feed: one page of the news search service's answer, relayed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config.h"
#include "util/json.h"

namespace telvar::news {

// The search address for `page` on the service at `base`.
std::string news_url(const std::string& base, uint64_t page);

// The service's JSON answer (any status) with the keys of every object in byte order; null on
// every failure.
Json get_news(const Config& config, std::optional<uint64_t> page);

}  // namespace telvar::news
