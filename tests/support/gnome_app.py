#!/usr/bin/python3
# A single-instance GTK 3 app on the test compositor's Wayland display, for
# the tests of apps, menus and focus: a menu bar (File: New, Save As…,
# Quit; View: Word Wrap checked, Zoom In disabled) and a text entry. Started
# again while it runs, it raises its window instead (the GTK rule), and its
# first instance says so. It writes to standard output:
#   READY                 once it is shown
#   ACTIVATED n           each time it is asked to come forward (1 at start)
#   FULLSCREEN            once it went full screen
#   FOCUSED / UNFOCUSED   when its window gets or loses the keyboard
#   ENTRY x y w h         the entry's place in the window, in its points
#   CHOSEN title          a menu item chosen
# Commands on standard input, one a line:
#   fullscreen WxH        full screen on the monitor of that size
#   quit

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

APP_ID = "org.tessary.GnomeAppTest"
# Its name on the accessibility bus and its Wayland app ID.
GLib.set_prgname(APP_ID)
GLib.set_application_name("Tessary Test App")

activations = [0]
window = [None]


def say(line):
    print(line, flush=True)


def item(menu, accelerators, title, key=None, sensitive=True, checked=None):
    made = Gtk.CheckMenuItem.new_with_label(title) if checked is not None else Gtk.MenuItem.new_with_label(title)
    if checked is not None:
        made.set_active(checked)
    made.set_sensitive(sensitive)
    if key is not None:
        made.add_accelerator("activate", accelerators, key, Gdk.ModifierType.CONTROL_MASK, Gtk.AccelFlags.VISIBLE)
    made.connect("activate", lambda *_: say("CHOSEN " + title))
    menu.append(made)


def submenu(bar, accelerators, title):
    top = Gtk.MenuItem.new_with_label(title)
    menu = Gtk.Menu()
    menu.set_accel_group(accelerators)
    top.set_submenu(menu)
    bar.append(top)
    return menu


def fullscreen(wanted, tries):
    display = Gdk.Display.get_default()
    width, height = (int(v) for v in wanted.split("x"))
    for i in range(display.get_n_monitors()):
        area = display.get_monitor(i).get_geometry()
        if area.width == width and area.height == height:
            window[0].fullscreen_on_monitor(window[0].get_screen(), i)
            return False
    # A monitor just added may not have its size yet.
    if tries > 0:
        GLib.timeout_add(100, lambda: fullscreen(wanted, tries - 1) and False)
    else:
        say("NO MONITOR " + wanted)
    return False


def command(source, condition):
    line = sys.stdin.readline()
    words = line.split()
    if not line or (words and words[0] == "quit"):
        app.quit()
        return False
    if words and words[0] == "fullscreen":
        fullscreen(words[1], 50)
    return True


def state_changed(widget, event):
    if event.changed_mask & event.new_window_state & Gdk.WindowState.FULLSCREEN:
        say("FULLSCREEN")
        GLib.timeout_add(300, lambda: where() and False)
    return False


def where():
    allocation = entry[0].get_allocation()
    say("ENTRY %d %d %d %d" % (allocation.x, allocation.y, allocation.width, allocation.height))


entry = [None]


def build(application):
    made = Gtk.ApplicationWindow(application=application, title="Tessary Test App")
    made.set_default_size(480, 240)
    accelerators = Gtk.AccelGroup()
    made.add_accel_group(accelerators)
    bar = Gtk.MenuBar()
    file_menu = submenu(bar, accelerators, "File")
    item(file_menu, accelerators, "New", Gdk.KEY_n)
    item(file_menu, accelerators, "Save As\u2026")
    file_menu.append(Gtk.SeparatorMenuItem())
    item(file_menu, accelerators, "Quit", Gdk.KEY_q)
    view_menu = submenu(bar, accelerators, "View")
    item(view_menu, accelerators, "Word Wrap", checked=True)
    item(view_menu, accelerators, "Zoom In", sensitive=False)
    entry[0] = Gtk.Entry()
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=12)
    box.pack_start(bar, False, False, 0)
    box.pack_start(entry[0], False, False, 0)
    box.pack_start(Gtk.Label(label="Tessary app test"), True, True, 0)
    made.add(box)
    made.connect("window-state-event", state_changed)
    made.connect("focus-in-event", lambda *_: say("FOCUSED") and False)
    made.connect("focus-out-event", lambda *_: say("UNFOCUSED") and False)
    made.show_all()
    GLib.timeout_add(300, lambda: (where(), say("READY")) and False)
    return made


def activated(application):
    activations[0] += 1
    if window[0] is None:
        window[0] = build(application)
        GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    else:
        window[0].present()
    say("ACTIVATED %d" % activations[0])


app = Gtk.Application(application_id=APP_ID, flags=Gio.ApplicationFlags.FLAGS_NONE)
app.connect("activate", activated)
app.run([sys.argv[0]])
