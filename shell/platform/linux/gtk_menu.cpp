/*
 * Builds GTK menu widgets from the shell's menu model and keeps them in step with it. Each widget
 * made by create carries a Binding, stored as object data, that records which model entry it shows
 * and what was last applied to it. sync_menu compares a shell's children with the container's
 * entries by model pointer. It then either updates every widget in place through update, or
 * destroys them all and builds them again through create. Submenus recurse through update back
 * into sync_menu. Activation reaches the sink through on_activate, while predefined actions are
 * carried out here by perform against the item's window and its web view.
 */
#include "shell/platform/linux/gtk_menu.h"

#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace shell::linux_gtk {

namespace {

// Key of each widget's Binding; the destroy notify given in create frees the Binding together with
// the widget.
constexpr const char* k_binding_key = "pelsor-menu-entry";

// What a widget shows of its model entry, so that a later sync changes only what differs.
struct Binding {
  // The pointer held by the entry's shared_ptr; sync_menu reuses a widget only while this still
  // equals the entry at the same position.
  const void* model = nullptr;
  // Stays 0 for separators and submenu items, which get no handler here; update blocks it only for
  // check items, which always have on_activate connected.
  gulong activate_handler = 0;
  // The shortcut actually registered on the widget, so that set_accelerator removes exactly that
  // one before adding another.
  std::optional<GdkAccelerator> accelerator;
  // Empty both before any icon is set and after one is cleared, so a first sync with no icon
  // changes nothing.
  std::optional<std::string> icon;
};

// Null for a widget that create did not make; sync_menu checks for that, while update assumes a
// Binding is there.
Binding* binding_of(GtkWidget* widget) {
  return static_cast<Binding*>(g_object_get_data(G_OBJECT(widget), k_binding_key));
}

// Both alternatives of MenuEntry are shared_ptrs, so the generic lambda returns the raw pointer of
// whichever one is held.
const void* model_of(const MenuEntry& entry) {
  return std::visit([](const auto& e) -> const void* { return e.get(); }, entry);
}

// Per-connection data of on_activate; the weak pointers let a widget outlive the sink and the item
// without keeping either alive.
struct Activation {
  std::weak_ptr<std::function<void(const MenuEvent&)>> sink;
  std::weak_ptr<MenuItem> item;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  // A dead sink drops the activation; a dead item still sends the id, with a null item.
  if (auto sink = activation->sink.lock()) (*sink)(MenuEvent{activation->id, activation->item.lock()});
}

// Runs when the handler is disconnected or the widget is destroyed, so each Activation is freed
// once with its connection.
void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

// The window a menu item belongs to: up through its menus to the bar or the window it is
// attached to.
GtkWindow* window_of(GtkWidget* widget) {
  // A GtkMenu is not a child of the item that opens it, so the walk jumps to its attach widget; an
  // unattached popup menu ends the walk with null.
  while (widget) {
    if (GTK_IS_MENU(widget)) {
      widget = gtk_menu_get_attach_widget(GTK_MENU(widget));
    } else if (GTK_IS_WINDOW(widget)) {
      return GTK_WINDOW(widget);
    } else {
      widget = gtk_widget_get_parent(widget);
    }
  }
  return nullptr;
}

// Depth-first, in child order: the first web view found wins and stops the search of later
// siblings.
WebKitWebView* web_view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child && !found; child = child->next) found = web_view_in(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

void perform(PredefinedAction action, GtkWindow* window) {
  if (action == PredefinedAction::quit) {
    // Closing every window ends the application the way closing the last one does.
    GList* windows = gtk_window_list_toplevels();
    // Only toplevels holding a web view are closed; other toplevels, such as the menus themselves,
    // are left alone.
    for (GList* it = windows; it; it = it->next) {
      if (web_view_in(GTK_WIDGET(it->data))) gtk_window_close(GTK_WINDOW(it->data));
    }
    g_list_free(windows);
    return;
  }
  // Every remaining action needs a window; for a popup with no attach widget window_of gives null
  // and nothing happens.
  if (!window) return;
  const char* editing = nullptr;
  // Window actions return from inside the switch; editing actions only pick a command and fall
  // through to the web view below.
  switch (action) {
    case PredefinedAction::copy: editing = WEBKIT_EDITING_COMMAND_COPY; break;
    case PredefinedAction::cut: editing = WEBKIT_EDITING_COMMAND_CUT; break;
    case PredefinedAction::paste: editing = WEBKIT_EDITING_COMMAND_PASTE; break;
    case PredefinedAction::select_all: editing = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    case PredefinedAction::undo: editing = WEBKIT_EDITING_COMMAND_UNDO; break;
    case PredefinedAction::redo: editing = WEBKIT_EDITING_COMMAND_REDO; break;
    case PredefinedAction::minimize: gtk_window_iconify(window); return;
    case PredefinedAction::maximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return;
    case PredefinedAction::fullscreen: {
      GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
      // A window not yet realized has no GdkWindow and counts as not fullscreen, so it is made
      // fullscreen.
      bool full = gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN);
      if (full) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      return;
    }
    case PredefinedAction::close_window: gtk_window_close(window); return;
    case PredefinedAction::separator:
    // quit was handled above and separators have no handler, so neither reaches here.
    case PredefinedAction::quit: return;
  }
  // A window without a web view drops the editing command.
  if (WebKitWebView* view = web_view_in(GTK_WIDGET(window))) webkit_web_view_execute_editing_command(view, editing);
}

