#!/usr/bin/python3
"""Copies TEXT to the clipboard from a real GTK 3 program, says "owned" on its standard output
once it holds the clipboard, and serves it until it is ended.

    gtk_copy.py TEXT             as a text editor sets it (gtk_clipboard_set_text)
    gtk_copy.py --secret TEXT    as a password manager does: the text, and the type
                                 x-kde-passwordManagerHint holding "secret"
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

HINT = "x-kde-passwordManagerHint"


def own_secret(text):
    # The widget selection API, since the clipboard's own with-data call is not introspectable.
    widget = Gtk.Window()
    widget.realize()
    for target in ("UTF8_STRING", "text/plain;charset=utf-8", "text/plain", HINT):
        Gtk.selection_add_target(widget, Gdk.SELECTION_CLIPBOARD, Gdk.Atom.intern(target, False), 0)

    def serve(_widget, data, _info, _time):
        if data.get_target().name() == HINT:
            data.set(data.get_target(), 8, b"secret")
        else:
            data.set_text(text, -1)

    widget.connect("selection-get", serve)
    if not Gtk.selection_owner_set(widget, Gdk.SELECTION_CLIPBOARD, Gdk.CURRENT_TIME):
        sys.exit("could not take the clipboard")
    return widget


def main():
    args = sys.argv[1:]
    secret = args[:1] == ["--secret"]
    if secret:
        args = args[1:]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    if secret:
        keep = own_secret(args[0])  # noqa: F841 (held while the program serves)
    else:
        Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(args[0], -1)
    Gdk.flush()

    def say_owned():
        print("owned", flush=True)
        return False

    GLib.idle_add(say_owned)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
