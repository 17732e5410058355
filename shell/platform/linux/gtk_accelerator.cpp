/*
 * Turns the menu model's accelerators into the GDK keysym and modifier mask that GTK registers.
 * Letters, digits and function keys map by their distance from the first key of their range, the
 * other keys through a switch. Each modifier flag maps to one GDK mask.
 */
#include "shell/platform/linux/gtk_accelerator.h"

namespace shell::linux_gtk {

namespace {

// Assumes each range's Key enumerators are consecutive and in the same order as their keysyms:
// Key::c is two past Key::a, so it gives GDK_KEY_a + 2, which is GDK_KEY_c.
guint offset(guint first, Key key, Key first_key) {
  return first + static_cast<guint>(static_cast<int>(key) - static_cast<int>(first_key));
}

// The keysym of each key: letters as their lower-case keysyms (GTK adds Shift itself when a
// shortcut needs it), punctuation as the keysym of its character.
guint keysym(Key key) {
  if (key >= Key::a && key <= Key::z) return offset(GDK_KEY_a, key, Key::a);
  if (key >= Key::digit_0 && key <= Key::digit_9) return offset(GDK_KEY_0, key, Key::digit_0);
  if (key >= Key::f1 && key <= Key::f24) return offset(GDK_KEY_F1, key, Key::f1);
  switch (key) {
    case Key::space: return GDK_KEY_space;
    case Key::tab: return GDK_KEY_Tab;
    case Key::enter: return GDK_KEY_Return;
    case Key::escape: return GDK_KEY_Escape;
    case Key::backspace: return GDK_KEY_BackSpace;
    case Key::del: return GDK_KEY_Delete;
    case Key::insert: return GDK_KEY_Insert;
    case Key::home: return GDK_KEY_Home;
    case Key::end: return GDK_KEY_End;
    case Key::page_up: return GDK_KEY_Page_Up;
    case Key::page_down: return GDK_KEY_Page_Down;
    case Key::up: return GDK_KEY_Up;
    case Key::down: return GDK_KEY_Down;
    case Key::left: return GDK_KEY_Left;
    case Key::right: return GDK_KEY_Right;
    case Key::bracket_left: return GDK_KEY_bracketleft;
    case Key::bracket_right: return GDK_KEY_bracketright;
    case Key::semicolon: return GDK_KEY_semicolon;
    case Key::apostrophe: return GDK_KEY_apostrophe;
    case Key::comma: return GDK_KEY_comma;
    case Key::period: return GDK_KEY_period;
    case Key::slash: return GDK_KEY_slash;
    case Key::backslash: return GDK_KEY_backslash;
    case Key::minus: return GDK_KEY_minus;
    case Key::equal: return GDK_KEY_equal;
    case Key::grave: return GDK_KEY_grave;
    case Key::plus: return GDK_KEY_plus;
    // Keys outside the ranges and absent from this list get 0.
    default: return 0;  // the ranges above
  }
}

}  // namespace

GdkAccelerator to_gdk(const Accelerator& accelerator) {
  GdkAccelerator out;
  out.key = keysym(accelerator.key);
  unsigned mods = 0;
  // Each flag is tested on its own, so combinations add up: control with shift gives
  // GDK_CONTROL_MASK | GDK_SHIFT_MASK, and alt becomes GDK_MOD1_MASK.
  if (accelerator.modifiers & Accelerator::control) mods |= GDK_CONTROL_MASK;
  if (accelerator.modifiers & Accelerator::alt) mods |= GDK_MOD1_MASK;
  if (accelerator.modifiers & Accelerator::shift) mods |= GDK_SHIFT_MASK;
  if (accelerator.modifiers & Accelerator::super) mods |= GDK_SUPER_MASK;
  out.modifiers = GdkModifierType(mods);
  return out;
}

}  // namespace shell::linux_gtk
