#include "gamefiles/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "gamefiles/paths.h"
#include "launch/state.h"
#include "util/digest.h"
#include "util/errors.h"
#include "util/fs.h"
#include "util/text.h"

namespace telvar::gamefiles {

namespace {

fs::path tmp_path_of(const fs::path& target) {
  fs::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

enum class FetchEnd { Ok, RequestFailed, BadStatus, ReadFailed, WriteFailed };

struct Fetched {
  FetchEnd end = FetchEnd::Ok;
  std::string error_text;  // the client's text when the request failed
  long status = 0;
  uint64_t bytes = 0;
  std::string sha1;  // of the body, when asked for
};

// GETs `url` and streams a 2xx body into `tmp` (created or truncated), hashing it on the way
// when `hash` is set. Nothing of a body is kept in memory, and an error body is not read.
Fetched fetch_to_file(const net::Client& client, const std::string& url, const fs::path& tmp, bool hash) {
  Fetched f;
  int fd = -1;
  bool bad_status = false;
  bool write_failed = false;
  bool head_unseen = false;  // a final answer the status hook was not shown (a 3xx without a Location)
  std::unique_ptr<Hasher> hasher;
  if (hash) hasher = std::make_unique<Hasher>(Hasher::Kind::Sha1);

  net::Hooks hooks;
  hooks.on_status = [&](const net::Response& head) {
    f.status = head.status;
    if (head.status < 200 || head.status > 299) {
      bad_status = true;
      return false;
    }
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      write_failed = true;
      return false;
    }
    return true;
  };
  hooks.sink = [&](const char* data, size_t n) {
    if (fd < 0) {
      head_unseen = true;
      return false;
    }
    if (!write_all_fd(fd, data, n)) {
      write_failed = true;
      return false;
    }
    if (hasher) hasher->update(data, n);
    f.bytes += n;
    return true;
  };

  net::Request req;
  req.url = url;
  net::Outcome out = client.send(req, hooks);
  if (fd >= 0 && ::close(fd) != 0) write_failed = true;
  if (f.status == 0) f.status = out.response.status;

  if (bad_status) {
    f.end = FetchEnd::BadStatus;
  } else if (write_failed) {
    f.end = FetchEnd::WriteFailed;
  } else if (head_unseen && (f.status < 200 || f.status > 299)) {
    f.end = FetchEnd::BadStatus;
  } else if (!out.ok()) {
    f.end = out.error->after_headers ? FetchEnd::ReadFailed : FetchEnd::RequestFailed;
    f.error_text = out.error->text;
  } else if (f.status < 200 || f.status > 299) {
    f.end = FetchEnd::BadStatus;
  }
  if (hasher) f.sha1 = hasher->hex_final();
  return f;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

namespace {

net::ClientOptions game_client_options(const Config& c, std::chrono::milliseconds connect) {
  net::ClientOptions o;
  o.user_agent = c.game_user_agent;
  o.connect_timeout = connect;
  o.follow_redirects = true;
  return o;
}

}  // namespace

net::ClientOptions file_client_options(const Config& c) {
  net::ClientOptions o = game_client_options(c, c.limits.file_connect);
  o.stall_timeout = c.limits.file_stall;
  return o;
}

net::ClientOptions asset_client_options(const Config& c) {
  net::ClientOptions o = game_client_options(c, c.limits.metadata_connect);
  o.stall_timeout = c.limits.asset_stall;
  return o;
}

net::ClientOptions metadata_client_options(const Config& c) {
  net::ClientOptions o = game_client_options(c, c.limits.metadata_connect);
  o.total_timeout = c.limits.metadata_total;
  return o;
}

bool file_sha1_matches(const fs::path& path, const std::optional<std::string>& expected) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (st.st_size == 0) return false;
  if (!expected) return true;
  auto digest = file_sha1_hex(path);
  if (!digest.ok()) return false;
  return hex_equal(*expected, *digest);
}

std::string mirror_download_url(const Config& c, const std::string& url) {
  const GameFileEndpoints& e = c.game_files;
  const std::pair<const std::string*, std::string> rules[] = {
      {&e.version_meta, e.mirror},
      {&e.old_version_meta, e.mirror},
      {&e.launcher, e.mirror},
      {&e.libraries, e.mirror + "/maven"},
      {&e.assets, e.mirror + "/assets"},
  };
  std::string out = url;
  for (const auto& [from, to] : rules) {
    if (!from->empty()) out = replace_all(std::move(out), *from, to);
  }
  return out;
}

std::vector<std::string> download_candidates(const Config& c, const std::string& url, bool use_mirror) {
  if (use_mirror) {
    std::string m = mirror_download_url(c, url);
    if (m != url) return {m, url};
  }
  return {url};
}

Status download_file(const Config& c, const std::string& url, const fs::path& target,
                     const std::optional<std::string>& sha1, bool use_mirror) {
  if (file_sha1_matches(target, sha1)) return {};
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("Ошибка создания папки: " + os_error_text(ec));
  }
  net::Client client(file_client_options(c));
  const fs::path tmp = tmp_path_of(target);
  std::string last_failure;
  for (const std::string& candidate : download_candidates(c, url, use_mirror)) {
    for (int attempt = 1; attempt <= 2; ++attempt) {
      remove_quietly(tmp);
      Fetched f = fetch_to_file(client, candidate, tmp, true);
      switch (f.end) {
        case FetchEnd::RequestFailed:
          last_failure = f.error_text + " (" + candidate + ")";
          continue;
        case FetchEnd::BadStatus:
          last_failure = "HTTP " + http_status_text(f.status) + " (" + candidate + ")";
          continue;
        case FetchEnd::ReadFailed:
          last_failure = "Ошибка чтения потока (" + candidate + ")";
          continue;
        case FetchEnd::WriteFailed:
          last_failure = "Ошибка записи на диск (" + path_to_string_lossy(tmp) + ")";
          continue;
        case FetchEnd::Ok:
          break;
      }
      bool matches = f.bytes > 0 && (!sha1 || hex_equal(*sha1, f.sha1));
      if (!matches) {
        last_failure = "Не совпала контрольная сумма файла (" + candidate + ")";
        continue;
      }
      // rename() replaces the old target in one step, so it is never missing meanwhile.
      std::error_code ec;
      fs::rename(tmp, target, ec);
      if (ec) return fail("Не удалось сохранить файл " + path_to_string_lossy(target) + ": " + os_error_text(ec));
      return {};
    }
  }
  remove_quietly(tmp);
  return fail("Не удалось скачать файл " + path_to_string_lossy(target) + ": " + last_failure);
}

uint64_t progress_percent(uint64_t done, uint64_t total) {
  if (total == 0) return 100;
  uint64_t p = done * 100 / total;
  return p > 100 ? 100 : p;
}

Status download_library(const Config& c, const LibraryDownload& job) {
  TRY_STATUS(download_file(c, job.url, job.target, job.sha1, job.use_mirror));
  uint64_t done = job.completed->fetch_add(1) + 1;
  if (job.app) {
    launch::send_launch_status(*job.app, "preparing",
                       "Библиотеки: " + std::to_string(progress_percent(done, job.total)) + "% (" +
                           std::to_string(done) + "/" + std::to_string(job.total) + ")");
  }
  return {};
}

void download_asset(const AssetDownload& job) {
  if (job.target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(job.target.parent_path(), ec);
  }
  const fs::path tmp = tmp_path_of(job.target);
  std::vector<const std::string*> candidates;
  if (job.use_mirror) candidates.push_back(&job.mirror_url);
  candidates.push_back(&job.official_url);

  bool fetched = false;
  for (const std::string* candidate : candidates) {
    Fetched f = fetch_to_file(*job.client, *candidate, tmp, false);
    if (f.end != FetchEnd::Ok || f.bytes == 0) continue;
    std::error_code ec;
    fs::rename(tmp, job.target, ec);
    if (ec) continue;
    fetched = true;
    break;
  }
  remove_quietly(tmp);
  if (!fetched) job.failed->fetch_add(1);
  uint64_t done = job.completed->fetch_add(1) + 1;
  if (job.app && (done % 25 == 0 || done == job.total)) {
    launch::send_launch_status(*job.app, "preparing",
                       "Ресурсы: " + std::to_string(progress_percent(done, job.total)) + "% (" +
                           std::to_string(done) + "/" + std::to_string(job.total) + ")");
  }
}

}  // namespace telvar::gamefiles
