#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
"""The program as a screen reader hears it and a keyboard user drives it.

Run by screenreader.sh on its own X display, D-Bus session and AT-SPI bus:
every check reads the real accessibility tree (pyatspi) of the real program,
and every step is a key press (xdotool), never a click.

Usage: screenreader.py PROGRAM WORK CAPTION
"""

import os
import re
import shutil
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

program, work, caption = sys.argv[1:4]
started = []


def fail(why):
    print("FAIL: " + why, file=sys.stderr)
    for process in started:
        if process.poll() is None:
            process.kill()
    sys.exit(1)


def wait(what, predicate, seconds=20):
    """predicate()'s first true value within `seconds`, polled."""
    end = time.monotonic() + seconds
    while True:
        try:
            found = predicate()
        except Exception:  # an object that went away while it was read: ask again
            found = None
        if found:
            return found
        if time.monotonic() > end:
            fail(what + " within %d s" % seconds)
        time.sleep(0.1)


def keys(*names):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *names], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--clearmodifiers", text], check=True)


def start(folder, *arguments):
    log = open(os.path.join(work, "app-%d.log" % len(started)), "w")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    process = subprocess.Popen([os.path.join(folder, "quillmere"), *arguments], cwd=folder, env=env,
                               stdout=log, stderr=subprocess.STDOUT)
    started.append(process)
    return process


def application(process):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == process.pid:
            return app
    return None


def windows(process):
    app = application(process)
    return [app.getChildAtIndex(i) for i in range(app.childCount)] if app else []


def window(process, name):
    return next((w for w in windows(process) if w.name == name and showing(w)), None)


def showing(accessible):
    return accessible.getState().contains(pyatspi.STATE_SHOWING)


def states(accessible):
    return {pyatspi.stateToString(s) for s in accessible.getState().getStates()}


def focused(process):
    """The focused object of the program's active window, deepest first."""
    def search(accessible):
        for i in range(accessible.childCount):
            child = accessible.getChildAtIndex(i)
            if child is None:
                continue
            found = search(child)
            if found:
                return found
        return accessible if accessible.getState().contains(pyatspi.STATE_FOCUSED) else None
    for w in windows(process):
        if w.getState().contains(pyatspi.STATE_ACTIVE):
            return search(w)
    return None


def heard(accessible):
    return "%s «%s»" % (accessible.getRoleName(), accessible.name) if accessible else "nothing"


def focus_is(process, role, name):
    return lambda: (lambda f: f is not None and f.getRoleName() == role and f.name == name)(focused(process))


def focus_events(action, until, seconds=20):
    """(role, name) of each object that gains the focus after `action` (a key
    or a function), up to the first that `until` accepts; fails after
    `seconds` without one. The focus as a screen reader hears it: from the
    events, since an item view's current item keeps its focused state."""
    gained = []

    def heard_focus(event):
        if event.detail1:
            gained.append((event.source.getRoleName(), event.source.name))
            if until(*gained[-1]):
                pyatspi.Registry.stop()

    def act():
        if callable(action):
            action()
        else:
            keys(action)
        return False

    def give_up():
        gained.append(None)
        pyatspi.Registry.stop()
        return False
    pyatspi.Registry.registerEventListener(heard_focus, "object:state-changed:focused")
    GLib.timeout_add(100, act)
    timer = GLib.timeout_add(seconds * 1000, give_up)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(heard_focus, "object:state-changed:focused")
    if gained and gained[-1] is None:
        fail("after %s within %d s, the focus went only to %s" % (action if not callable(action) else "the start",
                                                                    seconds, gained[:-1]))
    GLib.source_remove(timer)
    return gained


def descendants(accessible, role):
    found = []
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is None:
            continue
        if child.getRoleName() == role:
            found.append(child)
        found.extend(descendants(child, role))
    return found


def text_of(accessible):
    text = accessible.queryText()
    return text.getText(0, text.characterCount)


def wait_end(process, what):
    try:
        code = process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        fail("the program did not end within 20 s of " + what)
    if code != 0:
        fail("exit code %d after %s" % (code, what))


