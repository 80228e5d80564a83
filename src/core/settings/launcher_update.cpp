/*
 * Downloads an update installer into memory, checks it, writes it to the temporary folder, starts
 * it and then asks the application to exit. The order matters: the address is checked before any
 * request is sent, the digest before anything reaches the disk, and the exit comes only after the
 * installer has started. Every failure on the way returns a message and leaves the launcher
 * running.
 */
#include "settings/launcher_update.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core.h"
#include "util/digest.h"
#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::settings {

namespace fs = std::filesystem;

// The process id keeps launchers running side by side from using one file. Process 4120 gets
// "TELVAR-Launcher-Update-4120.exe" on Windows and the same name without ".exe" elsewhere.
std::string installer_file_name(const platform::Profile& profile, int pid) {
  std::string name = "TELVAR-Launcher-Update-" + std::to_string(pid);
  if (profile.os == platform::Os::Windows) name += ".exe";
  return name;
}

// The host must match as a whole, so a subdomain of the trusted host is refused, as is plain http.
bool is_trusted_update_source(const net::Url& url, const std::string& trusted_host) {
  return url.scheme == "https" && url.host == trusted_host;
}

namespace {

// The installer is made anew: whatever stands under its name (a link too, never followed) is
// removed first, and the new file is created exclusively, executable by its owner only.
Status save_installer(const fs::path& path, std::string_view body) {
  // ENOENT only means that no earlier file was there. Any other error stops here, because the
  // exclusive creation below needs the name to be free.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(last_os_error_text());
  return write_file_exclusive(path, body, 0700);
}

}  // namespace

Status install_launcher_update(Core& core, const std::string& url, const std::optional<std::string>& expected_sha256) {
  const Config& cfg = core.config;
  auto parsed = net::parse_url(url);
  if (!parsed) return fail("Некорректная ссылка на обновление");
  // Updates come only from the community site's own host (the site's address is the one setting).
  auto site = net::parse_url(cfg.community.site);
  // If the site's address does not parse, this stays empty and no download address that names a
  // host can pass.
  const std::string trusted = site ? site->host : std::string();
  if (!is_trusted_update_source(*parsed, trusted)) return fail("Обновление отклонено: недоверенный источник загрузки");

  net::ClientOptions opts;
  opts.user_agent = cfg.game_user_agent;
  opts.connect_timeout = cfg.limits.update_connect;
  opts.total_timeout = cfg.limits.update_total;
  opts.follow_redirects = true;
  // A redirect target has to pass the same test as the first address, otherwise the first check
  // would say nothing about where the body comes from. The host is captured by value, so the
  // callback owns its copy.
  opts.redirect_allowed = [trusted](const std::string& next) {
    auto u = net::parse_url(next);
    return u && is_trusted_update_source(*u, trusted);
  };
  opts.ca_file = cfg.community.update_ca_file;
  opts.resolve = cfg.community.update_resolve;
  net::Client client(opts);

  long refused_status = 0;
  net::Hooks hooks;
  hooks.on_status = [&refused_status](const net::Response& head) {
    if (head.status >= 200 && head.status <= 299) return true;
    refused_status = head.status;
    return false;  // the body of an error answer is never read
  };
  net::Request req;
  req.url = parsed->full;
  net::Outcome out = client.send(req, hooks);
  // Tested before out.ok(), so that an answer turned down by the hook is reported with its HTTP
  // status and not as a transfer error.
  if (refused_status != 0) return fail("Сервер вернул ошибку HTTP " + http_status_text(refused_status));
  if (!out.ok()) {
    if (!out.error->after_headers) return fail("Ошибка загрузки обновления: " + out.error_text());
    return fail("Не удалось скачать установщик: " + out.error_text());
  }
  long status = out.response.status;
  if (status < 200 || status > 299) return fail("Сервер вернул ошибку HTTP " + http_status_text(status));
  const std::string& body = out.response.body;
  if (body.empty()) return fail("Получен пустой файл установщика");

  // The digest is optional: an absent or blank one skips the comparison. Whitespace around a given
  // digest is trimmed first.
  if (expected_sha256) {
    std::string expected = trim_unicode(*expected_sha256);
    if (!expected.empty() && !hex_equal(sha256_hex(body), expected)) {
      return fail("Контрольная сумма установщика не совпала");
    }
  }

  // Started by its path, never looked up on PATH.
  std::error_code ec;
  fs::path dir = fs::absolute(cfg.folders.temp_dir, ec);
  if (ec) dir = cfg.folders.temp_dir;
  fs::path path = dir / installer_file_name(*core.profile, core.platform->process_id());
  auto saved = save_installer(path, body);
  if (!saved) return fail("Не удалось сохранить установщик: " + saved.error());

  platform::SpawnSpec spec;
  spec.program = path;
  // The installer has to outlive this process, which exits right after starting it.
  spec.detached = true;
  auto started = core.platform->spawn(spec);
  if (!started) return fail("Не удалось запустить установщик: " + started.error());

  core.app->exit(0);
  return {};
}

}  // namespace telvar::settings
