#include "auth/token_protector.h"

namespace telvar {

// Replaced by the real per-user protector.
std::shared_ptr<TokenProtector> make_user_token_protector(const Config&) { return nullptr; }

}  // namespace telvar
