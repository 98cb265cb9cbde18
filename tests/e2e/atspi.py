#!/usr/bin/python3
"""Reads and drives a running program through the accessibility bus, as a screen reader would.

Runs with the system's Python, where the AT-SPI bindings are installed; the session bus is the one
in DBUS_SESSION_BUS_ADDRESS. Every command looks for the application whose process id is --pid and
prints one JSON document on stdout; a missing application or control is exit code 3.

  atspi.py --pid P tree                     every accessible object of the application: role,
                                            name, description, text, actions, states, extents
  atspi.py --pid P set-text NAME TEXT       replaces the text of the editable object named NAME
  atspi.py --pid P action NAME ACTION       performs the action ACTION of the object named NAME
"""

import argparse
import json
import sys

import pyatspi

NOT_FOUND = 3


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def describe(node, path):
    entry = {
        "path": path,
        "role": node.getRoleName(),
        "name": node.name,
        "description": node.description,
        "states": sorted(pyatspi.stateToString(s) for s in node.getState().getStates()),
    }
    try:
        text = node.queryText()
        entry["text"] = text.getText(0, -1)
    except NotImplementedError:
        pass
    try:
        action = node.queryAction()
        entry["actions"] = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        pass
    try:
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        entry["extents"] = [extents.x, extents.y, extents.width, extents.height]
    except NotImplementedError:
        pass
    return entry


def walk(node, path="", depth=0):
    yield node, describe(node, path)
    if depth > 12:
        return
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child, f"{path}/{index}", depth + 1)


def find(app, name):
    for node, entry in walk(app):
        if entry["name"] == name:
            return node
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("tree")
    set_text = sub.add_parser("set-text")
    set_text.add_argument("name")
    set_text.add_argument("text")
    action = sub.add_parser("action")
    action.add_argument("name")
    action.add_argument("action")
    args = parser.parse_args()

    app = application(args.pid)
    if app is None:
        print(json.dumps({"error": f"no application with pid {args.pid}"}))
        return NOT_FOUND
    if args.command == "tree":
        print(json.dumps([entry for _, entry in walk(app)]))
        return 0

    node = find(app, args.name)
    if node is None:
        print(json.dumps({"error": f"no object named {args.name!r}"}))
        return NOT_FOUND
    if args.command == "set-text":
        done = node.queryEditableText().setTextContents(args.text)
    else:
        actions = node.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        if args.action not in names:
            print(json.dumps({"error": f"{args.name!r} has no action {args.action!r}: {names}"}))
            return NOT_FOUND
        done = actions.doAction(names.index(args.action))
    print(json.dumps({"done": bool(done)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
