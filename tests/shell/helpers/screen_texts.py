#!/usr/bin/python3
# Checks the texts a running program shows in its windows, as the
# accessibility bus reports them (the session bus of DBUS_SESSION_BUS_ADDRESS;
# the program runs with Qt's accessibility on):
#   screen_texts.py PID STRINGS_FILE [KEY...]
# Waits (at most two minutes, only to stop a hung run) until the texts of the
# given keys, as the strings file translates them, all show; then fails when
# any shown text is an untranslated key of the file. Prints what showed.
import re
import sys
import time

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
PROPERTIES = "org.freedesktop.DBus.Properties"
STATE_SHOWING = 25


def read_strings(path):
    """The key = text pairs of a text strings file."""
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    quoted = r'"((?:[^"\\]|\\.)*)"'
    table = {}
    for key, value in re.findall(quoted + r"\s*=\s*" + quoted + r"\s*;", text):
        unescape = lambda s: re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), s)
        table[unescape(key)] = unescape(value)
    return table


def shown_texts(bus, pid):
    owner = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    registry = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
    texts = []
    seen = set()

    def walk(name, path, depth):
        if (name, path) in seen or depth > 64:
            return
        seen.add((name, path))
        node = bus.get_object(name, path)
        try:
            showing = int(node.GetState(dbus_interface=ACCESSIBLE)[0]) >> STATE_SHOWING & 1
            if depth > 1 and not showing:
                return
            text = str(node.Get(ACCESSIBLE, "Name", dbus_interface=PROPERTIES)).strip()
            if text and depth > 1:
                texts.append(text)
            children = node.GetChildren(dbus_interface=ACCESSIBLE)
        except dbus.DBusException:
            return
        for child_name, child_path in children:
            walk(str(child_name), str(child_path), depth + 1)

    for app_name, app_path in registry.GetChildren(dbus_interface=ACCESSIBLE):
        try:
            if int(owner.GetConnectionUnixProcessID(app_name, dbus_interface="org.freedesktop.DBus")) != pid:
                continue
        except dbus.DBusException:
            continue
        walk(str(app_name), str(app_path), 1)
    return texts


def main():
    pid = int(sys.argv[1])
    table = read_strings(sys.argv[2])
    expected = [table.get(key, key) for key in sys.argv[3:]]
    session = dbus.SessionBus()
    address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
    bus = dbus.bus.BusConnection(str(address))
    until = time.monotonic() + 120
    while True:
        texts = shown_texts(bus, pid)
        missing = [t for t in expected if t not in texts]
        if not missing or time.monotonic() > until:
            break
        time.sleep(0.2)
    print("shown: " + " | ".join(texts))
    if not texts:
        print("FAIL: the windows show no text")
        return 1
    if missing:
        print("FAIL: never shown: " + " | ".join(missing))
        return 1
    # A key shown as it is, where the table has a text for it (a text that
    # is also another key's translation is not taken for a key).
    values = set(table.values())
    raw = sorted({t for t in texts if t in table and table[t] != t and t not in values})
    if raw:
        print("FAIL: untranslated keys shown: " + " | ".join(raw))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
