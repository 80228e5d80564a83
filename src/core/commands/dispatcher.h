// The command layer: a command name and one JSON object of named arguments in, one answer out
// (a JSON value, or a rejection text). Synchronous commands run on the calling thread; tasks run
// detached on the runtime and answer once when they end.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_handle/app_handle.h"
#include "util/json.h"
#include "util/result.h"

namespace telvar {
struct Core;
}

namespace telvar::commands {

// Takes the JSON arguments of one call. Every failure is the full rejection text
// "invalid args `{key}` for command `{command}`: {cause}".
class Args {
 public:
  // `payload` is the call's arguments object; a value that is not an object (or null) is taken
  // as a raw bytes payload, which no JSON argument can be taken from.
  Args(std::string command, Json payload);

  const std::string& command() const { return command_; }
  const Json& raw() const { return obj_; }

  Result<std::string> text(const std::string& key) const;
  Result<std::optional<std::string>> opt_text(const std::string& key) const;
  Result<std::optional<uint64_t>> opt_number(const std::string& key) const;
  Result<bool> flag(const std::string& key) const;
  Result<Json> value(const std::string& key) const;
  Result<std::optional<Json>> opt_value(const std::string& key) const;
  Result<std::optional<std::vector<std::string>>> opt_texts(const std::string& key) const;

  // A record read by its own rules: `reader` gives the value or the cause text.
  template <class T, class F>
  Result<T> record(const std::string& key, F reader) const {
    const Json* v = lookup(key);
    if (bytes_) return wrap(key, bytes_cause(key));
    if (!v) return wrap(key, missing_cause(key));
    Result<T> r = reader(*v);
    if (!r.ok()) return wrap(key, r.error());
    return r;
  }

  Err wrap(const std::string& key, const std::string& cause) const;

 private:
  const Json* lookup(const std::string& key) const;
  std::string missing_cause(const std::string& key) const;
  std::string bytes_cause(const std::string& key) const;

  std::string command_;
  Json obj_;
  bool bytes_ = false;
};

struct Answer {
  bool ok = true;
  Json value;  // the success value, or the rejection text as a JSON string

  static Answer success(Json v) { return {true, std::move(v)}; }
  static Answer rejection(std::string text) { return {false, Json(std::move(text))}; }
};

using Responder = std::function<void(Answer)>;

struct CallContext {
  Core& core;
  Args args;
  std::shared_ptr<Window> calling_window;  // may be null (tests, the icon)
};

using Handler = std::function<Result<Json>(CallContext&)>;

// A body's answer for an operation that gives nothing back: null, or the operation's failure.
inline Result<Json> null_or(Status st) {
  if (!st) return st.take_error();
  return Json(nullptr);
}

// A body that waits on the network, on a child process, on a socket or on a long file
// operation runs as `Blocking`: a worker of the fixed pool held while it waits would keep every
// other task queued behind it. `Task` is for bodies that only compute.
enum class Runs {
  Sync,      // on the calling (main) thread, answered before `invoke` returns
  Task,      // a detached task on the worker pool
  Blocking,  // a detached task whose body runs on the pool for blocking work
};

class Dispatcher {
 public:
  explicit Dispatcher(Core& core);

  void add(const std::string& name, Runs runs, Handler handler);
  bool has(const std::string& name) const;
  std::vector<std::string> names() const;
  // How the command with this name runs; none when there is no such command.
  std::optional<Runs> runs_of(const std::string& name) const;

  // Handles one call. Returns false (and never calls `respond`) when no command has this name;
  // the shell then rejects with `not_found_text`. Otherwise `respond` is called exactly once.
  bool invoke(const std::string& name, Json args, std::shared_ptr<Window> calling_window, Responder respond);

  // Invokes and waits for the answer (tests and tools). An unknown name gives the shell's text.
  Answer call(const std::string& name, Json args = Json::object(), std::shared_ptr<Window> calling_window = nullptr);

  static std::string not_found_text(const std::string& name);

 private:
  struct Entry {
    Runs runs;
    Handler handler;
  };
  Core& core_;
  std::map<std::string, Entry> commands_;
};

// Registers every command this program has (each module adds its own).
void register_all_commands(Dispatcher& d);

}  // namespace telvar::commands