def copy_program(name):
    folder = os.path.join(work, name)
    os.mkdir(folder)
    shutil.copy(program, os.path.join(folder, "quillmere"))
    return folder


# --- the main window, the task name window, the task list, the date picker ---

folder = copy_program("program")
first = start(folder)
main = wait("no window \"%s\" on the AT-SPI bus" % caption, lambda: window(first, caption))
if main.getRoleName() != "frame":
    fail("the main window is announced as a %s, not a frame" % main.getRoleName())
wait("the focus on 添加 at the start", focus_is(first, "push button", "添加"))

# Two tasks, named and confirmed from the keys.
for name in ("buy milk", "call home"):
    keys("space")
    dialog = wait("添加 opened no task name window", lambda: window(first, "新增任务"))
    if dialog.getRoleName() != "dialog":
        fail("the task name window is announced as a %s, not a dialog" % dialog.getRoleName())
    wait("the focus in the task name box", focus_is(first, "text", "任务名称"))
    type_text(name)
    keys("Tab")
    wait("Tab to 确定", focus_is(first, "push button", "确定"))
    keys("space")
    wait("the task name window did not close", lambda: window(first, "新增任务") is None)
    wait("the focus back on 添加", focus_is(first, "push button", "添加"))

# Tab, past the notes box, into the list: the item in the frame is the one
# selected, and it is heard as a check box not ticked.
keys("Tab", "Tab")
item = wait("Tab into the task list", lambda: (lambda f: f if f and f.getRoleName() == "check box" else None)(
    focused(first)))
if item.name != "buy milk":
    fail("Tab into the list reached %s, not the first task" % heard(item))
if "selected" not in states(item) or "checked" in states(item):
    fail("the task reached by Tab is %s, not selected and not checked" % sorted(states(item)))
tasks = descendants(main, "check box")
if [t.name for t in tasks] != ["buy milk", "call home"] or descendants(main, "list item"):
    fail("the tasks are heard as %s" % [(heard(t), sorted(states(t))) for t in tasks])
keys("space")
wait("Space did not tick the task, as heard", lambda: "checked" in states(focused(first)))

# 编辑 acts on the task the keys reached: its name is there to change.
keys("Tab", "Tab")
wait("Tab to 编辑", focus_is(first, "push button", "编辑"))
keys("space")
wait("编辑 opened no task name window (said: %s)" % [w.name for w in windows(first)],
     lambda: window(first, "新增任务"))
box = wait("the focus in the task name box", lambda: (lambda f: f if f and f.name == "任务名称" else None)(
    focused(first)))
if text_of(box) != "buy milk":
    fail("编辑 shows the name \"%s\", not the task's" % text_of(box))
keys("Escape")
wait("Esc did not close the task name window", lambda: window(first, "新增任务") is None)

# The date picker: Up steps the day, and the calendar drops down with
# Alt+Down and with F4.
focus = focused(first)
for _ in range(6):
    if focus is not None and focus.name == "日期":
        break
    keys("Tab")
    time.sleep(0.2)
    focus = focused(first)
picker = wait("Tab never reached the date picker", lambda: (lambda f: f if f and f.name == "日期" else None)(
    focused(first)))
day = re.compile(r"^(\d+)年(\d+)月(\d+)日$")
before = day.match(text_of(picker))
if not before:
    fail("the date picker says \"%s\"" % text_of(picker))
keys("Up")
after = wait("Up changed nothing", lambda: (lambda m: m if m and m.groups() != before.groups() else None)(
    day.match(text_of(picker))))
stepped = time.mktime((int(after[1]), int(after[2]), int(after[3]), 12, 0, 0, 0, 0, -1)) \
    - time.mktime((int(before[1]), int(before[2]), int(before[3]), 12, 0, 0, 0, 0, -1))
if round(stepped / 86400) != 1:
    fail("Up went from %s to %s, not to the next day" % (before[0], after[0]))
