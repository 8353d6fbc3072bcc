/*
 * Fills in the configuration the shell starts with, from constants, build settings and the
 * embedded page. The build flags choose the page's origin and whether a test can force a failure.
 */
#include "app/shell/context.h"

#include <cstdlib>
#include <stdexcept>

#include "app/session.h"

namespace brisel::shell {

GeneratedContext generate_context() {
#ifdef BRISEL_TEST_HOOKS
  // Lets the window tests check what start-up does when building the context fails.
  if (std::getenv("BRISEL_TEST_FAIL_CONTEXT") != nullptr) throw std::runtime_error("forced failure for a test");
#endif
  GeneratedContext c;
  c.product_name = "Brisel";
  c.version = std::string(program_version());
  c.identifier = std::string(kAppIdentifier);
  c.windows.push_back(WindowConfig{
      .label = "main",
      .title = "Brisel",
      .width = 1400,
      .height = 900,
      .min_width = 900,
      .min_height = 560,
      .page = "index.html",
      .create_at_start = true,
  });
#ifdef BRISEL_DEV_SERVER
  c.origin = "http://localhost:5174";
#else
  c.origin = kAppOrigin;
#endif
  c.updater = {BRISEL_UPDATE_ENDPOINT, BRISEL_UPDATE_PUBLIC_KEY};
  c.assets = embedded_assets();
  // Without an icon in the table window_icon_png stays empty and start-up goes on; the
  // decompressed bytes are moved, not copied.
  if (auto icon = serve_asset("/icon.png")) c.window_icon_png = std::move(icon->body);
  return c;
}

}  // namespace brisel::shell
