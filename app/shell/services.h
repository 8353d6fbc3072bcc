// The shell services the page may call, registered in this order at start-up: native dialogs,
// the opener, the update service (app/shell/update_service.h) and process restart.
#pragma once

#include <memory>
#include <string_view>

#include "app/shell/shell.h"
#include "app/shell/update_service.h"

namespace brisel::shell {

// Folder and file pickers; the page's alert and confirm become native message boxes.
std::unique_ptr<Service> make_dialog_service();
// Opens mailto:, tel:, http:// and https:// addresses in the system's handler, and takes over
// clicks on links meant for a new window (or made with Ctrl or Shift) to such addresses.
std::unique_ptr<Service> make_opener_service();
// Restarts the program. When an update was installed and its program cannot be started, the old
// program is put back and the call fails.
std::unique_ptr<Service> make_process_service(std::shared_ptr<InstalledUpdate> installed);

// Whether the opener may open `url`: one of its four schemes and nothing a handler could misread.
bool opener_allows(std::string_view url);

// The permission table: the service calls the page may make.
void allow_page_service_calls(Shell& shell);

}  // namespace brisel::shell
