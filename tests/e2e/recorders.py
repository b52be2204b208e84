#!/usr/bin/python3
"""Test doubles that own D-Bus names in the private session and write down what they are asked.

    recorders.py file-manager LOG     owns org.freedesktop.FileManager1; logs ShowItems URIs
    recorders.py launcher-entry LOG   logs every com.canonical.Unity.LauncherEntry Update signal

Each line of LOG is one JSON array. The recorder prints "ready" once it listens.
"""

import json
import sys

from gi.repository import Gio, GLib

FILE_MANAGER_XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>"""


def write(log, entry):
    with open(log, "a") as out:
        out.write(json.dumps(entry) + "\n")


def file_manager(log):
    node = Gio.DBusNodeInfo.new_for_xml(FILE_MANAGER_XML)

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        write(log, [method, *parameters.unpack()])
        invocation.return_value(None)

    def on_bus(connection, name):
        connection.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call)

    def on_name(connection, name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1",
                     Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)


def launcher_entry(log):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def on_signal(connection, sender, path, interface, member, parameters):
        write(log, list(parameters.unpack()))

    bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                         Gio.DBusSignalFlags.NONE, on_signal)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetId", None, None, Gio.DBusCallFlags.NONE, -1, None)
    print("ready", flush=True)
    return bus  # the subscription lives as long as this connection object


if __name__ == "__main__":
    kind, log = sys.argv[1], sys.argv[2]
    kept = {"file-manager": file_manager, "launcher-entry": launcher_entry}[kind](log)
    GLib.MainLoop().run()
