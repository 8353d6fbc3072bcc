/*
 * Checks the menu's accelerator parser and the opener's address filter against tables of texts to
 * accept and texts to refuse. Both are plain calls on text, so the tests build no Shell.
 */
#include "app/shell/menu.h"

#include <gtest/gtest.h>

#include "app/shell/services.h"

namespace brisel::shell {
namespace {

TEST(Menu, AcceleratorsParse) {
  struct Case {
    const char* text;
    guint key;
    int modifiers;
  };
  // Letters are expected as lower-case keysyms even with Shift: "CmdOrCtrl+Shift+N" gives
  // GDK_KEY_n plus the shift bit, not GDK_KEY_N.
  const Case cases[] = {
      {"CmdOrCtrl+O", GDK_KEY_o, GDK_CONTROL_MASK},
      {"CmdOrCtrl+Shift+N", GDK_KEY_n, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"CmdOrCtrl+Comma", GDK_KEY_comma, GDK_CONTROL_MASK},
      {"CmdOrCtrl+1", GDK_KEY_1, GDK_CONTROL_MASK},
      {"Shift+Slash", GDK_KEY_slash, GDK_SHIFT_MASK},
      {"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK},
      {"F12", GDK_KEY_F12, 0},
  };
  for (const Case& c : cases) {
    auto parsed = parse_accelerator(c.text);
    // Stops the test on a failure, because the lines below read through the result and need a
    // value there.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
  }
  // An empty text, a missing key, an unknown modifier, a key in a modifier's place and numbers
  // outside the function keys all fail, and the message quotes the whole text.
  for (const char* bad : {"", "CmdOrCtrl+", "Hyper+K", "CmdOrCtrl+Shift", "Ctrl+Comma+K", "F0", "F25", "Ctrl+ab"}) {
    auto parsed = parse_accelerator(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().message, "invalid accelerator \"" + std::string(bad) + "\"");
  }
  // Every accelerator of the menu's own table parses.
  for (const Submenu& submenu : app_menu_table()) {
    for (const MenuEntry& entry : submenu.entries) {
      if (!entry.accelerator.empty()) {
        EXPECT_TRUE(parse_accelerator(entry.accelerator).has_value()) << entry.id;
      }
    }
  }
}

TEST(Opener, OpensOnlyItsFourSchemes) {
  for (const char* url : {"https://example.com/a?b=c", "http://localhost:8080/", "mailto:ada@example.com",
                          "tel:+4912345"}) {
    EXPECT_TRUE(opener_allows(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "ftp://example.com/", "HTTPS://example.com/", "javascript:alert(1)",
                          "https://", "mailto:", "https://example.com/a b", "https://example.com/\n-x",
                          " https://example.com/", "-https://example.com/", "smb://host/share"}) {
    EXPECT_FALSE(opener_allows(url)) << url;
  }
}

}  // namespace
}  // namespace brisel::shell
