// The web view's context menu as the engine builds it for a right click, after the shell's trimming.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/context_menu.h"

namespace nb::shell {
namespace {

// The page places four targets at fixed spots: a text field, a plain row, a paragraph whose words
// are selected, and a link. Each contextmenu event writes "menu@" plus the target's id into the
// title, and right_click waits on that title. The paragraph's selection is made again after each
// mousedown through setTimeout, so a right click on it still finds the words selected.
constexpr const char* kPage = R"(<!doctype html><html><body style="margin:0">
<input id="field" value="some text" style="position:absolute;left:10px;top:10px;width:200px;height:30px">
<div id="row" style="position:absolute;left:10px;top:80px;width:300px;height:40px">A history row</div>
<p id="picked" style="position:absolute;left:10px;top:150px;width:300px;height:40px;margin:0">picked words</p>
<a id="link" href="nembrook://elsewhere/" style="position:absolute;left:10px;top:220px">a link</a>
<script>
  addEventListener("contextmenu", (e) => { document.title = "menu@" + (e.target.id || e.target.tagName); });
  const select = () => getSelection().selectAllChildren(document.getElementById("picked"));
  select();
  document.getElementById("picked").addEventListener("mousedown", () => setTimeout(select));
</script></body></html>)";

// Runs the main loop until `done` or the limit.
template <typename F>
bool spin_until(F done, int limit_ms) {
  // The monotonic clock counts microseconds, so limit_ms is multiplied by 1000. For example, 1500
  // ms sets the end 1,500,000 µs ahead.
  const gint64 end = g_get_monotonic_time() + gint64{limit_ms} * 1000;
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
  // done() is checked again after the loop, so a condition met in the last iteration still counts
  // as success.
  return done();
}

class ContextMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The shell's trimming is connected first, so the after-handler below sees the menu the shell
    // left.
    limit_context_menu(view_);
    // After the shell's handler: records what it left and keeps the menu from opening.
    g_signal_connect_after(
        view_, "context-menu",
        G_CALLBACK(
            +[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer self) -> gboolean {
              auto& seen = static_cast<ContextMenu*>(self)->shown_;
              seen.emplace();
              for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
                seen->push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
              // Returning TRUE keeps the menu from popping up, so the tests never have a menu to
              // close.
              return TRUE;
            }),
        this);
    gtk_widget_show_all(window_);
    webkit_web_view_load_html(view_, kPage, "nembrook://localhost/");
    // Loading ends with an empty title, since no right click has set one yet. The view must also
    // be mapped so it has a window to receive the synthetic events.
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view_) && title() == ""; }, 20000) &&
                spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view_)); }, 5000));
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
  }

  std::string title() {
    const char* t = webkit_web_view_get_title(view_);
    return t ? t : "";
  }

  // A right click at (x, y); returns what the page saw and the menu left, nullopt when none opened.
  std::optional<std::vector<WebKitContextMenuAction>> right_click(int x, int y, const std::string& target) {
    // Cleared first, so a menu recorded by an earlier click can't pass for this one.
    shown_.reset();
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* ev = gdk_event_new(type);
      // The event keeps a reference on the window, and gdk_event_free releases it, hence the
      // g_object_ref.
      ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view_))));
      // Button 3 is the right button. A press and then a release are delivered straight to the
      // view.
      ev->button.button = 3;
      ev->button.x = x;
      ev->button.y = y;
      ev->button.time = GDK_CURRENT_TIME;
      gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
      gtk_widget_event(GTK_WIDGET(view_), ev);
      gdk_event_free(ev);
    }
    const std::string want = "menu@" + target;
    // The title change proves the page got the contextmenu event on the expected element. Without
    // this check, a nullopt could just mean the click missed.
    EXPECT_TRUE(spin_until([&] { return title() == want; }, 10000)) << "no right click reached " << target;
    // The engine answers the page's event with the menu: give that answer its time.
    spin_until([&] { return shown_.has_value(); }, 1500);
    // nullopt means the recording handler did not run within the wait, which these tests read as
    // no menu having opened.
    return shown_;
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<std::vector<WebKitContextMenuAction>> shown_;
};

using Actions = std::vector<WebKitContextMenuAction>;

TEST_F(ContextMenu, OffersOnlyEditingWhereItApplies) {
  const auto field = right_click(50, 25, "field");
  ASSERT_TRUE(field.has_value()) << "a text field has its editing menu";
  std::vector<WebKitContextMenuAction> actions;
  // Entries with no stock action are filtered out so the editing actions can be compared alone.
  // The checks that follow require that such an entry sits at neither end.
  for (auto a : *field)
    if (a != WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) actions.push_back(a);
  EXPECT_EQ(actions, (Actions{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                              WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}));
  ASSERT_FALSE(field->empty());
  EXPECT_NE(field->front(), WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION);
  EXPECT_NE(field->back(), WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION);

  // Navigation and link actions are all trimmed, so a row or a link leaves nothing and no menu is
  // recorded.
  EXPECT_EQ(right_click(50, 95, "row"), std::nullopt) << "a row offers no Back, Forward, Stop or Reload";
  EXPECT_EQ(right_click(20, 228, "link"), std::nullopt) << "nor does a link offer to open it";
}

TEST_F(ContextMenu, CopiesASelection) {
  // The page's selection survives the click, so Copy is the only action kept.
  EXPECT_EQ(right_click(40, 165, "picked"), (Actions{WEBKIT_CONTEXT_MENU_ACTION_COPY}));
}

// Checks the filter directly, with no view: the four editing actions are kept, and navigation,
// link, download, image and custom actions are dropped.
TEST(ContextMenuActions, KeepsEditingOnly) {
  for (auto a : {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                 WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL})
    EXPECT_TRUE(keeps_context_action(a)) << a;
  for (auto a :
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_CUSTOM})
    EXPECT_FALSE(keeps_context_action(a)) << a;
}

}  // namespace
}  // namespace nb::shell
