#include "launch/options.h"

#include <algorithm>
#include <vector>

namespace telvar::launch {

namespace {

constexpr size_t kFieldCount = 9;

// The fields in declaration order; the position is also the array index.
const char* const kFields[kFieldCount] = {"loader",       "mcVersion",           "memory",
                                          "forgeVersion", "fabricLoaderVersion", "javaArgs",
                                          "openConsole",  "closeOnLaunch",       "downloadMirror"};

// Converts `v` into field `index` of `o`. `loader` and `mcVersion` are set into `required`.
Status set_field(LaunchOptions& o, size_t index, const Json& v, bool required[2]) {
  switch (index) {
    case 0: {
      TRY(o.loader, json_to_string(v));
      required[0] = true;
      return {};
    }
    case 1: {
      TRY(o.mcVersion, json_to_string(v));
      required[1] = true;
      return {};
    }
    case 2: {
      TRY(o.memory, json_to_opt_u32(v));
      return {};
    }
    case 3: {
      TRY(o.forgeVersion, json_to_opt_string(v));
      return {};
    }
    case 4: {
      TRY(o.fabricLoaderVersion, json_to_opt_string(v));
      return {};
    }
    case 5: {
      TRY(o.javaArgs, json_to_opt_string(v));
      return {};
    }
    case 6: {
      TRY(o.openConsole, json_to_opt_bool(v));
      return {};
    }
    case 7: {
      TRY(o.closeOnLaunch, json_to_opt_bool(v));
      return {};
    }
    default: {
      TRY(o.downloadMirror, json_to_opt_string(v));
      return {};
    }
  }
}

Result<LaunchOptions> from_object(const Json& obj) {
  // Keys are visited in byte order, whatever order the page wrote them in, so the first
  // refusal is always the same one.
  std::vector<std::pair<std::string, const Json*>> members;
  for (auto it = obj.begin(); it != obj.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  LaunchOptions o;
  bool required[2] = {false, false};
  for (const auto& member : members) {
    const std::string& key = member.first;  // a reference, not a structured binding: clang 14 cannot capture those
    auto field = std::find_if(std::begin(kFields), std::end(kFields), [&](const char* f) { return key == f; });
    if (field == std::end(kFields)) continue;
    TRY_STATUS(set_field(o, static_cast<size_t>(field - std::begin(kFields)), *member.second, required));
  }
  if (!required[0]) return fail("missing field `loader`");
  if (!required[1]) return fail("missing field `mcVersion`");
  return o;
}

Result<LaunchOptions> from_array(const Json& arr) {
  LaunchOptions o;
  bool required[2] = {false, false};
  for (size_t i = 0; i < kFieldCount; ++i) {
    if (i >= arr.size()) {
      return fail("invalid length " + std::to_string(i) + ", expected struct LaunchOptions with 9 elements");
    }
    TRY_STATUS(set_field(o, i, arr[i], required));
  }
  if (arr.size() > kFieldCount) {
    return fail("invalid length " + std::to_string(arr.size()) + ", expected fewer elements in array");
  }
  return o;
}

}  // namespace

Result<LaunchOptions> parse_launch_options(const Json& value) {
  if (value.is_object()) return from_object(value);
  if (value.is_array()) return from_array(value);
  return fail(invalid_type(value, "struct LaunchOptions"));
}

}  // namespace telvar::launch
