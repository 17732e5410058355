#include "shell/platform/linux/gtk_menu.h"

#include <string>

namespace shell::linux_gtk {

namespace {

struct Activation {
  std::weak_ptr<std::function<void(const MenuEvent&)>> sink;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  if (auto sink = activation->sink.lock()) (*sink)(MenuEvent{activation->id});
}

void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

void fill(GtkMenuShell* shell, const MenuContainer& container, GtkAccelGroup* accel_group,
          const std::shared_ptr<std::function<void(const MenuEvent&)>>& sink) {
  for (const MenuEntry& entry : container.items()) {
    GtkWidget* widget = nullptr;
    if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&entry)) {
      // Labels are shown as written: no mnemonic parsing of underscores.
      widget = gtk_menu_item_new_with_label((*item)->label().c_str());
      gtk_widget_set_sensitive(widget, (*item)->enabled());
      if (const auto& accelerator = (*item)->accelerator()) {
        GdkAccelerator key = to_gdk(*accelerator);
        if (key.key != 0) {
          gtk_widget_add_accelerator(widget, "activate", accel_group, key.key, key.modifiers, GTK_ACCEL_VISIBLE);
        }
      }
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new Activation{sink, (*item)->id()},
                            free_activation, GConnectFlags(0));
    } else {
      const auto& submenu = std::get<std::shared_ptr<Submenu>>(entry);
      widget = gtk_menu_item_new_with_label(submenu->label().c_str());
      gtk_widget_set_sensitive(widget, submenu->enabled());
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(menu), accel_group);
      fill(GTK_MENU_SHELL(menu), *submenu, accel_group, sink);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(shell, widget);
  }
}

}  // namespace

GdkAccelerator to_gdk(const Accelerator& accelerator) {
  GdkAccelerator out;
  out.key = gdk_keyval_from_name(accelerator.key.c_str());
  if (out.key == GDK_KEY_VoidSymbol) out.key = 0;
  unsigned mods = 0;
  if (accelerator.modifiers & Accelerator::control) mods |= GDK_CONTROL_MASK;
  if (accelerator.modifiers & Accelerator::alt) mods |= GDK_MOD1_MASK;
  if (accelerator.modifiers & Accelerator::shift) mods |= GDK_SHIFT_MASK;
  if (accelerator.modifiers & Accelerator::super) mods |= GDK_SUPER_MASK;
  out.modifiers = GdkModifierType(mods);
  return out;
}

GtkWidget* build_menu_bar(const MenuBar& bar, GtkAccelGroup* accel_group,
                          const std::shared_ptr<std::function<void(const MenuEvent&)>>& sink) {
  GtkWidget* menu_bar = gtk_menu_bar_new();
  fill(GTK_MENU_SHELL(menu_bar), bar, accel_group, sink);
  return menu_bar;
}

}  // namespace shell::linux_gtk
