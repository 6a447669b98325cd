"""Vorpane's main window on a real display: its unit list read and worked with the keyboard,
its buttons clicked where the form puts them."""

import re
import subprocess

from xsession import MAIN_TITLE, ROOT, Failure, form_geometry, wait_until

MAIN_FORM = form_geometry(ROOT / "SampleProgram" / "vorpane_qt" / "vorpane_dlg.ui")

# What a line tells after the unit's state: where the unit is plugged in (a simulated unit here),
# its serial number and the duplicate-ID mark.
IDENTITY = re.compile(r"  sim:\S+.*$")


def state(line):
    """A line of the unit list without the unit's identity: "ID = 5  待機中  (閉じています)"."""
    return IDENTITY.sub("", line)


class MainWindow:
    def __init__(self, session, scale=1):
        self.s = session
        self.scale = scale

    def wid(self):
        return self.s.window(MAIN_TITLE)

    def focus(self):
        wid = self.wid()
        if self.s.active_window() != wid:
            self.s.click_title_bar(wid)
            wait_until(lambda: self.s.active_window() == wid, "the main window to be active", 10)
        return wid

    def click(self, name):
        x, y, w, h = MAIN_FORM[name]
        self.s.click(self.focus(), (x + w // 2) * self.scale, (y + h // 2) * self.scale)

    def click_list(self):
        """A click on the blank end of the list, below its lines: the list has the focus. (Two
        clicks on a line would be a double click, which brings that line's panel.)"""
        x, y, _, h = MAIN_FORM["unitList"]
        wid = self.focus()
        self.s.click(wid, (x + 20) * self.scale, (y + h - 10) * self.scale)
        wait_until(lambda: self.s.active_window() == wid, "the main window to be active", 10)

    def lines(self):
        """The unit list's lines, selected with Ctrl+A and copied with Ctrl+C."""
        def copied():
            self.click_list()
            self.s.key("ctrl+a")
            got = [line for line in self.copy().split("\n") if line]
            # The window manager may hand the focus to a panel at the moment of the click (a
            # panel just closed): then the copy came from there, and it is done again.
            return got if all(line.startswith("ID = ") for line in got) else None

        return wait_until(copied, "the unit list to be copied", 20)

    def copy(self):
        """Ctrl+C, and the clipboard once the program has put the copy there."""
        sentinel = "(nothing copied yet)"
        # xclip stays behind to serve the selection: its output is not waited for.
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], env=self.s.env,
                       input=sentinel.encode(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10, check=True)
        wait_until(lambda: self.s.clipboard() == sentinel, "the clipboard to be cleared", 10)
        self.s.key("ctrl+c")
        return wait_until(lambda: (lambda text: text if text != sentinel else None)(
            self.s.clipboard()), "the copy to reach the clipboard", 10)

    def wait_lines(self, check, what):
        return wait_until(lambda: (lambda got: got if check(got) else None)(self.lines()), what)

    def states(self):
        """The lines without the units' identities."""
        return [state(line) for line in self.lines()]

    def wait_states(self, check, what):
        return wait_until(lambda: (lambda got: got if check(got) else None)(self.states()), what)

    def activate_line(self, prefix):
        """Moves to the line that starts with `prefix` with the keyboard and activates it
        (Return, as a double click does)."""
        lines = self.lines()
        index = next((i for i, line in enumerate(lines) if line.startswith(prefix)), None)
        if index is None:
            raise Failure(f"no line of the unit list starts with {prefix!r}: {lines}")
        self.click_list()
        self.s.key("Home")
        for _ in range(index):
            self.s.key("Down")

        current = self.copy()
        if not current.startswith(prefix):
            raise Failure(f"the keyboard reached {current!r}, not the line {prefix!r}")
        self.s.key("Return")
