# A stand-in GNOME session manager for tests: owns org.gnome.SessionManager
# on the bus at the address given as the first argument and answers Inhibit
# with a cookie. Prints "ready", then "inhibit|app|xid|why|flags|cookie" for
# each inhibitor, "uninhibit|cookie" when one is let go, and
# "dropped|cookie" when its holder left the bus still holding it.
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.gnome.SessionManager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="Uninhibit">
      <arg type="u" direction="in"/>
    </method>
  </interface>
</node>
"""

held = {}  # cookie to the holder's unique name
next_cookie = [1]


def say(*words):
    print("|".join(str(w) for w in words), flush=True)


def call(connection, sender, path, interface, method, parameters, invocation):
    if method == "Inhibit":
        app, xid, why, flags = parameters.unpack()
        cookie = next_cookie[0]
        next_cookie[0] += 1
        held[cookie] = sender
        say("inhibit", app, xid, why, flags, cookie)
        invocation.return_value(GLib.Variant("(u)", (cookie,)))
    elif method == "Uninhibit":
        (cookie,) = parameters.unpack()
        if held.pop(cookie, None) is None:
            invocation.return_dbus_error("org.gnome.SessionManager.NotInhibited", "no such cookie")
            return
        say("uninhibit", cookie)
        invocation.return_value(None)


def owner_changed(connection, sender, path, interface, signal, parameters):
    name, old, new = parameters.unpack()
    if new:
        return
    for cookie in [c for c, holder in held.items() if holder == name]:
        del held[cookie]
        say("dropped", cookie)


def main():
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    connection = Gio.DBusConnection.new_for_address_sync(sys.argv[1], flags, None, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object("/org/gnome/SessionManager", node.interfaces[0], call, None, None)
    connection.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, owner_changed)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(connection, "org.gnome.SessionManager", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: say("ready"), lambda *_: loop.quit())
    loop.run()


main()
