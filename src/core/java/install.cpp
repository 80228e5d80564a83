#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "java/java.h"
#include "java/unpack.h"
#include "launch/state.h"
#include "net/http.h"
#include "settings/settings.h"
#include "util/digest.h"
#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::java {

namespace fs = std::filesystem;

namespace {

// Removes the file or folder at `path` when it goes out of scope, unless it was kept. Armed only
// once the path holds something this installation made.
class RemoveOnExit {
 public:
  RemoveOnExit() = default;
  explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  void arm(fs::path path) { path_ = std::move(path); }
  void keep() { path_.clear(); }

 private:
  fs::path path_;
};

void status(Core& core, const std::string& text) {
  if (core.app) launch::send_launch_status(*core.app, "preparing", text);
}

// The package object of the Adoptium answer: first element, `binary`, `package`.
const Json* find_package(const Json& answer) {
  if (!answer.is_array() || answer.empty()) return nullptr;
  const Json& first = answer.front();
  if (!first.is_object()) return nullptr;
  const Json* binary = json_object(first, "binary");
  if (!binary) return nullptr;
  return json_object(*binary, "package");
}

double package_size(const Json& package) {
  const Json* size = json_member(package, "size");
  if (!size || !size->is_number()) return 0.0;
  return size->get<double>();
}

// Streams the archive at `link` into `file`, hashing it on the way. Answers its SHA-256.
Result<std::string> download_archive(const net::Client& client, const std::string& link, const fs::path& file,
                                     RemoveOnExit& cleanup) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail("zip dosyasi yazilamadi: " + last_os_error_text());
  cleanup.arm(file);

  Hasher hasher(Hasher::Kind::Sha256);
  std::string write_error;
  net::Hooks hooks;
  hooks.sink = [&](const char* data, size_t n) {
    hasher.update(data, n);
    while (n > 0) {
      ssize_t w = ::write(fd, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        write_error = last_os_error_text();
        return false;
      }
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  };
  net::Request request;
  request.url = link;
  net::Outcome got = client.send(request, hooks);
  if (::close(fd) != 0 && write_error.empty()) write_error = last_os_error_text();

  if (!write_error.empty()) return fail("zip dosyasi yazilamadi: " + write_error);
  if (!got.ok()) {
    if (got.error->after_headers) return fail("java paket verisi alinamadi: " + got.error_text());
    return fail("java indirme basarisiz: " + got.error_text());
  }
  return hasher.hex_final();
}

// Removes folders that an earlier, interrupted installation of this runtime left behind. A
// folder whose lock is held belongs to another launcher that is unpacking into it right now.
void remove_stale_partials(const fs::path& runtime, const std::string& prefix) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(runtime, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (starts_with(it->path().filename().native(), prefix)) stale.push_back(it->path());
  for (const auto& p : stale) {
    if (fs::is_directory(fs::symlink_status(p, ec))) {
      auto owner_gone = platform::FolderLock::try_lock(p);
      if (!owner_gone) continue;
    }
    fs::remove_all(p, ec);
  }
}

Result<fs::path> make_partial_folder(const fs::path& runtime, const std::string& prefix) {
  std::string tmpl = (runtime / (prefix + "XXXXXX")).native();
  if (!::mkdtemp(tmpl.data())) return fail("zip cikarilamadi: " + last_os_error_text());
  return fs::path(tmpl);
}

}  // namespace

