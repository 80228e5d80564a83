/*
 * Checks how a dispatcher takes arguments, runs command bodies and turns their results, errors and
 * exceptions into answers. Probe commands are added to a local dispatcher, and a call passes JSON
 * in and gets back an Answer whose value is the result or the rejection text. The wording of
 * rejections is compared closely, so changing a message means changing the tables here. The later
 * tests cover threads: a task is held at a gate to show that invoke does not wait for it, and a
 * burst of jobs shows that the elastic pool grows on demand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands/dispatcher.h"
#include "runtime/runtime.h"
#include "support/test_core.h"

namespace telvar::commands {
namespace {

using test::TestCore;

// A dispatcher with probe commands that answer the arguments they took.
struct ArgsFixture : ::testing::Test {
  TestCore tc;
  // Built from tc's core, so it must be declared after tc: members are created in this order and
  // destroyed in reverse. It is separate from tc.dispatcher, so the probes do not mix with the
  // real commands.
  Dispatcher d{*tc.core};

  // Each probe takes its argument through one accessor and hands back what it got. TRY leaves the
  // body with the accessor's error, which the dispatcher turns into the rejection text.
  void SetUp() override {
    d.add("probe_text", Runs::Sync, [](CallContext& c) -> Result<Json> {
      TRY(auto v, c.args.text("username"));
      return Json(v);
    });
    d.add("probe_opt_text", Runs::Sync, [](CallContext& c) -> Result<Json> {
      TRY(auto v, c.args.opt_text("defaultPath"));
      return v ? Json(*v) : Json("<none>");
    });
    d.add("probe_number", Runs::Sync, [](CallContext& c) -> Result<Json> {
      TRY(auto v, c.args.opt_number("page"));
      return v ? Json(*v) : Json("<none>");
    });
    d.add("probe_flag", Runs::Sync, [](CallContext& c) -> Result<Json> {
      TRY(auto v, c.args.flag("enabled"));
      return Json(v);
    });
    d.add("probe_value", Runs::Sync, [](CallContext& c) -> Result<Json> {
      TRY(auto v, c.args.value("settings"));
      // The array shows that a null was really passed on: {"settings":null} answers [null], while
      // a missing key is refused.
      return Json::array({v});
    });
    d.add("probe_opt_value", Runs::Sync, [](CallContext& c) -> Result<Json> {
      TRY(auto v, c.args.opt_value("meta"));
      // Here null counts as absent, unlike in probe_value, but 0 is a value and answers [0].
      return v ? Json::array({*v}) : Json("<none>");
    });
    d.add("probe_texts", Runs::Sync, [](CallContext& c) -> Result<Json> {
      TRY(auto v, c.args.opt_texts("loaders"));
      return v ? Json(*v) : Json("<none>");
    });
    // Takes two arguments in a fixed order, so a call with both wrong shows which one is reported.
    d.add("probe_order", Runs::Sync, [](CallContext& c) -> Result<Json> {
      TRY(auto a, c.args.text("first"));
      TRY(auto b, c.args.flag("second"));
      return Json::array({a, b});
    });
  }
};

// An expected answer is compared as dumped JSON, so a text keeps its quotes there; a rejection is
// compared as the bare string.
struct ArgCase {
  const char* command;
  const char* args;  // JSON text
  bool ok;
  const char* expected;  // answer (JSON text) or rejection text
};

TEST_F(ArgsFixture, ArgumentKindsTakeAndRefuseAsTheCallSays) {
  // Keys are case-sensitive, so "Username" counts as missing. Numbers must be written as integers:
  // 18446744073709551615, the largest 64-bit unsigned value, passes, while 1e2 is refused as
  // floating point although it equals 100. A list is refused at its first bad element, and the
  // message names that element, not the list.
  const ArgCase cases[] = {
      {"probe_text", R"({"username":"Steve"})", true, R"("Steve")"},
      {"probe_text", R"({})", false,
       "invalid args `username` for command `probe_text`: command probe_text missing required key username"},
      {"probe_text", R"({"username":null})", false,
       "invalid args `username` for command `probe_text`: invalid type: null, expected a string"},
      {"probe_text", R"({"username":5})", false,
       "invalid args `username` for command `probe_text`: invalid type: integer `5`, expected a string"},
      {"probe_text", R"({"Username":"Steve"})", false,
       "invalid args `username` for command `probe_text`: command probe_text missing required key username"},
      {"probe_opt_text", R"({})", true, R"("<none>")"},
      {"probe_opt_text", R"({"defaultPath":null})", true, R"("<none>")"},
      {"probe_opt_text", R"({"defaultPath":""})", true, R"("")"},
      {"probe_opt_text", R"({"defaultPath":true})", false,
       "invalid args `defaultPath` for command `probe_opt_text`: invalid type: boolean `true`, expected a string"},
      {"probe_number", R"({"page":3})", true, "3"},
      {"probe_number", R"({"page":18446744073709551615})", true, "18446744073709551615"},
      {"probe_number", R"({"page":null})", true, R"("<none>")"},
      {"probe_number", R"({})", true, R"("<none>")"},
      {"probe_number", R"({"page":-1})", false,
       "invalid args `page` for command `probe_number`: invalid value: integer `-1`, expected u64"},
      {"probe_number", R"({"page":1.5})", false,
       "invalid args `page` for command `probe_number`: invalid type: floating point `1.5`, expected u64"},
      // Floats are named in plain decimal, shortest digits, however large or small.
      {"probe_number", R"({"page":1e23})", false,
       "invalid args `page` for command `probe_number`: invalid type: floating point `100000000000000000000000.0`, "
       "expected u64"},
      {"probe_number", R"({"page":2.5e-20})", false,
       "invalid args `page` for command `probe_number`: invalid type: floating point `0.000000000000000000025`, "
       "expected u64"},
      {"probe_number", R"({"page":1e2})", false,
       "invalid args `page` for command `probe_number`: invalid type: floating point `100.0`, expected u64"},
      {"probe_number", R"({"page":"2"})", false,
       "invalid args `page` for command `probe_number`: invalid type: string \"2\", expected u64"},
      {"probe_flag", R"({"enabled":false})", true, "false"},
      {"probe_flag", R"({"enabled":"yes"})", false,
       "invalid args `enabled` for command `probe_flag`: invalid type: string \"yes\", expected a boolean"},
      // A text is quoted with its control characters escaped: \0, \n, and \u{..} for the rest.
      {"probe_flag", R"({"enabled":"a\u0000\n\u007f\u0085\u0001ü"})", false,
       "invalid args `enabled` for command `probe_flag`: invalid type: string \"a\\0\\n\\u{7f}\\u{85}\\u{1}ü\", "
       "expected a boolean"},
      {"probe_flag", R"({"enabled":null})", false,
       "invalid args `enabled` for command `probe_flag`: invalid type: null, expected a boolean"},
      {"probe_value", R"({"settings":null})", true, "[null]"},
      {"probe_value", R"({"settings":{"a":[1]}})", true, R"([{"a":[1]}])"},
      {"probe_value", R"({})", false,
       "invalid args `settings` for command `probe_value`: command probe_value missing required key settings"},
      {"probe_opt_value", R"({"meta":null})", true, R"("<none>")"},
      {"probe_opt_value", R"({"meta":0})", true, "[0]"},
      {"probe_texts", R"({"loaders":["fabric","forge"]})", true, R"(["fabric","forge"])"},
      {"probe_texts", R"({"loaders":null})", true, R"("<none>")"},
      {"probe_texts", R"({"loaders":"fabric"})", false,
       "invalid args `loaders` for command `probe_texts`: invalid type: string \"fabric\", expected a sequence"},
      {"probe_texts", R"({"loaders":["fabric",1]})", false,
       "invalid args `loaders` for command `probe_texts`: invalid type: integer `1`, expected a string"},
      // Arguments are taken in order: the first one that fails is the one reported.
      {"probe_order", R"({"second":"x"})", false,
       "invalid args `first` for command `probe_order`: command probe_order missing required key first"},
      {"probe_order", R"({"first":"a","second":"x"})", false,
       "invalid args `second` for command `probe_order`: invalid type: string \"x\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // The arguments are parsed from text so that the spelling decides the number's type, which
    // keeps 1e2 a float.
    commands::Answer a = d.call(c.command, Json::parse(c.args));
    EXPECT_EQ(a.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(a.value.dump(), c.expected);
    } else {
      // Fatal on purpose: get<std::string> throws on a value that is not a string.
      ASSERT_TRUE(a.value.is_string());
      EXPECT_EQ(a.value.get<std::string>(), c.expected);
    }
  }
}

TEST_F(ArgsFixture, NoArgumentsObjectCountsAsEmpty) {
  // Json() is null, not {}, and the optional argument is still simply absent.
  commands::Answer a = d.call("probe_opt_text", Json());
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "<none>");
}

TEST_F(ArgsFixture, BytesPayloadIsRefusedForEveryJsonArgument) {
  // A bare JSON text in place of the arguments object counts as a raw bytes payload. It is refused
  // when the body asks for its argument, which is why the message can name the key.
  commands::Answer a = d.call("probe_flag", Json("raw bytes"));
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.get<std::string>(),
            "invalid args `enabled` for command `probe_flag`: command probe_flag expected a value for key enabled "
            "but the IPC call used a bytes payload");
}

TEST(Dispatcher, NamesMatchExactlyAndUnknownNamesAreNotHandled) {
  TestCore tc;
  bool responded = false;
  // Near misses of get_settings: a letter short, other case, and a trailing space. None may be
  // trimmed or folded into a match.
  for (const char* name : {"get_setting", "Get_Settings", "get_settings ", "minimize_window"}) {
    SCOPED_TRACE(name);
    // For an unknown name invoke returns false and leaves the callback alone, so the caller must
    // produce the answer itself. tc.call does so with the "not found" text.
    EXPECT_FALSE(tc.dispatcher->invoke(name, Json::object(), nullptr, [&](Answer) { responded = true; }));
    commands::Answer a = tc.call(name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.get<std::string>(), std::string("Command ") + name + " not found");
  }
  EXPECT_FALSE(responded);
  EXPECT_TRUE(tc.call("get_settings").ok);
}

TEST(Dispatcher, TasksRunOffTheCallingThreadAndAnswerOnce) {
  TestCore tc;
  commands::Dispatcher d(*tc.core);
  // Atomic because the callback may run on the task's thread while the test reads the count.
  std::atomic<int> answers{0};
  std::thread::id body_thread;
  std::promise<void> release;
  // Holds the body until the test lets go. If invoke ran the body on the calling thread, the wait
  // would never end and the test would hang.
  auto gate = release.get_future().share();
  d.add("slow_task", Runs::Task, [&](CallContext& c) -> Result<Json> {
    body_thread = std::this_thread::get_id();
    gate.wait();
    TRY(auto n, c.args.text("name"));
    return Json(n);
  });
  std::promise<commands::Answer> got;
  bool handled = d.invoke("slow_task", Json{{"name", "x"}}, nullptr, [&](Answer a) {
    ++answers;
    // Passing the answer through the promise also makes the plain body_thread safe to read after
    // get(), since the body wrote it before the answer was set.
    got.set_value(std::move(a));
  });
  // `invoke` has returned before the task could finish.
  EXPECT_TRUE(handled);
  EXPECT_EQ(answers.load(), 0);
  release.set_value();
  commands::Answer a = got.get_future().get();
  // Waits for the pool to finish before counting, so that a late second answer would be seen.
  tc.core->runtime->wait_idle();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "x");
  EXPECT_EQ(answers.load(), 1);
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

TEST(Dispatcher, TaskArgumentErrorsAreAnsweredAfterInvokeReturned) {
  TestCore tc;
  commands::Dispatcher d(*tc.core);
  std::atomic<bool> body_ran{false};
  d.add("task_with_flag", Runs::Task, [&](CallContext& c) -> Result<Json> {
    TRY(auto f, c.args.flag("enabled"));
    // Set after the argument is taken, so it stays false when TRY leaves with the error. Work
    // placed before the TRY would run even for a refused call.
    body_ran = true;
    return Json(f);
  });
  commands::Answer a = d.call("task_with_flag", Json{{"enabled", "yes"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value.get<std::string>(),
            "invalid args `enabled` for command `task_with_flag`: invalid type: string \"yes\", expected a boolean");
  EXPECT_FALSE(body_ran.load());
}

TEST(Dispatcher, BodiesThatThrowAreAnsweredAsPanickedTasks) {
  TestCore tc;
  commands::Dispatcher d(*tc.core);
  // The quotes in the message show that it is escaped inside its own quotes: disk "gone" is
  // reported as "disk \"gone\"".
  d.add("boom", Runs::Blocking, [](CallContext&) -> Result<Json> { throw std::runtime_error("disk \"gone\""); });
  // An int is not a std::exception and has no message, so the answer ends at "panicked".
  d.add("boom_unknown", Runs::Task, [](CallContext&) -> Result<Json> { throw 42; });
  commands::Answer a = d.call("boom");
  ASSERT_FALSE(a.ok);
  std::string t = a.value.get<std::string>();
  EXPECT_TRUE(t.rfind("task ", 0) == 0) << t;
  EXPECT_NE(t.find(" panicked with message \"disk \\\"gone\\\"\""), std::string::npos) << t;
  commands::Answer b = d.call("boom_unknown");
  ASSERT_FALSE(b.ok);
  std::string u = b.value.get<std::string>();
  // The task's number is not known here, so the test checks the length and the end: "task 7
  // panicked" has 15 characters and its last nine are " panicked".
  EXPECT_TRUE(u.size() > 13 && u.substr(u.size() - 9) == " panicked") << u;

  // Control characters in the message are escaped the way every other quoted text shows them.
  d.add("boom_lines", Runs::Sync,
        [](CallContext&) -> Result<Json> { throw std::runtime_error("line one\nline\ttwo\r\x01\x7f \xc2\x85"); });
  Answer c = d.call("boom_lines");
  ASSERT_FALSE(c.ok);
  EXPECT_EQ(c.value, "task 0 panicked with message \"line one\\nline\\ttwo\\r\\u{1}\\u{7f} \\u{85}\"");
}

TEST(Dispatcher, BlockingTasksRunOnTheBlockingPool) {
  TestCore tc;
  commands::Dispatcher d(*tc.core);
  std::string thread_name;
  d.add("where", Runs::Blocking, [&](CallContext&) -> Result<Json> {
    char buf[32] = {0};
    // Linux limits a thread name to 15 characters and a null. "telvar-blocking" is exactly 15
    // long, so a longer name could not be set.
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    thread_name = buf;
    return Json(nullptr);
  });
  // call returns once the answer is there, so thread_name has been written before it is compared.
  EXPECT_TRUE(d.call("where").ok);
  EXPECT_EQ(thread_name, "telvar-blocking");
}

TEST(ThreadPool, ElasticPoolRunsAsManyJobsAtOnceAsArePosted) {
  // Idle threads left from earlier work must not swallow a burst larger than their number: every
  // job of the burst waits until all of them run at once.
  runtime::ThreadPool pool("t", 0);
  // Leaves some idle threads behind, at most eight, which is fewer than the burst that follows.
  for (int i = 0; i < 8; ++i) pool.post([] {});
  pool.wait_idle();
  constexpr int kBurst = 24;
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  std::atomic<int> met{0};
  for (int i = 0; i < kBurst; ++i) {
    pool.post([&] {
      std::unique_lock lk(mu);
      ++running;
      cv.notify_all();
      // Waiting releases the mutex, so the other jobs can add themselves. The count never goes
      // down, so a job that wakes late still sees 24. With just eight threads the first eight
      // would stop at 8 and time out, leaving met below 24; the limit turns a hang into a failure.
      if (cv.wait_for(lk, std::chrono::seconds(20), [&] { return running == kBurst; })) ++met;
    });
  }
  // Must come before the test ends: the jobs hold references to mu, cv and the counters, which are
  // destroyed before the pool because they were declared after it.
  pool.wait_idle();
  EXPECT_EQ(met.load(), kBurst);
}

}  // namespace
}  // namespace telvar::commands
