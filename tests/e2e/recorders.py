#!/usr/bin/python3
"""Test doubles that own D-Bus names in the private session and write down what they are asked.

    recorders.py file-manager LOG     owns org.freedesktop.FileManager1; logs ShowItems URIs
    recorders.py launcher-entry LOG   logs every com.canonical.Unity.LauncherEntry Update signal
    recorders.py notifications LOG    watches the bus and logs every Notify call to the desktop's
                                      notification server as [app, replaces, summary, body]
    recorders.py status-notifier-watcher LOG
                                      owns org.kde.StatusNotifierWatcher (a tray host is there);
                                      logs each item that registers as [sender, service]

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


def notifications(log):
    # A second connection that only watches: the bus hands it a copy of each matching message.
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    monitor = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def on_message(connection, message, incoming):
        if (message.get_message_type() == Gio.DBusMessageType.METHOD_CALL and
                message.get_interface() == "org.freedesktop.Notifications" and
                message.get_member() == "Notify"):
            app, replaces, _icon, summary, body = message.get_body().unpack()[:5]
            write(log, [app, replaces, summary, body])
            return None
        return message  # replies to this connection's own calls

    monitor.add_filter(on_message)
    rule = "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"
    monitor.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                      GLib.Variant("(asu)", ([rule], 0)), None, Gio.DBusCallFlags.NONE, -1, None)
    print("ready", flush=True)
    return monitor


WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""


def status_notifier_watcher(log):
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    items = []

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            items.append(service)
            write(log, [sender, service])
            connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (sender + service,)))
        invocation.return_value(None)

    def on_property(connection, sender, path, interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    def on_bus(connection, name):
        connection.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call,
                                   on_property, None)

    def on_name(connection, name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher",
                     Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)


if __name__ == "__main__":
    kind, log = sys.argv[1], sys.argv[2]
    kept = {"file-manager": file_manager, "launcher-entry": launcher_entry,
            "notifications": notifications,
            "status-notifier-watcher": status_notifier_watcher}[kind](log)
    GLib.MainLoop().run()