void on_predefined(GtkMenuItem* widget, gpointer data) {
  // create packed the action into the handler's user data as an int.
  perform(static_cast<PredefinedAction>(GPOINTER_TO_INT(data)), window_of(GTK_WIDGET(widget)));
}

void set_accelerator(GtkWidget* widget, Binding& binding, const std::optional<Accelerator>& accelerator,
                     GtkAccelGroup* accel_group) {
  // A menu without a group (one that pops up) takes no shortcuts.
  if (!accel_group) return;
  std::optional<GdkAccelerator> wanted;
  if (accelerator) wanted = to_gdk(*accelerator);
  auto same = [](const std::optional<GdkAccelerator>& a, const std::optional<GdkAccelerator>& b) {
    return a.has_value() == b.has_value() && (!a || (a->key == b->key && a->modifiers == b->modifiers));
  };
  // An unchanged shortcut leaves the group untouched: for example Ctrl+S kept as Ctrl+S removes
  // and adds nothing.
  if (same(binding.accelerator, wanted)) return;
  if (binding.accelerator) {
    gtk_widget_remove_accelerator(widget, accel_group, binding.accelerator->key, binding.accelerator->modifiers);
  }
  if (wanted)
    gtk_widget_add_accelerator(widget, "activate", accel_group, wanted->key, wanted->modifiers, GTK_ACCEL_VISIBLE);
  // Recorded even when empty, so a shortcut taken away is not removed a second time later.
  binding.accelerator = wanted;
}

void set_icon(GtkWidget* widget, Binding& binding, const std::optional<std::string>& icon) {
  if (binding.icon == icon) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* image = icon ? gtk_image_new_from_icon_name(icon->c_str(), GTK_ICON_SIZE_MENU) : nullptr;
  // A null image takes the current one off the item.
  gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(widget), image);
  // So the image shows even where the settings hide menu images.
  gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(widget), TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  binding.icon = icon;
}

// Items and submenus alike; only what changed is set.
void show_label_and_enabled(GtkWidget* widget, const std::string& label, bool enabled) {
  // Labels are shown as written: no mnemonic parsing of underscores.
  const char* shown = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
  // GTK may report no label at all, and then the label is always set.
  if (!shown || label != shown) gtk_menu_item_set_label(GTK_MENU_ITEM(widget), label.c_str());
  if (bool(gtk_widget_get_sensitive(widget)) != enabled) gtk_widget_set_sensitive(widget, enabled);
}

void update(GtkWidget* widget, const MenuEntry& entry, GtkAccelGroup* accel_group, const MenuSink& sink) {
  // Every widget passed here was made by create, which attaches its Binding before calling update.
  Binding& binding = *binding_of(widget);
  if (const auto* holder = std::get_if<std::shared_ptr<MenuItem>>(&entry)) {
    const MenuItem& item = **holder;
    // Separators have no label, state or shortcut to show.
    if (item.kind() == MenuItemKind::predefined && item.action() == PredefinedAction::separator) return;
    show_label_and_enabled(widget, item.label(), item.enabled());
    if (item.kind() == MenuItemKind::check) {
      bool checked = item.checked();
      if (bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget))) != checked) {
        // Setting the mark activates the GTK item; that is no activation by the user.
        g_signal_handler_block(widget, binding.activate_handler);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
        g_signal_handler_unblock(widget, binding.activate_handler);
      }
    }
    // Only icon items are GtkImageMenuItem widgets, so the casts in set_icon hold for them alone.
    if (item.kind() == MenuItemKind::icon) set_icon(widget, binding, item.icon());
    // With no group, as in the tray's and other popup menus, this does nothing.
    set_accelerator(widget, binding, item.accelerator(), accel_group);
  } else {
    const Submenu& submenu = *std::get<std::shared_ptr<Submenu>>(entry);
    show_label_and_enabled(widget, submenu.label(), submenu.enabled());
    GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget));
    // The submenu is synced on its own, so a change among its entries rebuilds that level only,
    // while this item stays.
    if (menu) sync_menu(GTK_MENU_SHELL(menu), submenu, accel_group, sink);
  }
}

