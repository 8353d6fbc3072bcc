// brisel-test-host: serves the built page to a browser and answers its commands through the
// command table, for the page's end-to-end tests. Never part of the shipped program.
//
//   brisel-test-host --dist DIR [--port N] [--argv ARG... --]
//
// Listens on 127.0.0.1 only and prints one line, the address to open, which carries this run's
// random token ("http://127.0.0.1:PORT/?token=T"). Every call must carry that token (header
// X-Brisel-Token; the event stream, which a browser opens without headers, as ?token=), and every
// request must name this host and port in its Host header, so neither another local program nor a
// web page that rebinds a name to 127.0.0.1 reaches the commands.
//
//   GET  /...                 files of DIR (index.html for "/"), with the window's content policy
//   POST /invoke              {"cmd": name, "args": {...}} → {"ok": value} or {"err": text}
//   POST /service             {"service": "dialog.open" | "opener.open_url" | "updater.check" |
//                             "updater.download_and_install" | "process.restart", "args": {...}}
//   GET  /events?token=T      server-sent events: data {"event": name, "payload": value}
//   POST /stand-in/picker     queues the answer the next "dialog.open" gives (null when none queued)
//   GET  /stand-in/opened     the addresses "opener.open_url" was asked to open, as a JSON list
//   POST /stand-in/event      {"event": name, "payload": value}: sent to the page as the shell would
//                             (the native menu's clicks, which have no other way in here)
//   POST /stand-in/updates    {"check": envelope, "install": envelope, "installDelayMs": n}: what the
//                             update service's calls answer from now on (by default: no update)
//   GET  /stand-in/updater-calls  the update and process services' calls so far, as a JSON list
//
// Commands run on the same command queue as in the window (app/command_queue.h): reads side by
// side, the writes to one repository one at a time and in order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/command_queue.h"
#include "app/commands.h"
#include "core/base/json_writer.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The window's policy (app/shell/shell.cpp), so that a page that breaks it fails here too.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self'; "
    "connect-src 'self'; media-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "worker-src 'none'; frame-ancestors 'none'; form-action 'none'; base-uri 'none'";

constexpr size_t kMaxHeader = 64 * 1024;
constexpr size_t kMaxBody = 64 * 1024 * 1024;

struct Request {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct Host {
  fs::path dist;
  std::string token;
  int port = 0;
  brisel::AppContext app;
  brisel::CommandQueue commands;

  std::mutex state_mutex;
  std::deque<json> picker_answers;
  std::vector<std::string> opened;
  std::set<int> subscribers;
  json update_check = {{"ok", nullptr}};
  json update_install = {{"ok", nullptr}};
  int install_delay_ms = 0;
  std::vector<json> updater_calls;
};

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void respond(int fd, int status, std::string_view reason, std::string_view type, std::string_view body,
             bool head_only = false) {
  std::ostringstream out;
  out << "HTTP/1.1 " << status << " " << reason << "\r\n"
      << "Content-Type: " << type << "\r\n"
      << "Content-Length: " << body.size() << "\r\n"
      << "Content-Security-Policy: " << kContentSecurityPolicy << "\r\n"
      << "X-Content-Type-Options: nosniff\r\n"
      << "Cache-Control: no-store\r\n"
      << "Connection: close\r\n\r\n";
  send_all(fd, out.str());
  if (!head_only) send_all(fd, body);
}

void respond_json(int fd, int status, std::string_view reason, const std::string& body) {
  respond(fd, status, reason, "application/json", body);
}

std::string envelope_error(std::string_view text) { return "{\"err\":" + brisel::json_string(text) + "}"; }

bool read_request(int fd, Request& request) {
  std::string data;
  char buffer[16384];
  size_t header_end;
  for (;;) {
    header_end = data.find("\r\n\r\n");
    if (header_end != std::string::npos) break;
    if (data.size() > kMaxHeader) return false;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  std::istringstream head(data.substr(0, header_end));
  std::string line;
  if (!std::getline(head, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream first(line);
  std::string target, version;
  if (!(first >> request.method >> target >> version)) return false;
  const size_t q = target.find('?');
  request.path = target.substr(0, q);
  request.query = q == std::string::npos ? "" : target.substr(q + 1);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    request.headers[name] = value;
  }
  request.body = data.substr(header_end + 4);
  size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    length = std::strtoull(it->second.c_str(), nullptr, 10);
    if (length > kMaxBody) return false;
  }
  while (request.body.size() < length) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<size_t>(n));
  }
  request.body.resize(length);
  return true;
}

// Compares in time that does not depend on where the texts first differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

std::string_view content_type_for(const fs::path& file) {
  static const std::map<std::string, std::string_view> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".woff2", "font/woff2"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".json", "application/json"}};
  auto it = types.find(file.extension().string());
  return it == types.end() ? std::string_view("application/octet-stream") : it->second;
}

