// Failure texts shared by every module.
#pragma once

#include <string>
#include <system_error>

namespace telvar {

// "{message} (os error {n})": the system's message for an error number, with the number.
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);
// The same for the current errno.
std::string last_os_error_text();

// "404 Not Found"; a number without a standard reason phrase: "599 <unknown status code>".
std::string http_status_text(long status);
// The standard reason phrase, or nullptr.
const char* http_reason_phrase(long status);

}  // namespace telvar
