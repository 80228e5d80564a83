#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "java/java.h"
#include "java/unpack.h"
#include "net/download.h"
#include "net/http.h"
#include "platform/platform.h"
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

// Brings the archive at `link` to `file` through a temporary file beside it, checked against
// its SHA-256 while it streams.
Status download_archive(const net::Downloader& downloader, const std::string& link, const fs::path& file,
                        const std::string& sha256, std::optional<uint64_t> size) {
  net::DownloadRequest req;
  req.candidates = {link};
  req.target = file;
  req.temp_suffix = ".part";
  req.digest = net::ExpectedDigest{net::DigestKind::Sha256, sha256};
  req.expected_size = size;
  net::DownloadOutcome got = downloader.fetch(req);
  const std::string& why = got.last().error_text;
  switch (got.failure) {
    case net::DownloadFailure::None: return {};
    case net::DownloadFailure::Request: return fail("java indirme basarisiz: " + why);
    case net::DownloadFailure::Body: return fail("java paket verisi alinamadi: " + why);
    case net::DownloadFailure::Write:
    case net::DownloadFailure::Move: return fail("zip dosyasi yazilamadi: " + why);
    case net::DownloadFailure::Status:  // an error page is not the package either
    case net::DownloadFailure::Digest: break;
  }
  return fail("java paketi dogrulanamadi: sha256 uyusmuyor");
}