# A popup is no window of the application's on the bus: the calendar is
# heard as a screen reader hears it, by where the focus goes.
for drop in ("alt+Down", "F4"):
    focus_events(drop, lambda role, name: role in ("table", "table cell"))
    focus_events("Escape", lambda role, name: (role, name) == ("spin button", "日期"))
    if window(first, caption) is None:
        fail("Esc in the calendar closed the main window")

# The search window serves the main window: a dialog too.
keys("ctrl+f")
search = wait("Ctrl+F opened no other window", lambda: next(
    (w for w in windows(first) if w.name not in (caption, "") and showing(w)), None))
if search.getRoleName() not in ("dialog", "frame"):
    fail("the search window \"%s\" is announced as a %s" % (search.name, search.getRoleName()))
keys("Escape")
wait("Esc did not close the search window", lambda: not showing(search))

# --- a second copy on the same diary ---------------------------------------------

second = start(folder)
box = wait("the second copy said nothing", lambda: window(second, "Quillmere 已在运行"))
buttons = descendants(box, "push button")
if [b.name for b in buttons] != ["确定"]:
    fail("the second copy's message has the buttons %s, not 确定" % [b.name for b in buttons])
x, y = box.queryComponent().getPosition(pyatspi.DESKTOP_COORDS)
width, height = box.queryComponent().getSize()
screen = pyatspi.Registry.getDesktop(0).queryComponent().getSize()
middle = (x + width / 2, y + height / 2)
if abs(middle[0] - 1024 / 2) > 40 or abs(middle[1] - 768 / 2) > 40:
    fail("the second copy's message is at %d,%d (%dx%d), not in the middle of the screen" % (x, y, width, height))
wait("the focus on the message's 确定", focus_is(second, "push button", "确定"))
keys("Return")
wait_end(second, "确定 in the second copy's message")

wait("the main window active again", lambda: "active" in states(window(first, caption)))
keys("Escape")
wait_end(first, "Esc in the main window")

# --- the conflict window ---------------------------------------------------------

# The same day changed on two computers: a Syncthing conflict copy beside
# the diary, made with the program's own import.
other = copy_program("conflict")


def fold(note, *more):
    export = os.path.join(work, "fold.md")
    with open(export, "w", encoding="utf-8") as out:
        out.write("# Quillmere 日程（导出格式 2）\n\n## 2026-12-11\n\n%s\n\n## 任务\n\n" % note)
    subprocess.run([os.path.join(other, "quillmere"), "--import", export, *more], check=True,
                   stdout=subprocess.DEVNULL)


fold("上午开会")
shutil.copy(os.path.join(other, "shiwu.edb"),
            os.path.join(other, "shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"))
fold("下午去医院", "--prefer", "theirs")
processes = []
texts = ("这台电脑上的内容", "另一台电脑上的内容")
# The focus the window opens with: the first that goes into it.
opened = focus_events(lambda: processes.append(start(other)),
                      lambda role, name: bool(processes) and window(processes[0], "两台电脑上的改动不同") is not None, 30)[-1]
third = processes[0]
conflict = window(third, "两台电脑上的改动不同")
if conflict.getRoleName() != "dialog":
    fail("the conflict window is announced as a %s" % conflict.getRoleName())
if not opened[1]:
    fail("the conflict window opens with the focus on an unnamed %s" % opened[0])
reached = [opened]
for _ in range(8):
    reached.append(focus_events("Tab", lambda role, name: True)[-1])
for text in texts:
    if ("text", text) not in reached:
        fail("Tab never reaches «%s»: %s" % (text, reached))
if any(not name for _, name in reached):
    fail("Tab reaches an unnamed element: %s" % reached)
keys("Escape")
wait("Esc did not close the conflict window", lambda: window(third, "两台电脑上的改动不同") is None)
wait("the main window active after the conflict window",
     lambda: "active" in states(window(third, caption)))
keys("Escape")
wait_end(third, "Esc after the conflict window")
print("PASS: windows, tasks, date picker, second copy and conflict window heard and driven from the keys")
