/*
 * Builds the fixed application description: one main window served from the embedded "index.html",
 * a tray entry, the default grant table, and a page policy whose script-src admits the shell's two
 * injected scripts by hash.
 */
#include "context.h"

#include "csp.h"
#include "grants.h"
#include "init_script.h"

namespace nb::shell {

AppContext generate_context() {
  AppContext c;
  c.product_name = "Nembrook";
  c.version = "1.0.1";
  c.identifier = kIdentifier;
  c.program_name = "nembrook-desktop-linux";
  c.description = "Nembrook Linux desktop app";
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Nembrook";
  w.width = 1100;
  w.height = 780;
  w.min_width = 700;
  w.min_height = 500;
  w.center = true;
  w.icon_resource = "32x32.png";
  c.windows.push_back(w);
  // The hashes are taken from the scripts' current text, so editing a script keeps the policy in
  // step. This must come before csp, which reads c.script_hashes.
  c.script_hashes = {script_hash(bridge_script()), script_hash(link_script())};
  c.csp = content_security_policy(c.script_hashes);
  c.tray = TrayConfig{"nembrook-tray", "icon.png", "Nembrook \u2014 Clipboard Sync", true};
  c.grants = default_grants();
  c.deep_link_schemes = {"nembrook"};
  return c;
}

}  // namespace nb::shell