Result<std::string> install_java(Core& core, uint32_t major) {
  const platform::Profile& profile = *core.profile;
  const std::string n = std::to_string(major);
  std::error_code ec;
  const fs::path runtime = settings::game_dir(core.config) / "runtime";
  fs::create_directories(runtime, ec);
  const fs::path java_folder = runtime / ("java-" + n);

  if (auto exe = find_java_executable(java_folder, profile)) return path_to_string_lossy(*exe);

  status(core, "Java " + n + " bilgileri aliniyor...");

  net::ClientOptions options;
  options.connect_timeout = core.config.limits.adoptium_connect;
  options.stall_timeout = core.config.limits.adoptium_stall;
  options.follow_redirects = true;
  net::Client client(options);
  // The release query is a small JSON document: bounded in time and size like every other one.
  net::ClientOptions query_options = options;
  query_options.total_timeout = core.config.limits.adoptium_query_total;
  query_options.max_body_bytes = core.config.limits.adoptium_query_max_bytes;
  net::Client query_client(query_options);

  net::Outcome answer = query_client.get(core.config.java.adoptium + adoptium_request_path(profile, major));
  if (!answer.ok()) {
    if (answer.error->after_headers) return fail("adoptium json okunamadi: " + answer.error_text());
    return fail("adoptium api istegi basarisiz: " + answer.error_text());
  }
  auto parsed = parse_json(answer.response.body);
  if (!parsed.ok()) return fail("adoptium json okunamadi: " + parsed.error());
  const Json* package = find_package(*parsed);
  if (!package) return fail("Java " + n + " icin paket bulunamadi");

  auto link = json_text(*package, "link");
  if (!link) return fail("indirme linki yok");
  const std::string file_name = java_archive_file_name(profile, *package);
  const double size = package_size(*package);

  // Independent of the C locale: the shell runs under the user's locale, whose decimal
  // separator may be a comma.
  char mb[400];
  auto [mb_end, mb_err] = std::to_chars(mb, mb + sizeof mb, size / 1024.0 / 1024.0, std::chars_format::fixed, 1);
  const std::string mb_text = mb_err == std::errc() ? std::string(mb, mb_end) : "0.0";
  status(core, "Java " + n + " indiriliyor (" + mb_text + " MB)...");

  // Without a digest there is nothing to trust the download by; no need to fetch it at all.
  auto checksum = json_text(*package, "checksum");
  if (!checksum) return fail("java paketi dogrulanamadi: sha256 degeri yok");

  const fs::path archive = runtime / file_name;
  RemoveOnExit archive_cleanup;
  TRY(std::string digest, download_archive(client, *link, archive, archive_cleanup));
  if (!hex_equal(digest, *checksum)) return fail("java paketi dogrulanamadi: sha256 uyusmuyor");

  status(core, "Java " + n + " cikariliyor...");

  // Unpacked into a folder of its own first; only a complete runtime takes the Java folder's name.
  const std::string partial_prefix = ".java-" + n + ".partial-";
  std::optional<platform::FolderLock> own_partial;
  fs::path partial;
  {
    // Held while stale folders are cleared and the new one is made and locked, so that no other
    // launcher takes the new folder for a stale one in between.
    auto runtime_lock = platform::FolderLock::lock(runtime);
    if (!runtime_lock) return fail("zip cikarilamadi: " + runtime_lock.error());
    remove_stale_partials(runtime, partial_prefix);
    TRY(partial, make_partial_folder(runtime, partial_prefix));
    own_partial = platform::FolderLock::try_lock(partial);
  }
  RemoveOnExit partial_cleanup(partial);
  TRY_STATUS(unpack_runtime_archive(archive, java_archive_kind(profile, file_name), partial));

  auto exe = find_java_executable(partial, profile);
  if (!exe) return fail("Java " + n + " calistirilabilir dosyasi bulunamadi");
  fs::path exe_inside = exe->lexically_relative(partial);

  // Another launcher may have completed the same runtime meanwhile: that one is used.
  if (auto done = find_java_executable(java_folder, profile)) {
    status(core, "Java " + n + " basariyla kuruldu.");
    return path_to_string_lossy(*done);
  }
  // A Java folder that is there already holds no executable (checked above): it is replaced.
  if (fs::exists(fs::symlink_status(java_folder, ec)) || fs::is_symlink(fs::symlink_status(java_folder, ec))) {
    fs::remove_all(java_folder, ec);
    if (ec) return fail("zip cikarilamadi: " + path_to_string_lossy(java_folder) + ": " + os_error_text(ec));
  }
  fs::rename(partial, java_folder, ec);
  if (ec) return fail("zip cikarilamadi: " + path_to_string_lossy(java_folder) + ": " + os_error_text(ec));
  partial_cleanup.keep();

  status(core, "Java " + n + " basariyla kuruldu.");
  return path_to_string_lossy(java_folder / exe_inside);
}

}  // namespace telvar::java
