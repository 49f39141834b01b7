#!/usr/bin/python3
# A small GTK 3 window for the accessibility tests: a menu bar with a checked
# item, a disabled item, shortcuts and a sub-menu, a text entry and a
# password entry. It writes "READY", where its entries and its label are
# ("ENTRY x y w h", "PASSWORD x y w h", "LABEL x y w h", root coordinates in
# the toolkit's units), the height of the label's letters ("INK h") and each
# chosen item
# ("CHOSEN <title>") on its standard output.

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

GLib.set_prgname("Menu Test")
GLib.set_application_name("Menu Test")


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


window = Gtk.Window(title="Menu Test")
window.set_default_size(480, 240)
window.connect("destroy", Gtk.main_quit)
accelerators = Gtk.AccelGroup()
window.add_accel_group(accelerators)


def item(menu, title, key=None, mods=0, sensitive=True, checked=None):
    made = Gtk.CheckMenuItem.new_with_label(title) if checked is not None else Gtk.MenuItem.new_with_label(title)
    if checked is not None:
        made.set_active(checked)
    made.set_sensitive(sensitive)
    if key is not None:
        made.add_accelerator("activate", accelerators, key, mods, Gtk.AccelFlags.VISIBLE)
        made.get_child().set_accel(key, mods)
    made.connect("activate", lambda *_: say("CHOSEN " + title))
    menu.append(made)
    return made


def submenu(shell, title):
    top = Gtk.MenuItem.new_with_label(title)
    menu = Gtk.Menu()
    menu.set_accel_group(accelerators)
    top.set_submenu(menu)
    shell.append(top)
    return menu


bar = Gtk.MenuBar()
file_menu = submenu(bar, "File")
item(file_menu, "New", Gdk.KEY_n, Gdk.ModifierType.CONTROL_MASK)
item(file_menu, "Save As\u2026", Gdk.KEY_s, Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK)
file_menu.append(Gtk.SeparatorMenuItem())
export_menu = submenu(file_menu, "Export")
item(export_menu, "Caf\u00e9 Export")
item(export_menu, "PDF")
item(file_menu, "Quit", Gdk.KEY_q, Gdk.ModifierType.CONTROL_MASK)
view_menu = submenu(bar, "View")
item(view_menu, "Word Wrap", checked=True)
item(view_menu, "Zoom In", sensitive=False)
# Padded the way some toolkits line up their columns.
item(view_menu, "About      ")

entry = Gtk.Entry()
password = Gtk.Entry()
password.set_visibility(False)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=12)
box.pack_start(bar, False, False, 0)
box.pack_start(entry, False, False, 0)
box.pack_start(password, False, False, 0)
label = Gtk.Label(label="Tessary accessibility test")
box.pack_start(label, True, True, 0)
window.add(box)


def where(name, widget):
    allocation = widget.get_allocation()
    _, x, y = widget.get_window().get_origin()
    say("%s %d %d %d %d" % (name, x + allocation.x, y + allocation.y, allocation.width, allocation.height))


def ready(*_):
    where("ENTRY", entry)
    where("PASSWORD", password)
    where("LABEL", label)
    # How high its letters are drawn, in the toolkit's units.
    ink, _ = label.get_layout().get_pixel_extents()
    say("INK %d" % ink.height)
    say("READY")
    return False


window.connect("map-event", lambda *_: GLib.timeout_add(200, ready))
window.show_all()
Gtk.main()
