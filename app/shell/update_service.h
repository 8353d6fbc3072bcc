// The update service the page calls ("updater.check", "updater.download_and_install"): the steps of
// app/updates on worker threads, for the release the shell itself found. The page names a release
// only by the id the check answered; where the package comes from is never the page's to say.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/shell/shell.h"

namespace brisel::shell {

// What the process service must know to undo an installed update whose new program cannot start.
struct InstalledUpdate {
  std::mutex mutex;
  bool installed = false;
  std::string program;  // the running program's file, resolved at start
};

std::unique_ptr<Service> make_update_service(std::shared_ptr<InstalledUpdate> installed);

}  // namespace brisel::shell
