#pragma once
// The web view's own context menu, cut down to the editing actions of what was clicked.
#include <webkit2/webkit2.h>

namespace nb::shell {

// Whether a stock action of the engine's menu stays: editing ones only, never navigation.
bool keeps_context_action(WebKitContextMenuAction action);

// Drops every other item from `menu` (separators only between kept items); true when nothing
// is left, so the caller shows no menu at all.
bool trim_context_menu(WebKitContextMenu* menu);

// Connects the trimming to the view's "context-menu" signal.
void limit_context_menu(WebKitWebView* web_view);

}  // namespace nb::shell
