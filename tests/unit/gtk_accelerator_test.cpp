// Menu accelerators as the desktop backend registers them: every key text the menu model accepts
// becomes the GDK key and modifiers that GTK's own accelerator parser gives for the keysym of that
// key. Only GTK's key tables are used: no display is needed.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/core/ui/menu.h"
#include "shell/platform/linux/gtk_accelerator.h"

namespace {

using shell::Accelerator;
using shell::linux_gtk::to_gdk;

struct Case {
  std::string text;  // as a page or the program writes it
  std::string gtk;   // the same accelerator in GTK's notation
};

// Every key the model accepts, once in each spelling it accepts.
std::vector<Case> every_key() {
  std::vector<Case> cases;
  for (char c = 'a'; c <= 'z'; ++c) {
    cases.push_back({std::string(1, c), std::string(1, c)});
    cases.push_back({std::string(1, char(c - 'a' + 'A')), std::string(1, c)});
  }
  for (char c = '0'; c <= '9'; ++c) cases.push_back({std::string(1, c), std::string(1, c)});
  for (int n = 1; n <= 24; ++n) {
    cases.push_back({"F" + std::to_string(n), "F" + std::to_string(n)});
    cases.push_back({"f" + std::to_string(n), "F" + std::to_string(n)});
  }
  const Case named[] = {
      {"[", "bracketleft"},
      {"]", "bracketright"},
      {";", "semicolon"},
      {"'", "apostrophe"},
      {",", "comma"},
      {".", "period"},
      {"/", "slash"},
      {"\\", "backslash"},
      {"-", "minus"},
      {"=", "equal"},
      {"`", "grave"},
      {"+", "plus"},
      {"Space", "space"},
      {"Tab", "Tab"},
      {"Enter", "Return"},
      {"Return", "Return"},
      {"Escape", "Escape"},
      {"Esc", "Escape"},
      {"Backspace", "BackSpace"},
      {"Delete", "Delete"},
      {"Del", "Delete"},
      {"Insert", "Insert"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "Page_Up"},
      {"PageDown", "Page_Down"},
      {"Up", "Up"},
      {"Down", "Down"},
      {"Left", "Left"},
      {"Right", "Right"},
      {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},
      {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},
      {"Plus", "plus"},
      {"Minus", "minus"},
      {"SPACE", "space"},
      {"pagedown", "Page_Down"},
  };
  cases.insert(cases.end(), std::begin(named), std::end(named));
  return cases;
}

void expect_same(const std::string& text, const std::string& gtk) {
  auto parsed = Accelerator::parse(text);
  ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(gtk.c_str(), &key, &modifiers);
  ASSERT_NE(key, 0u) << "GTK reads no key in " << gtk;
  auto shown = to_gdk(*parsed);
  EXPECT_EQ(shown.key, key) << text << " as " << gtk;
  EXPECT_EQ(shown.modifiers, modifiers) << text << " as " << gtk;
}

TEST(GtkAccelerator, EveryAcceptedKeyBecomesTheKeyGtkNamesForIt) {
  for (const Case& c : every_key()) expect_same(c.text, c.gtk);
}

TEST(GtkAccelerator, ModifiersBecomeGdkModifiers) {
  const Case cases[] = {
      {"CmdOrControl+R", "<Control>r"},
      {"CommandOrControl+[", "<Control>bracketleft"},
      {"CmdOrCtrl+]", "<Control>bracketright"},
      {"CommandOrCtrl+F12", "<Control>F12"},
      {"Control+Shift+Alt+f5", "<Control><Shift><Alt>F5"},
      {"ctrl + shift + A", "<Control><Shift>a"},
      {"Ctrl++", "<Control>plus"},
      {"Super+Space", "<Super>space"},
      {"Cmd+7", "<Super>7"},
      {"Command+Meta+Q", "<Super>q"},
      {"Option+PageDown", "<Alt>Page_Down"},
      {"Shift+Alt+Enter", "<Shift><Alt>Return"},
  };
  for (const Case& c : cases) expect_same(c.text, c.gtk);
}

}  // namespace
