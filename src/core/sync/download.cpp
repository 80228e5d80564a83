#include "sync/download.h"

#include <system_error>

#include "util/errors.h"
#include "util/fs.h"

namespace telvar::sync {

fs::path partial_path(const fs::path& target) {
  fs::path p = target;
  p += ".part";
  return p;
}

namespace {

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Moves the verified partial file over the target. Something at the target is deleted first,
// except a folder, which stays and makes the move fail.
Status place(const fs::path& partial, const fs::path& target) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(target, ec);
  if (!ec && fs::exists(st) && !fs::is_directory(st)) remove_quietly(target);
  fs::rename(partial, target, ec);
  if (ec) return fail(os_error_text(ec));
  return ok_status();
}

}  // namespace

Result<net::DownloadRequest> sync_file_request(const DownloadJob& job) {
  {
    // The content folder the way starts with (`mods`, `config`, ...) is the player's and is
    // followed wherever it leads, as the clean-up follows it; below it a link is followed only
    // while it stays inside that folder, so none planted on the way leads the write elsewhere.
    bool through_link = false;
    Status folders = make_parent_folders_beneath(job.game_dir, job.target, &through_link,
                                                 LinksBeneath::FollowedInsideFirst);
    if (!folders.ok()) return fail(through_link ? "Ошибка загрузки файла: " + job.path : folders.error());
  }
  net::DownloadRequest req;
  req.candidates = {job.url};
  req.attempts = kDownloadAttempts;
  req.target = job.target;
  req.temp_suffix = ".part";
  req.digest = net::ExpectedDigest{net::DigestKind::Sha256, job.sha256};
  req.resume = true;
  // The old target is deleted only once the new content is verified: the move is done here.
  req.keep_temp = true;
  return req;
}

Status finish_sync_file(const DownloadJob& job, const net::DownloadOutcome& out, ProgressCounter& done) {
  const fs::path partial = partial_path(job.target);
  if (!out.ok()) {
    switch (out.failure) {
      case net::DownloadFailure::Request:
      case net::DownloadFailure::Status: remove_quietly(partial); return fail("Не удалось скачать: " + job.path);
      case net::DownloadFailure::Write:
        // A partial file that could not be opened is reported with the system's text; one
        // opened but not written to the end fails like a broken body.
        if (!out.last().opened) break;
        [[fallthrough]];
      case net::DownloadFailure::Body:
      case net::DownloadFailure::Digest: remove_quietly(partial); return fail("Ошибка загрузки файла: " + job.path);
      case net::DownloadFailure::Move:
      case net::DownloadFailure::None: break;
    }
    const std::string& text = out.attempts.empty() ? std::string() : out.last().error_text;
    return fail(text.empty() ? "Ошибка загрузки файла: " + job.path : text);
  }

  TRY_STATUS(place(partial, job.target));
  done.step(job.path);
  return ok_status();
}

}  // namespace telvar::sync
