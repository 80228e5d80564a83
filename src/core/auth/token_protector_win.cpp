// The token protector of Windows: the system's per-user data protection (DPAPI).
#ifdef _WIN32

#include "auth/token_protector.h"

#include <windows.h>
#include <dpapi.h>

#include "util/digest.h"
#include "util/text.h"

namespace telvar::auth {
namespace {

// Kept byte for byte across releases: a changed prefix would make unprotect take values already
// stored for plain tokens and hand them on unopened.
constexpr std::string_view kPrefix = "dpapi:v1:";

std::string last_error_text(const char* what) {
  return std::string(what) + " failed (os error " + std::to_string(::GetLastError()) + ")";
}

class DpapiProtector : public TokenProtector {
 public:
  Result<std::string> protect(std::string_view plain) override {
    // DATA_BLOB has a non-const pointer, hence the const_cast; the call only reads these bytes.
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    // With UI forbidden the call fails instead of showing a prompt. No extra entropy is given, and
    // unprotect must match that or nothing stored could be opened.
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return fail(last_error_text("CryptProtectData"));
    }
    // The system allocates the output, so it is copied before LocalFree releases it.
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::LocalFree(out.pbData);
    return std::string(kPrefix) + base64_encode(blob);
  }

  std::optional<Result<std::string>> unprotect(std::string_view stored) override {
    if (!starts_with(stored, kPrefix)) return std::nullopt;
    auto blob = base64_decode(stored.substr(kPrefix.size()));
    if (!blob) return Result<std::string>(fail("the stored token is damaged"));
    DATA_BLOB in{static_cast<DWORD>(blob->size()), reinterpret_cast<BYTE*>(blob->data())};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return Result<std::string>(fail(last_error_text("CryptUnprotectData")));
    }
    // The system's buffer holds the plain token, so after this copy it is zeroed before it is
    // freed.
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return Result<std::string>(std::move(plain));
  }
};

}  // namespace

std::shared_ptr<TokenProtector> make_user_token_protector(const Config&) { return std::make_shared<DpapiProtector>(); }

}  // namespace telvar::auth

#endif  // _WIN32
