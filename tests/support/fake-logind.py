# A stand-in login manager for tests: owns org.freedesktop.login1 on the bus
# at the address given as the first argument and answers Inhibit with the
# write end of a pipe. Prints "ready", then "taken|what|who|why|mode" for each
# inhibitor and "released|why" once its holder has closed it.
import os
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
  </interface>
</node>
"""


def say(*words):
    print("|".join(words), flush=True)


def watch(read_end, why):
    def hung_up(fd, condition):
        if os.read(fd, 1):
            return True
        say("released", why)
        os.close(fd)
        return False

    GLib.io_add_watch(read_end, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, hung_up)


def call(connection, sender, path, interface, method, parameters, invocation):
    what, who, why, mode = parameters.unpack()
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList.new()
    fds.append(write_end)  # the list holds a copy of its own
    os.close(write_end)
    watch(read_end, why)
    say("taken", what, who, why, mode)
    invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)


def main():
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    connection = Gio.DBusConnection.new_for_address_sync(sys.argv[1], flags, None, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object("/org/freedesktop/login1", node.interfaces[0], call, None, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(connection, "org.freedesktop.login1", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: say("ready"), lambda *_: loop.quit())
    loop.run()


main()
