#include "core/remotes/file_transport.h"

#include <git2.h>
#include <git2/sys/transport.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/git.h"
#include "core/base/process.h"

namespace brisel {
namespace {

// libgit2 hands these back as their base structs.
struct FileSubtransport;
struct FileStream : git_smart_subtransport_stream {
  std::unique_ptr<ChildProcess> child;
  FileSubtransport* owner = nullptr;
};

struct FileSubtransport : git_smart_subtransport {
  FileStream* current = nullptr;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "file:///srv/a%20b.git" -> "/srv/a b.git"; "file://localhost/..." names this machine too.
bool path_of(std::string_view url, std::string& path) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size() || url.substr(0, kScheme.size()) != kScheme) return false;
  url.remove_prefix(kScheme.size());
  if (url.starts_with("localhost/")) url.remove_prefix(std::string_view("localhost").size());
  if (!url.starts_with("/")) return false;
  path.clear();
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && hex_value(url[i + 1]) >= 0 && hex_value(url[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hex_value(url[i + 1]) * 16 + hex_value(url[i + 2])));
      i += 2;
    } else {
      path.push_back(url[i]);
    }
  }
  return path.find('\0') == std::string::npos;
}

int stream_read(git_smart_subtransport_stream* base, char* buffer, size_t size, size_t* bytes_read) {
  auto* stream = static_cast<FileStream*>(base);
  long r = stream->child->read(buffer, size);
  if (r < 0) {
    git_error_set_str(GIT_ERROR_OS, "could not read from git upload-pack");
    return -1;
  }
  if (r == 0) {
    // The program ended: what it said on standard error is why ("does not appear to be a git
    // repository").
    ProcessOutput out = stream->child->finish();
    std::string why = out.err.substr(0, out.err.find('\n'));
    if (why.starts_with("fatal: ")) why.erase(0, 7);
    if (!why.empty()) {
      git_error_set_str(GIT_ERROR_NET, why.c_str());
      return GIT_EEOF;
    }
  }
  *bytes_read = static_cast<size_t>(r);
  return 0;
}

int stream_write(git_smart_subtransport_stream* base, const char* buffer, size_t len) {
  auto* stream = static_cast<FileStream*>(base);
  if (!stream->child->write(buffer, len)) {
    git_error_set_str(GIT_ERROR_OS, "could not write to git");
    return -1;
  }
  return 0;
}

void stream_free(git_smart_subtransport_stream* base) {
  auto* stream = static_cast<FileStream*>(base);
  if (stream->owner != nullptr && stream->owner->current == stream) stream->owner->current = nullptr;
  delete stream;
}

int start(FileSubtransport& t, const char* url, const char* program, git_smart_subtransport_stream** out) {
  std::string path;
  if (!path_of(url != nullptr ? url : "", path)) {
    git_error_set_str(GIT_ERROR_NET, "a file:// URL must name a folder on this machine");
    return -1;
  }
  ProcessSpec spec;
  spec.argv = {"git", program, path};
  auto child = ChildProcess::start(spec);
  if (!child) {
    git_error_set_str(GIT_ERROR_OS, child.error().message.c_str());
    return -1;
  }
  auto* stream = new FileStream{};
  stream->subtransport = &t;
  stream->read = stream_read;
  stream->write = stream_write;
  stream->free = stream_free;
  stream->child = std::move(*child);
  stream->owner = &t;
  t.current = stream;
  *out = stream;
  return 0;
}

int action(git_smart_subtransport_stream** out, git_smart_subtransport* base, const char* url, git_smart_service_t what) {
  auto& t = *static_cast<FileSubtransport*>(base);
  switch (what) {
    case GIT_SERVICE_UPLOADPACK_LS:
      return start(t, url, "upload-pack", out);
    case GIT_SERVICE_RECEIVEPACK_LS:
      return start(t, url, "receive-pack", out);
    case GIT_SERVICE_UPLOADPACK:
    case GIT_SERVICE_RECEIVEPACK:
      // The conversation goes on with the program that listed the references.
      if (t.current == nullptr) {
        git_error_set_str(GIT_ERROR_NET, "the references were not listed first");
        return -1;
      }
      *out = t.current;
      return 0;
  }
  return -1;
}

int close_subtransport(git_smart_subtransport*) { return 0; }

void free_subtransport(git_smart_subtransport* base) { delete static_cast<FileSubtransport*>(base); }

int make_subtransport(git_smart_subtransport** out, git_transport*, void*) {
  auto* t = new FileSubtransport{};
  t->action = action;
  t->close = close_subtransport;
  t->free = free_subtransport;
  *out = t;
  return 0;
}

git_smart_subtransport_definition kDefinition = {make_subtransport, 0, nullptr};

}  // namespace

void use_git_for_file_remotes() {
  static std::once_flag once;
  std::call_once(once, [] {
    ensure_git_init();
    (void)git_transport_register("file", git_transport_smart, &kDefinition);
  });
}

}  // namespace brisel
