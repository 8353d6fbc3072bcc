// brisel-call: drives the command table without a window, for tests, benchmarks and debugging.
//
//   brisel-call [--argv ARG... --] [--wait MS] [--repeat N] COMMAND ['JSON-ARGS']
//
// Prints the answer as one JSON document and exits 0, or prints the error text as a JSON string
// and exits 1. Exit 2 is for misuse of the harness itself. `--argv` gives the process arguments
// that the start-up commands read (after the program path). `--wait` keeps the process alive for
// MS milliseconds after the answer, so that events (a repository watch's "repo-changed") can
// arrive; they are printed to standard error, one line each. `--repeat N` answers the call N
// times in this one process (what a long-running program keeps between calls is kept here too),
// printing each answer and "took MS" for each call on standard error, so that the second and
// later calls show the warm figures; the exit status is the last call's.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/commands.h"
#include "core/base/json_writer.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "brisel-call: %s\nusage: brisel-call [--argv ARG... --] [--wait MS] [--repeat N] COMMAND ['JSON-ARGS']\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  brisel::AppContext app;
  app.process_args.push_back(argv[0]);
  // Events are printed to standard error, one line each, so the answer on stdout stays one document.
  app.emit = [](std::string_view event, const std::string& payload) {
    std::cerr << "event " << event << " " << payload << "\n";
  };

  int i = 1;
  if (i < argc && std::string(argv[i]) == "--argv") {
    for (++i; i < argc && std::string(argv[i]) != "--"; ++i) app.process_args.push_back(argv[i]);
    if (i >= argc) return usage("--argv needs a closing --");
    ++i;
  }
  long wait_ms = 0;
  if (i < argc && std::string(argv[i]) == "--wait") {
    if (i + 1 >= argc) return usage("--wait needs a number of milliseconds");
    char* end = nullptr;
    wait_ms = std::strtol(argv[i + 1], &end, 10);
    if (end == argv[i + 1] || *end != '\0' || wait_ms < 0) return usage("--wait needs a number of milliseconds");
    i += 2;
  }
  long repeat = 1;
  bool timed = false;
  if (i < argc && std::string(argv[i]) == "--repeat") {
    if (i + 1 >= argc) return usage("--repeat needs a number of calls");
    char* end = nullptr;
    repeat = std::strtol(argv[i + 1], &end, 10);
    if (end == argv[i + 1] || *end != '\0' || repeat < 1) return usage("--repeat needs a number of calls");
    timed = true;
    i += 2;
  }
  if (i >= argc) return usage("no command");
  std::string command = argv[i++];
  std::string args_text = i < argc ? argv[i++] : "{}";
  if (i < argc) return usage("too many arguments");

  auto parsed = brisel::parse_call_json(args_text);
  if (!parsed) {
    if (brisel::json_depth(args_text) <= brisel::kMaxCallDepth) return usage("JSON-ARGS is not JSON");
    std::cout << brisel::json_string(parsed.error()) << std::endl;
    return 1;
  }
  const nlohmann::json parsed_args = std::move(*parsed);

  // A large answer (the commit graph) is written as it is made, without holding it whole; into a
  // pipe of a megabyte where the system allows one (on anything else the call fails, harmlessly),
  // so that the reader is woken a sixteenth as often.
  (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  bool ok = false;
  for (long round = 0; round < repeat; ++round) {
    // Each call gets its arguments afresh: a command may consume what it is handed.
    nlohmann::json args = parsed_args;
    const auto start = std::chrono::steady_clock::now();
    bool streamed = false;
    const std::function<void(std::string_view)> sink = [&](std::string_view piece) {
      streamed = true;
      std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    };
    brisel::Call call{command, &args, &app, &sink};
    auto answer = brisel::dispatch_command(call);
    if (!answer) answer = std::unexpected(brisel::not_found_text(command));
    if (answer->has_value()) {
      if (!streamed) std::cout << **answer;
      std::cout << std::endl;
    } else {
      std::cout << brisel::json_string(answer->error()) << std::endl;
    }
    ok = answer->has_value();
    if (timed) {
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      std::fprintf(stderr, "took %.1f\n", took.count());
    }
  }
  if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  return ok ? 0 : 1;
}
