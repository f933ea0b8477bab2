/*
 * Reduces the engine's right-click menu to editing actions. limit_context_menu connects a handler
 * that calls trim_context_menu, which filters items through keeps_context_action and rebuilds the
 * menu from what survives. When nothing survives, the handler returns TRUE and no menu is shown.
 */
#include "context_menu.h"

#include <vector>

namespace nb::shell {

bool keeps_context_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    // Only there when the developer tools were asked for at start.
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return true;
    default: return false;
  }
}

bool trim_context_menu(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> kept;
  // Records a separator seen after a kept item. It is emitted only before the next kept item, so
  // leading, trailing and doubled separators all disappear. For example, [Back, sep, Copy, sep,
  // sep, Reload] becomes [Copy].
  bool separator_due = false;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      separator_due = !kept.empty();
      continue;
    }
    if (!keeps_context_action(webkit_context_menu_item_get_stock_action(item))) continue;
    if (separator_due) kept.push_back(webkit_context_menu_item_new_separator());
    separator_due = false;
    // The extra reference keeps the item alive through remove_all below.
    kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
  }
  webkit_context_menu_remove_all(menu);
  for (WebKitContextMenuItem* item : kept) {
    // The menu takes the floating reference of a new separator; the kept items' own we drop after.
    const bool floating = g_object_is_floating(item);
    webkit_context_menu_append(menu, item);
    if (!floating) g_object_unref(item);
  }
  // True means nothing is left, and the handler then suppresses the menu.
  return kept.empty();
}

namespace {
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return trim_context_menu(menu) ? TRUE : FALSE;
}
}  // namespace

void limit_context_menu(WebKitWebView* web_view) {
  g_signal_connect(web_view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace nb::shell
