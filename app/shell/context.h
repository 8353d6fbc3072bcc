// The application context: the fixed configuration the shell runs with (product identity, the
// one window, where its page comes from, the update service's settings), the embedded page and the
// default window icon. Built once at start-up by generate_context, on a thread of its own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/assets.h"

namespace brisel::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;  // of the page area
  std::string page;                   // resolved against the app's origin
  bool create_at_start = true;
};

// Settings of the build: the release document's HTTPS address and the base64 text of the minisign
// public-key file whose key must have signed a package before it is installed.
struct UpdaterConfig {
  std::string endpoint;
  std::string public_key;
};

struct GeneratedContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  // The origin the window's page comes from: the embedded page behind the app's own scheme, or
  // the development server in a development build.
  std::string origin;
  std::span<const EmbeddedAsset> assets;
  std::string window_icon_png;
  UpdaterConfig updater;
};

inline constexpr const char* kAppScheme = "brisel";
inline constexpr const char* kAppOrigin = "brisel://app";

// No effect and no failure of its own.
GeneratedContext generate_context();

// The program's version (a semantic version), a setting of the build (app/shell/version.cpp).
std::string_view program_version();

// The About box's text beside the name and version.
inline constexpr const char* kAboutComments = "Reads branch stacks out of the commit graph.";

}  // namespace brisel::shell
