#!/usr/bin/python3
# A GTK 3 app on the test compositor's Wayland display that copies one item of
# several types at once, as desktop apps do (wl-copy offers one type a run).
# It says on standard output, one line each:
#   READY                 once its window is shown
#   FOCUSED               when it gets the keyboard (a copy needs it)
#   OFFERED               the copy is on the clipboard
#   SERVED type           another app took the copy's `type`
#   LOST                  another app copied since
# Commands on standard input, one a line:
#   offer type file [type file ...]   copies the files' bytes under the types
#   stall seconds                     answers every later request that late
#   quit
#
# PyGObject leaves out gtk_clipboard_set_with_data (it takes callbacks and an
# array of target entries), so it is called through ctypes on the same GTK.

import ctypes
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

gtk = ctypes.CDLL("libgtk-3.so.0")
gdk = ctypes.CDLL("libgdk-3.so.0")


class TargetEntry(ctypes.Structure):
    _fields_ = [("target", ctypes.c_char_p), ("flags", ctypes.c_uint), ("info", ctypes.c_uint)]


GetFunc = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p)
ClearFunc = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
gdk.gdk_atom_intern.restype = ctypes.c_void_p
gdk.gdk_atom_intern.argtypes = [ctypes.c_char_p, ctypes.c_int]
gtk.gtk_clipboard_get.restype = ctypes.c_void_p
gtk.gtk_clipboard_get.argtypes = [ctypes.c_void_p]
gtk.gtk_clipboard_set_with_data.restype = ctypes.c_int
gtk.gtk_clipboard_set_with_data.argtypes = [ctypes.c_void_p, ctypes.POINTER(TargetEntry), ctypes.c_uint, GetFunc,
                                            ClearFunc, ctypes.c_void_p]
gtk.gtk_selection_data_set.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]

offered = []  # (type, bytes), by the entries' info numbers
stall = [0.0]
keep = []  # what ctypes must keep alive while the copy stands


def say(line):
    print(line, flush=True)


@GetFunc
def serve(clipboard, selection, info, data):
    if stall[0] > 0:
        time.sleep(stall[0])
    kind, payload = offered[info]
    gtk.gtk_selection_data_set(selection, gdk.gdk_atom_intern(kind.encode(), 0), 8, payload, len(payload))
    say("SERVED " + kind)


@ClearFunc
def cleared(clipboard, data):
    say("LOST")


def offer(words):
    offered.clear()
    for kind, path in zip(words[0::2], words[1::2]):
        with open(path, "rb") as f:
            offered.append((kind, f.read()))
    entries = (TargetEntry * len(offered))()
    names = [kind.encode() for kind, _ in offered]
    for i, name in enumerate(names):
        entries[i] = TargetEntry(name, 0, i)
    keep[:] = [entries, names]
    clipboard = gtk.gtk_clipboard_get(gdk.gdk_atom_intern(b"CLIPBOARD", 0))
    if gtk.gtk_clipboard_set_with_data(clipboard, entries, len(offered), serve, cleared, None):
        say("OFFERED")
    else:
        say("REFUSED")


pending = [b""]


def command(source, condition):
    # Every line that came: commands sent together come in one read.
    data = os.read(sys.stdin.fileno(), 65536)
    if not data:
        Gtk.main_quit()
        return False
    pending[0] += data
    *lines, pending[0] = pending[0].split(b"\n")
    for line in lines:
        words = line.decode().split()
        if words and words[0] == "offer":
            offer(words[1:])
        elif words and words[0] == "stall":
            stall[0] = float(words[1])
        elif words and words[0] == "quit":
            Gtk.main_quit()
            return False
    return True


window = Gtk.Window(title="Tessary GNOME clipboard app")
window.set_default_size(200, 100)
window.connect("destroy", Gtk.main_quit)
window.connect("focus-in-event", lambda *_: say("FOCUSED") and False)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
window.show_all()
GLib.timeout_add(300, lambda: say("READY") and False)
Gtk.main()
