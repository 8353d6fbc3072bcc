// The shell services the page may call, registered in this order at start-up: native dialogs,
// the opener, the update service's slot and process restart.
#pragma once

#include <memory>
#include <string_view>

#include "app/shell/shell.h"

namespace brisel::shell {

// Folder and file pickers; the page's alert and confirm become native message boxes.
std::unique_ptr<Service> make_dialog_service();
// Opens mailto:, tel:, http:// and https:// addresses in the system's handler, and takes over
// clicks on links meant for a new window (or made with Ctrl or Shift) to such addresses.
std::unique_ptr<Service> make_opener_service();
// A Linux build is updated by the system's package manager: the slot answers every call with a
// refusal that says so.
std::unique_ptr<Service> make_updater_service();
// Restarts the program.
std::unique_ptr<Service> make_process_service();

// Whether the opener may open `url`: one of its four schemes and nothing a handler could misread.
bool opener_allows(std::string_view url);

// The permission table: the service calls the page may make.
void allow_page_service_calls(Shell& shell);

}  // namespace brisel::shell
