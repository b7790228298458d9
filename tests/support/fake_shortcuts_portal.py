#!/usr/bin/python3
"""A desktop portal with only org.freedesktop.portal.GlobalShortcuts, on the session bus that
DBUS_SESSION_BUS_ADDRESS names, for tests of a program's global hot key on Wayland.

Prints "ready" once it owns its name, and "bound ID TRIGGER" for each shortcut bound. Each line
"press ID" on standard input sends Activated for that shortcut, in the session that bound it.
"""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.GlobalShortcuts"
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
sessions = {}  # shortcut id -> the session that bound it


def request_path(sender, options):
    token = options.get("handle_token", "t")
    return "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)


def respond(path, results):
    def send():
        bus.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (0, results)))
        return False
    GLib.idle_add(send)


def on_call(_conn, sender, _path, _iface, method, params, invocation):
    if method == "CreateSession":
        (options,) = params.unpack()
        path = request_path(sender, options)
        session = "/org/freedesktop/portal/desktop/session/%s/%s" % (
            sender[1:].replace(".", "_"), options.get("session_handle_token", "s"))
        invocation.return_value(GLib.Variant("(o)", (path,)))
        respond(path, {"session_handle": GLib.Variant("s", session)})
    elif method == "BindShortcuts":
        session, shortcuts, _parent, options = params.unpack()
        path = request_path(sender, options)
        invocation.return_value(GLib.Variant("(o)", (path,)))
        for shortcut_id, properties in shortcuts:
            sessions[shortcut_id] = session
            print("bound %s %s" % (shortcut_id, properties.get("preferred_trigger", "")), flush=True)
        respond(path, {"shortcuts": GLib.Variant("a(sa{sv})", [])})


def on_get(_conn, _sender, _path, _iface, name):
    return GLib.Variant("u", 1) if name == "version" else None


def on_stdin(channel, _condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if len(words) == 2 and words[0] == "press" and words[1] in sessions:
        bus.emit_signal(None, PATH, IFACE, "Activated",
                        GLib.Variant("(osta{sv})", (sessions[words[1]], words[1], 0, {})))
    return True


node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object(PATH, node.interfaces[0], on_call, on_get, None)
loop = GLib.MainLoop()


def on_name(*_args):
    print("ready", flush=True)


Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, on_name, None)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_stdin)
loop.run()