// Makes the widget and its handler, then leaves label, state, icon and shortcut to update, so the
// first build and later syncs set them the same way.
GtkWidget* create(const MenuEntry& entry, GtkAccelGroup* accel_group, const MenuSink& sink) {
  GtkWidget* widget = nullptr;
  // The other fields start empty, so update applies everything the first time.
  auto* binding = new Binding{model_of(entry)};
  if (const auto* holder = std::get_if<std::shared_ptr<MenuItem>>(&entry)) {
    const auto& item = *holder;
    switch (item->kind()) {
      // Labels start empty; update writes the real text.
      case MenuItemKind::plain: widget = gtk_menu_item_new_with_label(""); break;
      case MenuItemKind::check: widget = gtk_check_menu_item_new_with_label(""); break;
      case MenuItemKind::icon:
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        widget = gtk_image_menu_item_new_with_label("");
        G_GNUC_END_IGNORE_DEPRECATIONS
        break;
      case MenuItemKind::predefined:
        widget = item->action() == PredefinedAction::separator ? gtk_separator_menu_item_new()
                                                               : gtk_menu_item_new_with_label("");
        break;
    }
    // The widget owns the Binding from here on.
    g_object_set_data_full(G_OBJECT(widget), k_binding_key, binding,
                           [](gpointer b) { delete static_cast<Binding*>(b); });
    if (item->kind() == MenuItemKind::check) {
      // The mark is set before the handler is there: setting it activates the GTK item.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->checked());
    }
    if (item->kind() == MenuItemKind::predefined) {
      if (item->action() != PredefinedAction::separator) {
        binding->activate_handler = g_signal_connect(widget, "activate", G_CALLBACK(on_predefined),
                                                     GINT_TO_POINTER(static_cast<int>(*item->action())));
      }
    } else {
      // The connection owns the Activation and frees it through free_activation.
      binding->activate_handler =
          g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new Activation{sink, item, item->id()},
                                free_activation, GConnectFlags(0));
    }
  } else {
    widget = gtk_menu_item_new_with_label("");
    g_object_set_data_full(G_OBJECT(widget), k_binding_key, binding,
                           [](gpointer b) { delete static_cast<Binding*>(b); });
    GtkWidget* menu = gtk_menu_new();
    // Without a group, shortcuts inside this submenu are not registered.
    if (accel_group) gtk_menu_set_accel_group(GTK_MENU(menu), accel_group);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
  }
  // Runs after the handlers are connected, so a check mark set here is wrapped by the handler
  // block in update.
  update(widget, entry, accel_group, sink);
  // New widgets start hidden.
  gtk_widget_show(widget);
  return widget;
}

}  // namespace

void sync_menu(GtkMenuShell* shell, const MenuContainer& container, GtkAccelGroup* accel_group, const MenuSink& sink) {
  std::vector<MenuEntry> entries = container.items();
  std::vector<GtkWidget*> widgets;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* child = children; child; child = child->next) widgets.push_back(GTK_WIDGET(child->data));
  g_list_free(children);

  // For example, entries A, B, C over widgets for A, B, C update in place; if B is removed, the
  // size is 2 against 3, so all three widgets go and A and C are built anew.
  bool same = widgets.size() == entries.size();
  for (std::size_t i = 0; same && i < entries.size(); ++i) {
    Binding* binding = binding_of(widgets[i]);
    // A widget without a Binding, one not made by create, forces a rebuild.
    same = binding && binding->model == model_of(entries[i]);
  }
  if (same) {
    for (std::size_t i = 0; i < entries.size(); ++i) update(widgets[i], entries[i], accel_group, sink);
    return;
  }
  // Destroying a widget takes its accelerators with it.
  for (GtkWidget* widget : widgets) gtk_widget_destroy(widget);
  // Appended in model order, so the next sync finds the widgets in the order of the entries.
  for (const MenuEntry& entry : entries) gtk_menu_shell_append(shell, create(entry, accel_group, sink));
}

GtkWidget* build_menu_bar(const MenuBar& bar, GtkAccelGroup* accel_group, const MenuSink& sink) {
  // The bar itself gets no group; the submenus made by create get it.
  GtkWidget* menu_bar = gtk_menu_bar_new();
  sync_menu(GTK_MENU_SHELL(menu_bar), bar, accel_group, sink);
  return menu_bar;
}

GtkWidget* build_menu(const MenuContainer& menu, GtkAccelGroup* accel_group, const MenuSink& sink) {
  GtkWidget* widget = gtk_menu_new();
  // Set before the items are built, so their shortcuts join the same group as in a bar.
  if (accel_group) gtk_menu_set_accel_group(GTK_MENU(widget), accel_group);
  sync_menu(GTK_MENU_SHELL(widget), menu, accel_group, sink);
  return widget;
}

}  // namespace shell::linux_gtk
