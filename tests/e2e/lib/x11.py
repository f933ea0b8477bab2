#!/usr/bin/env python3
"""Top-level windows of the X display: `list` prints them as JSON, `close <id>` sends
WM_DELETE_WINDOW to one (what a window manager does for a close button; Xvfb has none),
`press <keysym>...` presses keys together through XTEST (Super_L v)."""
import ctypes
import ctypes.util
import json
import sys

x = ctypes.CDLL(ctypes.util.find_library("X11"))
Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = Window
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = Atom
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                         ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
                                 ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
x.XFree.argtypes = [ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]


def prop(dpy, win, name, kind):
    actual, fmt, n, after, data = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    atom = x.XInternAtom(dpy, name.encode(), 0)
    if x.XGetWindowProperty(dpy, win, atom, 0, 1 << 16, 0, 0, ctypes.byref(actual), ctypes.byref(fmt),
                            ctypes.byref(n), ctypes.byref(after), ctypes.byref(data)) != 0 or not data.value:
        return None
    try:
        if kind == "str":
            return ctypes.string_at(data.value, n.value).decode("utf-8", "replace")
        if kind == "card32" and fmt.value == 32:
            return [ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[i] for i in range(n.value)]
        return None
    finally:
        x.XFree(data)


def windows(dpy):
    root = x.XDefaultRootWindow(dpy)
    r, p, children, count = Window(), Window(), ctypes.POINTER(Window)(), ctypes.c_uint()
    x.XQueryTree(dpy, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children), ctypes.byref(count))
    out = []
    for i in range(count.value):
        w = children[i]
        attrs = XWindowAttributes()
        x.XGetWindowAttributes(dpy, w, ctypes.byref(attrs))
        title = prop(dpy, w, "_NET_WM_NAME", "str") or prop(dpy, w, "WM_NAME", "str")
        icon = prop(dpy, w, "_NET_WM_ICON", "card32")
        out.append({"id": w, "title": title, "mapped": attrs.map_state == 2, "x": attrs.x, "y": attrs.y,
                    "width": attrs.width, "height": attrs.height, "override_redirect": bool(attrs.override_redirect),
                    "icon_sizes": icon_sizes(icon)})
    if children:
        x.XFree(children)
    return out


def icon_sizes(data):
    sizes, i = [], 0
    while data and i + 1 < len(data):
        w, h = data[i], data[i + 1]
        sizes.append([w, h])
        i += 2 + w * h
    return sizes


def close(dpy, win):
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = win
    ev.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.l[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.xclient.l[1] = 0  # CurrentTime
    x.XSendEvent(dpy, win, 0, 0, ctypes.byref(ev))
    x.XSync(dpy, 0)


def press(dpy, names):
    """Presses the keys in order and releases them in reverse, through XTEST."""
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    codes = [x.XKeysymToKeycode(dpy, x.XStringToKeysym(n.encode())) for n in names]
    for c in codes:
        xtst.XTestFakeKeyEvent(dpy, c, 1, 0)
    for c in reversed(codes):
        xtst.XTestFakeKeyEvent(dpy, c, 0, 0)
    x.XSync(dpy, 0)


def main():
    dpy = x.XOpenDisplay(None)
    if not dpy:
        sys.exit("cannot open display")
    if sys.argv[1] == "list":
        print(json.dumps(windows(dpy)))
    elif sys.argv[1] == "press":
        press(dpy, sys.argv[2:])
    elif sys.argv[1] == "close":
        close(dpy, int(sys.argv[2]))
    x.XCloseDisplay(dpy)


if __name__ == "__main__":
    main()
