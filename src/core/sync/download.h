// One client file of a synchronisation: downloaded through the shared downloader into
// "{target}.part" (resumed when an earlier attempt or synchronisation left one), verified
// against the listed SHA-256, then moved over the target and counted.
#pragma once

#include <filesystem>
#include <string>

#include "net/download.h"
#include "sync/plan.h"
#include "util/progress.h"
#include "util/result.h"

namespace telvar::sync {

inline constexpr int kDownloadAttempts = 3;

// The partial file beside the target: target mods/x.jar gives mods/x.jar.part.
std::filesystem::path partial_path(const std::filesystem::path& target);

// A job is downloaded in two halves around the downloader's batch: `sync_file_request` makes the
// folder and the request (up to three attempts without a pause), `finish_sync_file` judges the
// outcome. On success the verified file replaces whatever stood at
// the target (a folder there is not removed: the move then fails) and `done` counts the job's
// path. Failures: "Не удалось скачать: {}" (the last attempt got no answer or an answer outside
// 2xx), "Ошибка загрузки файла: {}" (the last attempt broke off in the body, could not write it
// to the end or brought other content), each naming the manifest path, with no partial file
// left; "Ошибка загрузки файла: {}" too when a folder on the way below the target's content
// folder is a link that leads out of that folder (nothing is written through it; the content
// folder itself, `mods` say, may link anywhere); the system's error text alone when the
// folder cannot be created, the partial file cannot
// be opened or the verified file cannot be moved (it stays as ".part").
Result<net::DownloadRequest> sync_file_request(const DownloadJob& job);
Status finish_sync_file(const DownloadJob& job, const net::DownloadOutcome& out, ProgressCounter& done);

}  // namespace telvar::sync
