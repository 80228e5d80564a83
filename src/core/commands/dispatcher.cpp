/*
 * Looks up a command by name, wraps its JSON payload in Args and runs the handler through
 * run_body, which turns a result, an error or an exception into one Answer for the responder.
 * Handlers read their arguments through the Args getters, whose errors already carry the full
 * rejection text. The command table has no lock, so registration with add has to be over before
 * calls can arrive from other threads.
 */
#include "commands/dispatcher.h"

#include <exception>
#include <future>
#include <memory>

#include "core.h"
#include "runtime/runtime.h"

namespace telvar::commands {

// A payload such as [1,2] or "x" sets bytes_ and leaves obj_ an empty object, so obj_ is an object
// in every case and lookup can search it without a type check.
Args::Args(std::string command, Json payload) : command_(std::move(command)) {
  if (payload.is_null()) {
    obj_ = Json::object();
  } else if (payload.is_object()) {
    obj_ = std::move(payload);
  } else {
    bytes_ = true;
    obj_ = Json::object();
  }
}

// The pointer leads into obj_ and is good only while this Args lives. A key holding JSON null
// still gives a pointer; only an absent key gives nullptr.
const Json* Args::lookup(const std::string& key) const {
  auto it = obj_.find(key);
  return it == obj_.end() ? nullptr : &*it;
}

std::string Args::missing_cause(const std::string& key) const {
  return "command " + command_ + " missing required key " + key;
}

std::string Args::bytes_cause(const std::string& key) const {
  return "command " + command_ + " expected a value for key " + key + " but the IPC call used a bytes payload";
}

Err Args::wrap(const std::string& key, const std::string& cause) const {
  return Err{"invalid args `" + key + "` for command `" + command_ + "`: " + cause};
}

Result<std::string> Args::text(const std::string& key) const {
  // Tested before the lookup: with a bytes payload obj_ is empty, and the caller would otherwise
  // be told that the key is missing.
  if (bytes_) return wrap(key, bytes_cause(key));
  const Json* v = lookup(key);
  if (!v) return wrap(key, missing_cause(key));
  auto r = json_to_string(*v);
  if (!r) return wrap(key, r.error());
  return r;
}

Result<std::optional<std::string>> Args::opt_text(const std::string& key) const {
  if (bytes_) return wrap(key, bytes_cause(key));
  const Json* v = lookup(key);
  // An absent key and an explicit null both mean "not given"; a value of the wrong type is still
  // an error.
  if (!v || v->is_null()) return std::optional<std::string>();
  auto r = json_to_string(*v);
  if (!r) return wrap(key, r.error());
  return std::optional<std::string>(std::move(*r));
}

Result<std::optional<uint64_t>> Args::opt_number(const std::string& key) const {
  if (bytes_) return wrap(key, bytes_cause(key));
  const Json* v = lookup(key);
  if (!v || v->is_null()) return std::optional<uint64_t>();
  auto r = json_to_u64(*v);
  if (!r) return wrap(key, r.error());
  return std::optional<uint64_t>(*r);
}

Result<bool> Args::flag(const std::string& key) const {
  if (bytes_) return wrap(key, bytes_cause(key));
  const Json* v = lookup(key);
  // Only absence is caught here; an explicit null goes on to json_to_bool like any other value.
  if (!v) return wrap(key, missing_cause(key));
  auto r = json_to_bool(*v);
  if (!r) return wrap(key, r.error());
  return *r;
}

Result<Json> Args::value(const std::string& key) const {
  if (bytes_) return wrap(key, bytes_cause(key));
  const Json* v = lookup(key);
  if (!v) return wrap(key, missing_cause(key));
  // A present null is returned as a JSON null, whereas opt_value turns it into an empty optional.
  return *v;
}

Result<std::optional<Json>> Args::opt_value(const std::string& key) const {
  if (bytes_) return wrap(key, bytes_cause(key));
  const Json* v = lookup(key);
  if (!v || v->is_null()) return std::optional<Json>();
  return std::optional<Json>(*v);
}

Result<std::optional<std::vector<std::string>>> Args::opt_texts(const std::string& key) const {
  if (bytes_) return wrap(key, bytes_cause(key));
  const Json* v = lookup(key);
  if (!v || v->is_null()) return std::optional<std::vector<std::string>>();
  if (!v->is_array()) return wrap(key, invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  // One bad element fails the whole list, and the error names the key, not the position. An empty
  // array gives an empty vector, which differs from the empty optional of an absent key.
  for (const auto& e : *v) {
    auto r = json_to_string(e);
    if (!r) return wrap(key, r.error());
    out.push_back(std::move(*r));
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

Dispatcher::Dispatcher(Core& core) : core_(core) {}

void Dispatcher::add(const std::string& name, Runs runs, Handler handler) {
  // Adding a name a second time replaces the earlier entry without notice.
  commands_[name] = Entry{runs, std::move(handler)};
}

bool Dispatcher::has(const std::string& name) const { return commands_.count(name) > 0; }

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  // The map is ordered by key, so the names come out sorted whatever the order of registration.
  for (const auto& [k, _] : commands_) out.push_back(k);
  return out;
}

std::optional<Runs> Dispatcher::runs_of(const std::string& name) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return std::nullopt;
  return it->second.runs;
}

std::string Dispatcher::not_found_text(const std::string& name) { return "Command " + name + " not found"; }

namespace {

// Runs one command body to its end; a body that throws is answered like a task that panicked.
Answer run_body(const Handler& h, CallContext& ctx, uint64_t task_id) {
  // Nothing thrown by the handler gets past this point, so the caller has an Answer to pass on in
  // every case.
  try {
    Result<Json> r = h(ctx);
    if (r.ok()) return Answer::success(std::move(*r));
    return Answer::rejection(r.error());
  } catch (const std::exception& e) {
    // For task 7 the text begins "task 7 panicked with message", followed by the quoted exception
    // text.
    return Answer::rejection("task " + std::to_string(task_id) + " panicked with message " + debug_quote(e.what()));
  } catch (...) {
    return Answer::rejection("task " + std::to_string(task_id) + " panicked");
  }
}

}  // namespace

bool Dispatcher::invoke(const std::string& name, Json args, std::shared_ptr<Window> calling_window, Responder respond) {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  const Entry& entry = it->second;
  if (entry.runs == Runs::Sync) {
    // The context lives on this stack frame, so a handler must not keep a reference to it after
    // returning.
    CallContext ctx{core_, Args(name, std::move(args)), std::move(calling_window)};
    // Synchronous commands take no number from the runtime; a throwing one is reported as task 0.
    respond(run_body(entry.handler, ctx, 0));
    return true;
  }
  // Everything the task needs moves into it; nothing waits for it and nothing cancels it.
  auto job = [&core = core_, handler = entry.handler, name, args = std::move(args), win = std::move(calling_window),
              respond = std::move(respond)]() mutable {
    // Taken when the job starts running, not when it is queued. The job holds Core by reference,
    // so Core must outlive every detached task.
    uint64_t id = core.runtime->next_task_id();
    CallContext ctx{core, Args(name, std::move(args)), std::move(win)};
    respond(run_body(handler, ctx, id));
  };
  if (entry.runs == Runs::Task) {
    core_.runtime->spawn(std::move(job));
  } else {
    core_.runtime->spawn_blocking(std::move(job));
  }
  return true;
}

Answer Dispatcher::call(const std::string& name, Json args, std::shared_ptr<Window> calling_window) {
  // Shared because Responder is a std::function, which needs a copyable callable, and a promise
  // can only be moved.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto fut = promise->get_future();
  bool handled = invoke(name, std::move(args), std::move(calling_window),
                        [promise](Answer a) { promise->set_value(std::move(a)); });
  // Must come before get: for an unknown name the responder is never called and the wait would not
  // end.
  if (!handled) return Answer::rejection(not_found_text(name));
  // A synchronous command has already set the value here; for the other kinds this blocks the
  // calling thread until the task answers.
  return fut.get();
}

}  // namespace telvar::commands
