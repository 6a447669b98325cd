#!/usr/bin/env python3
"""Ending Vorpane and closing its panels while they record, on a real display with real X input.

Usage: vorpane_exit_display_test.py BUILD_DIR OUT_DIR

Two simulated units (IDs 0 and 5, the counter pattern) on a bus of the test's own. Three runs of
the program, one per way of ending it (Escape, the close box, "終了"): each records on both
panels, declines the question once (the recordings go on) and then agrees (both files complete,
both units stopped). The first run also closes panels (the question for one that records; one
closed stays closed until the list opens it) and starts a second Vorpane, which refuses; the
second run finds the panels where the first left them.
"""

import re
import sys

from main_window import MainWindow
from vorpane_display_test import check_counter_file
from xsession import MAIN_TITLE, Failure, Panel, Steps, count_lines, run_test, wait_until

QUESTION_TITLE = "vorpane"


class Scenario(Steps):
    def __init__(self, s):
        super().__init__(s)
        self.p0 = Panel(s, 0)
        self.p5 = Panel(s, 5)
        self.main = MainWindow(s)
        self.records = s.folder("records")
        self.places = None

    def run(self):
        for run, way in enumerate(("Escape", "close box", "終了")):
            self.step(f"run{run}-panels-open", lambda: self.panels_open(run))
            if run == 0:
                self.step("closed-panel-stays-closed", self.closed_panel_stays_closed)
            self.step(f"run{run}-two-recordings", lambda: self.two_recordings(run))
            if run == 0:
                self.step("panel-close-while-recording-declined", self.panel_close_declined)
                self.step("second-vorpane-refuses", self.second_vorpane_refuses)
            self.step(f"run{run}-{way}-declined", lambda: self.end(way, agree=False))
            self.step(f"run{run}-{way}-agreed", lambda: self.end(way, agree=True))

    # --- steps --------------------------------------------------------------------------------

    def panels_open(self, run):
        self.s.start_vorpane()
        self.s.window(MAIN_TITLE)
        self.p0.wait_value("d0Level", "Low")
        self.p5.wait_value("d0Level", "Low")
        places = [self.s.geometry(p.wid())[:2] for p in (self.p0, self.p5)]
        if places[0] == places[1]:
            raise Failure(f"both panels opened at {places[0]}")
        if run == 0:
            self.places = places
        elif places != self.places:
            raise Failure(f"the panels opened at {places}, not where the last run left them, "
                          f"{self.places}")

    def closed_panel_stays_closed(self):
        self.p5.focus()
        self.s.key("Escape")  # as the close box; nothing records, so no question
        self.s.gone(self.p5.title)
        # Recording on panel 0 makes the list's line count change at every discovery tick:
        # three changes are more than a second of ticks, and panel 5 stays closed all along.
        path = self.start_recording(self.p0, "stays-closed")
        seen = set()

        def ticks_seen():
            if self.s.windows(self.p5.title):
                raise Failure("the closed panel 5 came back by itself")
            lines = self.main.states()
            if "ID = 5  待機中  (閉じています)" not in lines:
                raise Failure(f"the list does not show panel 5 closed: {lines}")
            seen.add(lines[0])
            return len(seen) >= 3

        wait_until(ticks_seen, "three discovery ticks")
        self.p0.click("stopButton")
        total = self.stopped_total(self.p0)
        check_counter_file(path, total)
        self.main.activate_line("ID = 5")
        self.p5.wait_value("d0Level", "Low")
        self.main.wait_states(lambda lines: "ID = 5  待機中" in lines, "panel 5 open in the list")

    def two_recordings(self, run):
        self.paths = [self.start_recording(self.p0, f"run{run}-id0"),
                      self.start_recording(self.p5, f"run{run}-id5")]
        for path in self.paths:
            wait_until(lambda: count_lines(path) >= 5000, f"5,000 lines in {path.name}")

    def panel_close_declined(self):
        self.p0.focus()
        self.s.key("alt+F4")
        self.answer_question(["ID = 0  Panel", "記録を終了してパネルを閉じますか"], agree=False)
        self.p0.wid()  # still shown
        self.growing(self.paths[0])

    def second_vorpane_refuses(self):
        second = self.s._spawn([str(self.s.build / "SampleProgram" / "vorpane")],
                               "vorpane-second.log", env=self.s.env, cwd=self.s.out)
        self.s.answer_box("vorpane", "すでに起動しています")
        status = second.wait(timeout=60)
        if status != 3:
            raise Failure(f"the second vorpane ended with status {status}, not 3")
        for path in self.paths:
            self.growing(path)
        units = self.s.sim_ctl("list")
        if units.count("acq=acquiring") != 2:
            raise Failure(f"the first vorpane's recordings were disturbed:\n{units}")

    def end(self, way, agree):
        # What the list shows before the end: the files hold at least that much after it.
        shown = [self.shown_lines(i) for i in (0, 5)] if agree else None
        if way == "Escape":
            self.main.focus()
            self.s.key("Escape")
        elif way == "close box":
            self.main.focus()
            self.s.key("alt+F4")  # the window manager's close request, as the close box
        else:
            self.main.click("quitButton")
        self.answer_question(["ID = 0  Panel", "ID = 5  Panel", "記録を終了してプログラムを"],
                             agree)
        if not agree:
            self.s.window(MAIN_TITLE)
            for path in self.paths:
                self.growing(path)
            return
        status = self.s.vorpane.wait(timeout=60)
        if status != 0:
            raise Failure(f"vorpane ended with status {status} after {way}")
        log = (self.s.out / "vorpane.log").read_text(errors="replace")
        for device_id, path, before in zip((0, 5), self.paths, shown):
            # The panel's total, as the program says it on ending the recording.
            said = re.findall(rf"ID = {device_id}: recording ended with the program, ([\d,]+) lines",
                              log)
            if not said:
                raise Failure(f"vorpane did not say how recording {device_id} ended:\n{log}")
            total = int(said[-1].replace(",", ""))
            if total < before:
                raise Failure(f"{path.name}: {total} lines, the list showed {before} before")
            check_counter_file(path, total)
            print(f"  {path.name}: {total} lines, the counter pattern throughout", flush=True)
        units = self.s.sim_ctl("list")
        if units.count("acq=stopped") != 2:
            raise Failure(f"a unit still acquires after the program ended:\n{units}")

    # --- helpers ------------------------------------------------------------------------------

    def start_recording(self, panel, stem):
        panel.focus()
        panel.click("startButton")
        path = self.s.save_as(self.records / stem)
        panel.click("softTriggerButton")
        return path

    def stopped_total(self, panel):
        status = panel.wait_value("status", lambda t: t.startswith("TotalLen = "))
        return int(status.split("=")[1])

    def shown_lines(self, device_id):
        """The line count the main window's list shows for a recording panel."""
        lines = self.main.wait_lines(
            lambda got: any(line.startswith(f"ID = {device_id}  記録中") for line in got),
            f"the list to show ID {device_id} recording")
        line = next(line for line in lines if line.startswith(f"ID = {device_id}  記録中"))
        return int(re.search(r"([\d,]+) 行", line).group(1).replace(",", ""))

    def growing(self, path):
        before = count_lines(path)
        wait_until(lambda: count_lines(path) >= before + 2000, f"{path.name} to grow")

    def answer_question(self, expected, agree):
        """Reads the question's text, checks it and answers はい (Alt+Y) or いいえ (Alt+N)."""
        box = self.s.window(QUESTION_TITLE)
        self.s.click_title_bar(box)
        wait_until(lambda: self.s.active_window() == box, "the question to be active", 10)
        _, _, width, _ = self.s.geometry(box)
        self.s.click(box, width // 2 + 20, 22)
        self.s.key("ctrl+a")
        self.s.key("ctrl+c")
        wait_until(lambda: all(e in self.s.clipboard() for e in expected),
                   f"the question to name {expected}", 20)
        self.s.screenshot("question")
        self.s.key("alt+y" if agree else "alt+n")
        self.s.gone(QUESTION_TITLE)


if __name__ == "__main__":
    sys.exit(run_test(__doc__, ["0", "5"], Scenario, "vorpane exit display test"))
