#include "app/updates/updater.h"

#include <unistd.h>

#include "app/startup.h"
#include "app/updates/download.h"
#include "app/updates/install.h"
#include "app/updates/minisign.h"
#include "app/updates/package.h"

namespace brisel::updates {
namespace {

// The program inside the standalone archive's top folder (packaging/CMakeLists.txt).
constexpr std::string_view kProgramMember = "bin/brisel";

// Removes a staged file unless it was handed on.
struct StagedGuard {
  std::string path;
  ~StagedGuard() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

Result<std::optional<Release>> check_for_update(const UpdaterSettings& settings) {
  if (settings.endpoint.empty()) return fail("this build has no update address");
  const std::string document = BRISEL_TRY(download_text(settings.endpoint, kDocumentLimits));
  return newer_release(document, this_platform(), settings.current_version);
}

Result<void> download_and_install(const UpdaterSettings& settings, const Release& release) {
  if (settings.program.empty() || install_kind_of(settings.program) != "replaceable") {
    return fail("this copy of Brisel belongs to the system's package manager");
  }
  if (settings.public_key.empty()) return fail("this build has no key to check updates with");
  const auto key = BRISEL_TRY(parse_public_key(settings.public_key));
  const auto signature = BRISEL_TRY(parse_signature(release.signature));
  if (signature.key_id != key.key_id) return fail("the package was signed with another key");

  auto archive = BRISEL_TRY(stage_beside(settings.program));
  StagedGuard archive_guard{archive.path};
  BRISEL_TRY(download_to_file(release.url, archive.fd.get(), kPackageLimits));
  if (!archive.fd.close()) return fail("could not write the download: " + errno_text(errno));

  // Nothing of the package is looked into before both signatures hold and the trusted comment names
  // this very package and version: an old signed package cannot be passed off as a new release.
  const std::string comment = BRISEL_TRY(verify_file(key, signature, archive.path));
  if (trusted_field(comment, "file") != release.file_name) {
    return fail("the signature is for another file than " + release.file_name);
  }
  if (trusted_field(comment, "version") != release.version) {
    return fail("the signature is for another version than " + release.version);
  }

  auto program = BRISEL_TRY(stage_beside(settings.program));
  StagedGuard program_guard{program.path};
  BRISEL_TRY(extract_member(archive.path, kProgramMember, program.fd.get()));
  if (!program.fd.close()) return fail("could not write the new program: " + errno_text(errno));
  program_guard.path.clear();  // install_program removes it on a failure
  return install_program(settings.program, program.path);
}

}  // namespace brisel::updates