// Removes folders that an earlier, interrupted installation of this runtime left behind. A
// folder whose lock is held belongs to another launcher that is unpacking into it right now.
void remove_stale_partials(const fs::path& runtime, const std::string& prefix) {
  std::error_code ec;
  for (const auto& p : entries_starting_with(runtime, prefix)) {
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

// What the steps of one installation share: the runtime folder, the Java folder of this major
// version and where its stages are reported.
struct JavaInstall {
  JavaInstall(Core& core, uint32_t major, const ProgressSink& progress)
      : config(core.config),
        profile(*core.profile),
        major(major),
        n(std::to_string(major)),
        runtime(settings::game_dir(core.config) / "runtime"),
        java_folder(runtime / ("java-" + n)),
        progress(progress) {}

  void report(const char* stage, uint64_t total = 0) const {
    if (progress) progress(Progress{stage, 0, total, n});
  }

  const Config& config;
  const platform::Profile& profile;
  const uint32_t major;
  const std::string n;
  const fs::path runtime;      // {game folder}/runtime
  const fs::path java_folder;  // runtime/java-{major}
  const ProgressSink& progress;
};

net::DownloaderOptions adoptium_downloader_options(const Config& c) {
  net::DownloaderOptions options;
  options.client.connect_timeout = c.limits.adoptium_connect;
  options.client.stall_timeout = c.limits.adoptium_stall;
  options.client.follow_redirects = true;
  options.low_speed_bytes = c.limits.low_speed_bytes;
  options.low_speed_window = c.limits.low_speed_window;
  return options;
}

// The package the release query names.
struct JavaPackage {
  std::string link;
  std::string file_name;
  uint64_t size_bytes = 0;  // the announced size in whole bytes; 0 when none is usable
  std::optional<std::string> checksum;
};

Result<JavaPackage> query_release(const JavaInstall& install, const net::Downloader& downloader) {
  const Config& c = install.config;
  // The release query is a small JSON document: bounded in time and size like every other one.
  net::ClientOptions query_options = downloader.options().client;
  query_options.total_timeout = c.limits.adoptium_query_total;
  query_options.max_body_bytes = c.limits.adoptium_query_max_bytes;
  net::Client query_client = downloader.client_with(query_options);

  net::Outcome answer = query_client.get(c.java.adoptium + adoptium_request_path(install.profile, install.major));
  if (!answer.ok()) {
    if (answer.error->after_headers) return fail("adoptium json okunamadi: " + answer.error_text());
    return fail("adoptium api istegi basarisiz: " + answer.error_text());
  }
  auto parsed = parse_json(answer.response.body);
  if (!parsed.ok()) return fail("adoptium json okunamadi: " + parsed.error());
  const Json* package = find_package(*parsed);
  if (!package) return fail("Java " + install.n + " icin paket bulunamadi");

  auto link = json_text(*package, "link");
  if (!link) return fail("indirme linki yok");
  JavaPackage out;
  out.link = *link;
  out.file_name = java_archive_file_name(install.profile, *package);
  // A size that is not a positive number counts as 0.
  const double size = package_size(*package);
  out.size_bytes = size > 0 && size < 1.8e19 ? static_cast<uint64_t>(std::llround(size)) : 0;
  out.checksum = json_text(*package, "checksum");
  return out;
}

// Brings the package to the runtime folder; answers the archive's path.
Result<fs::path> download_package(const JavaInstall& install, const net::Downloader& downloader,
                                  const JavaPackage& package) {
  install.report("java-download", package.size_bytes);
  // Without a digest there is nothing to trust the download by; no need to fetch it at all.
  if (!package.checksum) return fail("java paketi dogrulanamadi: sha256 degeri yok");
  const fs::path archive = install.runtime / package.file_name;
  TRY_STATUS(download_archive(downloader, package.link, archive, *package.checksum,
                              package.size_bytes > 0 ? std::optional<uint64_t>(package.size_bytes) : std::nullopt));
  return archive;
}

// The folder a runtime is unpacked into before it takes the Java folder's name: locked while
// it is filled, removed on the way out unless it was placed.
struct PartialFolder {
  fs::path path;
  std::optional<platform::FolderLock> lock;
  RemoveOnExit cleanup;
};

// Unpacks the archive into a partial folder of its own; answers the executable's path inside it.
Result<fs::path> unpack_package(const JavaInstall& install, const fs::path& archive, const std::string& file_name,
                                PartialFolder& partial) {
  const std::string partial_prefix = ".java-" + install.n + ".partial-";
  {
    // Held while stale folders are cleared and the new one is made and locked, so that no other
    // launcher takes the new folder for a stale one in between.
    auto runtime_lock = platform::FolderLock::lock(install.runtime);
    if (!runtime_lock) return fail("zip cikarilamadi: " + runtime_lock.error());
    remove_stale_partials(install.runtime, partial_prefix);
    TRY(partial.path, make_partial_folder(install.runtime, partial_prefix));
    partial.lock = platform::FolderLock::try_lock(partial.path);
  }
  partial.cleanup.arm(partial.path);
  TRY_STATUS(unpack_runtime_archive(archive, java_archive_kind(install.profile, file_name), partial.path));

  auto exe = find_java_executable(partial.path, install.profile);
  if (!exe) return fail("Java " + install.n + " calistirilabilir dosyasi bulunamadi");
  return exe->lexically_relative(partial.path);
}

// Gives the unpacked runtime the Java folder's name; answers the executable's path.
Result<std::string> place_runtime(const JavaInstall& install, PartialFolder& partial, const fs::path& exe_inside) {
  const fs::path& java_folder = install.java_folder;
  // Another launcher may have completed the same runtime meanwhile: that one is used.
  if (auto done = find_java_executable(java_folder, install.profile)) {
    install.report("java-installed");
    return path_to_string_lossy(*done);
  }
  // A Java folder that is there already holds no executable (checked above): it is replaced.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(java_folder, ec)) || fs::is_symlink(fs::symlink_status(java_folder, ec))) {
    fs::remove_all(java_folder, ec);
    if (ec) return fail("zip cikarilamadi: " + path_to_string_lossy(java_folder) + ": " + os_error_text(ec));
  }
  fs::rename(partial.path, java_folder, ec);
  if (ec) return fail("zip cikarilamadi: " + path_to_string_lossy(java_folder) + ": " + os_error_text(ec));
  partial.cleanup.keep();

  install.report("java-installed");
  return path_to_string_lossy(java_folder / exe_inside);
}

}  // namespace

Result<std::string> install_java(Core& core, uint32_t major, const ProgressSink& progress) {
  const JavaInstall install(core, major, progress);
  std::error_code ec;
  fs::create_directories(install.runtime, ec);
  if (auto exe = find_java_executable(install.java_folder, install.profile)) return path_to_string_lossy(*exe);

  install.report("java-info");
  net::Downloader downloader(adoptium_downloader_options(core.config));
  TRY(JavaPackage package, query_release(install, downloader));
  TRY(fs::path archive, download_package(install, downloader, package));
  RemoveOnExit archive_cleanup(archive);

  install.report("java-unpack");
  // Unpacked into a folder of its own first; only a complete runtime takes the Java folder's name.
  PartialFolder partial;
  TRY(fs::path exe_inside, unpack_package(install, archive, package.file_name, partial));
  return place_runtime(install, partial, exe_inside);
}

}  // namespace telvar::java
