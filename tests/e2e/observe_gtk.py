#!/usr/bin/python3
"""Looks at a running GTK program the way a screen reader does, through AT-SPI.

  observe_gtk.py tree PID        every object: role | name [| text=...] [| labelled-by=...]
  observe_gtk.py state PID       what the operator sees, one line each:
                                   box NAME 0|1, toggle CAPTION 0|1, entry CHARACTERS,
                                   message TITLE | FIRST SENTENCE | DETAIL | X Y W H | OK X Y W H
                                   (screen pixels of the message window and of its OK button)
  observe_gtk.py settext PID FILE   replace the text entry's text with the file's (UTF-8)

Exits 1 when no accessible program has that process.
"""
import sys

import pyatspi


def text_of(accessible):
    try:
        text = accessible.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return None


def walk(accessible, depth=0):
    yield accessible, depth
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def extents(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return "%d %d %d %d" % (box.x, box.y, box.width, box.height)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def tree(app):
    for accessible, depth in walk(app):
        line = "%s%s | %s" % ("  " * depth, accessible.getRoleName(), accessible.name or "")
        shown = text_of(accessible)
        if shown is not None:
            line += " | text=" + shown.replace("\n", "\\n")
        for relation in accessible.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                for i in range(relation.getNTargets()):
                    line += " | labelled-by=" + (relation.getTarget(i).name or "")
        print(line)


def state(app):
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is None or not window.getState().contains(pyatspi.STATE_SHOWING):
            continue
        labels = []
        ok = None
        for accessible, _ in walk(window):
            role = accessible.getRole()
            states = accessible.getState()
            if role == pyatspi.ROLE_CHECK_BOX:
                print("box %s %d" % (accessible.name, states.contains(pyatspi.STATE_CHECKED)))
            elif role == pyatspi.ROLE_TOGGLE_BUTTON:
                print("toggle %s %d" % (accessible.name, states.contains(pyatspi.STATE_PRESSED) or
                                        states.contains(pyatspi.STATE_CHECKED)))
            elif role == pyatspi.ROLE_TEXT:
                print("entry %d" % accessible.queryText().characterCount)
            elif role == pyatspi.ROLE_LABEL and states.contains(pyatspi.STATE_SHOWING):
                labels.append((text_of(accessible) or "").replace("\n", " "))
            elif role == pyatspi.ROLE_PUSH_BUTTON and accessible.name == "OK":
                ok = accessible
        if window.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG):
            first = labels[0] if labels else ""
            detail = labels[1] if len(labels) > 1 else ""
            print("message %s | %s | %s | %s | OK %s" % (window.name, first, detail, extents(window),
                                                         extents(ok) if ok is not None else "-"))


def settext(app, path):
    with open(path, encoding="utf-8") as source:
        wanted = source.read()
    for accessible, _ in walk(app):
        if accessible.getRole() == pyatspi.ROLE_TEXT:
            accessible.queryEditableText().setTextContents(wanted)
            return 0
    print("no text entry", file=sys.stderr)
    return 1


def main():
    command, pid = sys.argv[1], int(sys.argv[2])
    app = application(pid)
    if app is None:
        print("no accessible application with process %d" % pid, file=sys.stderr)
        return 1
    if command == "tree":
        tree(app)
    elif command == "state":
        state(app)
    elif command == "settext":
        return settext(app, sys.argv[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