void serve_file(Host& host, int fd, const Request& request) {
  std::string path = request.path == "/" ? "/index.html" : request.path;
  // Only plain names below the folder: no "..", no ".", no empty segments, no percent escapes.
  bool plain = path.size() > 1 && path.find('%') == std::string::npos && path.find('\\') == std::string::npos;
  for (size_t start = 1; plain && start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment(path.data() + start, end - start);
    if (segment.empty() || segment == "." || segment == "..") plain = false;
    start = end + 1;
  }
  const fs::path file = host.dist / path.substr(1);
  struct stat st{};
  if (!plain || ::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    respond(fd, 404, "Not Found", "text/plain", "not found", request.method == "HEAD");
    return;
  }
  std::ifstream in(file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  respond(fd, 200, "OK", content_type_for(file), body, request.method == "HEAD");
}

void serve_invoke(Host& host, int fd, const Request& request) {
  auto parsed = brisel::parse_call_json(request.body);
  if (!parsed) {
    respond_json(fd, 400, "Bad Request", envelope_error(parsed.error()));
    return;
  }
  json call = std::move(*parsed);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    respond_json(fd, 400, "Bad Request", envelope_error("the call is not {\"cmd\": name, \"args\": {...}}"));
    return;
  }
  const std::string command = call["cmd"].get<std::string>();
  const json args = call.contains("args") ? call["args"] : json::object();
  const std::string job = call.contains("job") && call["job"].is_string() ? call["job"].get<std::string>() : "";
  std::optional<brisel::Answer> answer;
  if (command == "cancel_command") {
    // Never behind the call it cancels.
    brisel::Call c{command, &args, &host.app};
    answer = brisel::dispatch_command(c);
  } else {
    std::promise<std::optional<brisel::Answer>> done;
    host.commands.submit_call(command, &args, [&](std::stop_token stop) {
      try {
        brisel::Call c{command, &args, &host.app};
        c.job = job;
        c.stop = stop;
        done.set_value(brisel::dispatch_command(c));
      } catch (const std::exception& e) {
        done.set_value(brisel::Answer(std::unexpected(std::string("internal error: ") + e.what())));
      }
    });
    answer = done.get_future().get();
  }
  if (!answer) answer = std::unexpected(brisel::not_found_text(command));
  respond_json(fd, 200, "OK", answer->has_value() ? "{\"ok\":" + **answer + "}" : envelope_error(answer->error()));
}

// The update and process services, answered as the test set them up; an install may take a while,
// so that the page's "Updating…" can be seen.
void serve_updater(Host& host, int fd, const std::string& service, const json& args) {
  json answer;
  int delay = 0;
  {
    std::lock_guard lock(host.state_mutex);
    host.updater_calls.push_back({{"service", service}, {"args", args}});
    if (service == "updater.check") {
      answer = host.update_check;
    } else if (service == "updater.download_and_install") {
      answer = host.update_install;
      delay = host.install_delay_ms;
    } else {
      answer = {{"ok", nullptr}};
    }
  }
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  respond_json(fd, 200, "OK", answer.dump());
}

void serve_service(Host& host, int fd, const Request& request) {
  json call = json::parse(request.body, nullptr, false);
  const std::string service =
      call.is_object() && call.contains("service") && call["service"].is_string() ? call["service"].get<std::string>() : "";
  if (service.starts_with("updater.") || service == "process.restart") {
    serve_updater(host, fd, service, call.contains("args") ? call["args"] : json::object());
    return;
  }
  std::lock_guard lock(host.state_mutex);
  if (service == "dialog.open") {
    json answer = nullptr;
    if (!host.picker_answers.empty()) {
      answer = host.picker_answers.front();
      host.picker_answers.pop_front();
    }
    respond_json(fd, 200, "OK", json{{"ok", answer}}.dump());
  } else if (service == "opener.open_url") {
    const json& args = call["args"];
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
      respond_json(fd, 200, "OK", envelope_error("opener.open_url needs a url"));
      return;
    }
    host.opened.push_back(args["url"].get<std::string>());
    respond_json(fd, 200, "OK", "{\"ok\":null}");
  } else {
    respond_json(fd, 200, "OK", envelope_error("the test host has no service " + service));
  }
}

void serve_events(Host& host, int fd) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n: ready\n\n";
  {
    std::lock_guard lock(host.state_mutex);
    if (!send_all(fd, head)) return;
    host.subscribers.insert(fd);
  }
  // Held open until the browser goes away; the events are written by emit.
  char buffer[512];
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  std::lock_guard lock(host.state_mutex);
  host.subscribers.erase(fd);
}

