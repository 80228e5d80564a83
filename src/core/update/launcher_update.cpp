#include "update/launcher_update.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "app_handle/app_handle.h"
#include "core.h"
#include "net/download.h"
#include "platform/platform.h"
#include "util/digest.h"
#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::update {

namespace fs = std::filesystem;

std::string installer_file_name(const platform::Profile& profile, int pid) {
  std::string name = "TELVAR-Launcher-Update-" + std::to_string(pid);
  if (profile.os == platform::Os::Windows) name += ".exe";
  return name;
}

bool is_trusted_update_source(const net::Url& url, const std::string& trusted_host) {
  return url.scheme == "https" && url.host == trusted_host;
}

Status install_launcher_update(Core& core, const std::string& url, const std::optional<std::string>& expected_sha256,
                               const std::function<bool()>& launch_active) {
  const Config& cfg = core.config;
  auto refused = [&] { return launch_active && launch_active(); };
  if (refused()) return fail(kUpdateDuringGameText);
  auto parsed = net::parse_url(url);
  if (!parsed) return fail("Некорректная ссылка на обновление");
  // Updates come only from the community site's own host (the site's address is the one setting).
  auto site = net::parse_url(cfg.community.site);
  const std::string trusted = site ? site->host : std::string();
  if (!is_trusted_update_source(*parsed, trusted)) return fail("Обновление отклонено: недоверенный источник загрузки");

  net::DownloaderOptions opts;
  opts.client.user_agent = cfg.game_user_agent;
  opts.client.connect_timeout = cfg.limits.update_connect;
  opts.client.total_timeout = cfg.limits.update_total;
  opts.client.follow_redirects = true;
  opts.client.redirect_allowed = [trusted](const std::string& next) {
    auto u = net::parse_url(next);
    return u && is_trusted_update_source(*u, trusted);
  };
  opts.client.ca_file = cfg.community.update_ca_file;
  opts.client.resolve = cfg.community.update_resolve;
  opts.low_speed_bytes = cfg.limits.low_speed_bytes;
  opts.low_speed_window = cfg.limits.low_speed_window;
  opts.default_max_bytes = cfg.limits.update_max_bytes;
  net::Downloader downloader(opts);

  // Started by its path, never looked up on PATH.
  std::error_code ec;
  fs::path dir = fs::absolute(cfg.folders.temp_dir, ec);
  if (ec) dir = cfg.folders.temp_dir;
  fs::path path = dir / installer_file_name(*core.profile, core.platform->process_id());

  // The installer streams to a temporary file beside its place, made anew and executable by its
  // owner only, and is renamed over whatever stands there (a link is replaced, never followed)
  // once every check passed.
  net::DownloadRequest req;
  req.candidates = {parsed->full};
  req.target = path;
  req.file_mode = 0700;
  req.require_nonempty = true;
  if (expected_sha256) {
    std::string expected = trim_unicode(*expected_sha256);
    if (!expected.empty()) req.digest = net::ExpectedDigest{net::DigestKind::Sha256, expected};
  }
  net::DownloadOutcome out = downloader.fetch(req);
  const net::DownloadAttempt& last = out.last();
  switch (out.failure) {
    case net::DownloadFailure::None: break;
    case net::DownloadFailure::Status: return fail("Сервер вернул ошибку HTTP " + http_status_text(last.status));
    case net::DownloadFailure::Request: return fail("Ошибка загрузки обновления: " + last.error_text);
    case net::DownloadFailure::Body: return fail("Не удалось скачать установщик: " + last.error_text);
    case net::DownloadFailure::Digest:
      if (last.bytes == 0) return fail("Получен пустой файл установщика");
      return fail("Контрольная сумма установщика не совпала");
    case net::DownloadFailure::Write:
    case net::DownloadFailure::Move: return fail("Не удалось сохранить установщик: " + last.error_text);
  }

  // A launch accepted while the installer was downloading: the installer stays for a later try.
  if (refused()) return fail(kUpdateDuringGameText);

  platform::SpawnSpec spec;
  spec.program = path;
  spec.detached = true;
  auto started = core.platform->spawn(spec);
  if (!started) return fail("Не удалось запустить установщик: " + started.error());

  core.app->exit(0);
  return {};
}

}  // namespace telvar::update
