// A slow disk for tests and benchmarks. Linked into a program, it stands in front of the C
// library's file calls (open, read, write, close, stat, rename, unlink, mkdir, ...): a call on a
// file below the chosen folder takes a set time per KiB it moves, and while the disk is held
// every such call waits until it is let go. Until `slow_disk::set` is called (and after
// `slow_disk::clear`) every call goes straight through, whatever the folder.
//
// The hold is how a test sees which thread touches the disk: hold it, start the work, and any
// thread that makes a file call below the folder stops there (`waiting()` counts them) until
// `release()`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace telvar::test::slow_disk {

struct Settings {
  // Files below this folder (an absolute path) are on the slow disk.
  std::filesystem::path folder;
  // Time each read or write takes per KiB it moves.
  std::chrono::microseconds per_kib{1000};
  // One device for all callers: calls queue behind each other, so the disk moves at most
  // 1 KiB per `per_kib` in all. Off: each call waits on its own (a per-call scanner).
  bool one_device = false;
};

void set(const Settings& s);
void clear();

// Holds every file call below the folder until `release()`.
void hold();
void release();
// Calls waiting at the hold now.
uint64_t waiting();
// File calls below the folder since `set` (counted whether held or not).
uint64_t calls();
// Those of one kind: the C library's name of the call ("open", "unlink", "remove", "rename",
// ...; the large-file variants such as open64 count as their plain name, a rename once for each
// of its paths below the folder).
uint64_t calls(std::string_view kind);
// Bytes read and written below the folder since `set`.
uint64_t bytes_moved();

}  // namespace telvar::test::slow_disk
