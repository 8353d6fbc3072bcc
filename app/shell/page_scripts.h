// The scripts the shell puts into the app's page. Two worlds meet there:
//  - the page's own world gets `window.brisel` (invoke, listen and the shell services), which
//    only raises DOM events on the document;
//  - the bridge world, an isolated script world that the page's code cannot reach, answers those
//    events through the script message handler. It is injected only into the app's own top-level
//    document, so no other document, and no frame, can reach the handler.
#pragma once

#include <string>
#include <string_view>

namespace brisel::shell {

inline constexpr const char* kBridgeWorld = "brisel-bridge";
inline constexpr const char* kBridgeHandler = "brisel";

// `window.brisel` in the page's world.
std::string page_api_script();

// The bridge world's relay; defines deliver(event, payloadJson) for events sent by the shell.
std::string bridge_world_script();

// The opener's link-click rule, run in the bridge world.
std::string link_click_script();

// The address pattern that limits the shell's scripts to the app's own documents.
std::string page_script_pattern(std::string_view origin);

}  // namespace brisel::shell
