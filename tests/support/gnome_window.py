#!/usr/bin/python3
# A GTK 3 window on the test compositor's Wayland display: its left half red,
# its right half blue, so a decoded picture shows where it is. Every click and
# key it gets is written to standard output (and to the file named by the first
# argument) as one line:
#   READY                 once it is shown
#   MONITORS n            the number of monitors, whenever that changes
#   FULLSCREEN            once it went full screen
#   FOCUSED               when it gets the keyboard
#   CLICK button x y      a press, in the window's pixels
#   KEY name              a key press, by its keysym name
#   TEXT s                what the typed characters added up to so far
# Commands on standard input, one a line:
#   fullscreen i          full screen on monitor i (-1: the last one), or on
#                         the monitor of that size when given as WxH
#   animate               stripes scroll down 360 px a second (6 px a frame at
#                         60 Hz) over both halves: moving content for the
#                         pipeline benchmark
#   redraw                draws itself again as it is
#   cursor W H X Y        a pointer of its own over the window: W x H pixels
#                         of pure green, hot spot at (X, Y); says CURSOR
#   quit

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

record = open(sys.argv[1], "a", buffering=1) if len(sys.argv) > 1 else None
typed = []


def say(line):
    print(line, flush=True)
    if record:
        record.write(line + "\n")


def pressed(widget, event):
    # In the window's own pixels, wherever in it the press landed.
    place = Gtk.get_event_widget(event).get_allocation()
    x, y = place.x + event.x, place.y + event.y
    say("CLICK %d %d %d" % (event.button, int(x), int(y)))
    return True


def key(widget, event):
    say("KEY " + (Gdk.keyval_name(event.keyval) or "?"))
    character = Gdk.keyval_to_unicode(event.keyval)
    if character >= 32:
        typed.append(chr(character))
        say("TEXT " + "".join(typed))
    return True


display = Gdk.Display.get_default()


def monitors_changed(*_):
    say("MONITORS %d" % display.get_n_monitors())


def fullscreen(wanted, tries):
    count = display.get_n_monitors()
    if "x" in wanted:
        width, height = (int(v) for v in wanted.split("x"))
        index = -1
        for i in range(count):
            area = display.get_monitor(i).get_geometry()
            if area.width == width and area.height == height:
                index = i
        if index < 0:
            # A monitor just added may not have its size yet.
            if tries > 0:
                GLib.timeout_add(100, lambda: fullscreen(wanted, tries - 1) and False)
            else:
                say("NO MONITOR " + wanted)
            return False
    else:
        index = int(wanted)
        if index < 0:
            index = count - 1
    window.fullscreen_on_monitor(window.get_screen(), index)
    return False


def state_changed(widget, event):
    if event.changed_mask & event.new_window_state & Gdk.WindowState.FULLSCREEN:
        say("FULLSCREEN")
    return False


def animate():
    # A CSS animation: GTK moves the stripes at each frame of the monitor's
    # clock without parsing any style again, so the drawing keeps up with the
    # monitor (80 px in 13.33 frames of 60 Hz: 6 px a frame).
    style.load_from_data(
        b"@keyframes scroll { from { background-position: 0px 0px; } to { background-position: 0px 80px; } }"
        b"#left, #right { background-image: repeating-linear-gradient(180deg, #ff0000 0px, #ff0000 40px, "
        b"#0000ff 40px, #0000ff 80px); animation: scroll 222ms linear infinite; }")


def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    words = line.split()
    if words and words[0] == "fullscreen":
        fullscreen(words[1] if len(words) > 1 else "-1", 50)
    elif words and words[0] == "animate":
        animate()
    elif words and words[0] == "redraw":
        window.queue_draw()
    elif words and words[0] == "cursor" and len(words) == 5:
        width, height, x, y = (int(v) for v in words[1:])
        picture = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, True, 8, width, height)
        picture.fill(0x00FF00FF)
        window.get_window().set_cursor(Gdk.Cursor.new_from_pixbuf(display, picture, x, y))
        say("CURSOR")
    elif words and words[0] == "quit":
        Gtk.main_quit()
        return False
    return True


window = Gtk.Window(title="Tessary GNOME test window")
window.set_default_size(400, 300)
# Drawn by style alone (no cairo bindings needed): two halves side by side.
style = Gtk.CssProvider()
style.load_from_data(b"#left { background-color: #ff0000; } #right { background-color: #0000ff; }")
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), style, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
halves = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, homogeneous=True)
for name in ("left", "right"):
    half = Gtk.EventBox()
    half.set_name(name)
    halves.pack_start(half, True, True, 0)
window.add(halves)
window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.KEY_PRESS_MASK)
window.connect("button-press-event", pressed)
window.connect("key-press-event", key)
window.connect("destroy", Gtk.main_quit)
window.connect("window-state-event", state_changed)
window.connect("focus-in-event", lambda *_: say("FOCUSED") and False)
display.connect("monitor-added", monitors_changed)
display.connect("monitor-removed", monitors_changed)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
window.show_all()
GLib.timeout_add(300, lambda: (say("READY"), monitors_changed()) and False)
Gtk.main()