void serve(Host& host, int fd) {
  Request request;
  if (!read_request(fd, request)) {
    ::close(fd);
    return;
  }
  const std::string port = std::to_string(host.port);
  const std::string& named = request.headers["host"];
  if (named != "127.0.0.1:" + port && named != "localhost:" + port) {
    respond(fd, 421, "Misdirected Request", "text/plain", "this host serves 127.0.0.1 only");
    ::close(fd);
    return;
  }
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool token_in_header = same_secret(request.headers["x-brisel-token"], host.token);
  if (get && request.path == "/events") {
    if (same_secret(query_value(request.query, "token"), host.token)) serve_events(host, fd);
    else respond(fd, 403, "Forbidden", "text/plain", "wrong token");
  } else if (get && request.path == "/stand-in/updater-calls") {
    if (!token_in_header) {
      respond(fd, 403, "Forbidden", "text/plain", "wrong token");
    } else {
      std::lock_guard lock(host.state_mutex);
      respond_json(fd, 200, "OK", json(host.updater_calls).dump());
    }
  } else if (get && request.path == "/stand-in/opened") {
    if (!token_in_header) {
      respond(fd, 403, "Forbidden", "text/plain", "wrong token");
    } else {
      std::lock_guard lock(host.state_mutex);
      respond_json(fd, 200, "OK", json(host.opened).dump());
    }
  } else if (get) {
    serve_file(host, fd, request);
  } else if (request.method != "POST") {
    respond(fd, 405, "Method Not Allowed", "text/plain", "method not allowed");
  } else if (!token_in_header) {
    respond_json(fd, 403, "Forbidden", envelope_error("wrong token"));
  } else if (request.path == "/invoke") {
    serve_invoke(host, fd, request);
  } else if (request.path == "/service") {
    serve_service(host, fd, request);
  } else if (request.path == "/stand-in/event") {
    json event = json::parse(request.body, nullptr, false);
    if (!event.is_object() || !event.contains("event") || !event["event"].is_string() || !event.contains("payload")) {
      respond_json(fd, 400, "Bad Request", envelope_error("needs {\"event\": name, \"payload\": value}"));
    } else {
      host.app.emit(event["event"].get<std::string>(), event["payload"].dump());
      respond_json(fd, 200, "OK", "{\"ok\":null}");
    }
  } else if (request.path == "/stand-in/updates") {
    json setup = json::parse(request.body, nullptr, false);
    if (!setup.is_object()) {
      respond_json(fd, 400, "Bad Request", envelope_error("needs an object"));
    } else {
      std::lock_guard lock(host.state_mutex);
      if (setup.contains("check")) host.update_check = setup["check"];
      if (setup.contains("install")) host.update_install = setup["install"];
      if (setup.contains("installDelayMs")) host.install_delay_ms = setup["installDelayMs"].get<int>();
      respond_json(fd, 200, "OK", "{\"ok\":null}");
    }
  } else if (request.path == "/stand-in/picker") {
    json answer = json::parse(request.body, nullptr, false);
    if (answer.is_discarded()) {
      respond_json(fd, 400, "Bad Request", envelope_error("not JSON"));
    } else {
      std::lock_guard lock(host.state_mutex);
      host.picker_answers.push_back(std::move(answer));
      respond_json(fd, 200, "OK", "{\"ok\":null}");
    }
  } else {
    respond(fd, 404, "Not Found", "text/plain", "not found");
  }
  ::close(fd);
}

std::string random_token() {
  unsigned char bytes[24];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) {
      std::perror("getrandom");
      std::exit(2);
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

int usage(const char* why) {
  std::fprintf(stderr, "brisel-test-host: %s\nusage: brisel-test-host --dist DIR [--port N] [--argv ARG... --]\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Host host;
  host.app.process_args.push_back(argv[0]);
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dist" && i + 1 < argc) {
      host.dist = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--argv") {
      for (++i; i < argc && std::string(argv[i]) != "--"; ++i) host.app.process_args.push_back(argv[i]);
      if (i >= argc) return usage("--argv needs a closing --");
    } else {
      return usage(("unknown argument " + arg).c_str());
    }
  }
  if (host.dist.empty()) return usage("--dist is required");
  if (!fs::is_regular_file(host.dist / "index.html")) return usage("--dist holds no index.html");
  host.token = random_token();

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
    std::perror("brisel-test-host: bind");
    return 2;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  host.port = ntohs(address.sin_port);

  host.app.emit = [&host](std::string_view event, const std::string& payload) {
    const std::string message =
        "data: {\"event\":" + brisel::json_string(event) + ",\"payload\":" + payload + "}\n\n";
    std::lock_guard lock(host.state_mutex);
    for (int fd : host.subscribers) send_all(fd, message);
  };

  std::cout << "http://127.0.0.1:" << host.port << "/?token=" << host.token << std::endl;
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread([&host, fd] { serve(host, fd); }).detach();
  }
}
