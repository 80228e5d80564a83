// Fetching images for the page's skin preview.
#pragma once

#include <string>

#include "config.h"
#include "util/result.h"

namespace telvar::update {

// "data:image/png;base64,{body}" of whatever an http or https address answers, any status.
// Failure: the HTTP client's own text.
Result<std::string> fetch_image_base64(const Config& config, const std::string& url);

}  // namespace telvar::update
