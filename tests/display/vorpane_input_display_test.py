#!/usr/bin/env python3
"""Vorpane's panel on a real display, as a person types into it and makes slips.

Usage: vorpane_input_display_test.py BUILD_DIR OUT_DIR

One simulated unit (ID 3, the counter pattern) on a bus of the test's own. Typing never brings a
box and no key is lost; a refused value ends Start before any dialog and leaves an existing file
as it was; a start refused after the dialog (the unit pulled out) leaves the chosen file as it
was; the save dialog starts in the folder of the last recording, also after a restart. Each step
leaves a screenshot in OUT_DIR.
"""

import sys

from xsession import MAIN_TITLE, Failure, Panel, Steps, count_lines, run_test, wait_until

# The windows a slip could bring up: the panel's prompts (captioned with the program's name),
# its messages and the save dialog.
BOXES = ("vorpane", "ERROR", "リターンエラー", "Save As")
OLD_CONTENT = b"1,2\n3,4\n"


class Scenario(Steps):
    def __init__(self, s):
        super().__init__(s)
        self.p = Panel(s, 3)
        self.records = s.folder("records")
        self.old = self.records / "old.dat"
        self.old.write_bytes(OLD_CONTENT)

    def run(self):
        self.step("panel-open", self.panel_open)
        self.step("typing-brings-no-box-and-loses-no-key", self.typing)
        self.step("external-clock-actual", self.external_clock)
        self.step("d1-clock-choice-says-what-to-do", self.d1_clock_choice)
        self.step("refused-level-ends-start", self.refused_level)
        self.step("refused-pre-trigger-ends-start", self.refused_pre_trigger)
        self.step("two-channels-at-50us-end-start", self.two_channels_at_50us)
        self.step("unit-pulled-during-save-dialog", self.unit_pulled_during_save_dialog)
        self.step("save-dialog-starts-in-last-folder", self.last_folder_across_runs)

    # --- helpers ----------------------------------------------------------------------------

    def no_box(self, after):
        for title in BOXES:
            if self.s.windows(title):
                raise Failure(f"a '{title}' window came up {after}")

    def type_into(self, name, text):
        """Replaces a field's text key by key; every key must arrive and no box come up."""
        self.p.replace_text(name, text)
        # The copy goes through the panel after every key typed: a box that a key had brought
        # up would be on the screen by then, and would have taken the keys after it.
        copied = self.p.copy(name)
        self.no_box(f"while '{text}' was typed into {name}")
        if copied != text:
            raise Failure(f"{name} holds {copied!r} after typing {text!r}")

    def old_file_untouched(self, after):
        if self.old.read_bytes() != OLD_CONTENT:
            raise Failure(f"{self.old} changed {after}: {self.old.read_bytes()[:40]!r}")

    def refused_start(self, title, *expected):
        """Start with a refused setting: one box saying what is allowed, then nothing."""
        self.p.click("startButton")
        self.s.window(title)
        self.s.screenshot("refusal-box")
        self.s.answer_box(title, *expected, "ID = 3", owner=self.p)
        # A round trip through the panel after the box: a save dialog that Start had gone on
        # to would be open by then.
        self.p.copy("status")
        self.no_box("after the refused Start")
        self.old_file_untouched("after a refused Start")

    def choose(self, name, downs):
        """Opens a drop-down list with a click and moves `downs` entries down with the keys."""
        self.p.click(name)
        for _ in range(downs):
            self.s.key("Down")
        self.s.key("Return")

    # --- steps ------------------------------------------------------------------------------

    def panel_open(self):
        self.s.start_vorpane()
        self.s.window(MAIN_TITLE)
        self.p.wait_value("d0Level", "Low")
        self.p.wait_value("clockOutActual", "1,000")

    def typing(self):
        self.p.focus()
        # Select all, Backspace, then letters: every letter arrives, the Actual shows a dash.
        self.type_into("clockOutRequest", "abc")
        self.p.wait_value("clockOutActual", "—")
        self.s.screenshot("refused-request-marked")
        # Backspace over a whole field, key by key.
        self.p.click("sampleClockRequest")
        self.s.key("End")
        for _ in range(len("100000")):
            self.s.key("BackSpace")
        # Typed into the emptied field: a 10-digit integer is a number out of range, not "not
        # an integer", and the field holds exactly it (every Backspace arrived too).
        self.s.type_text("1234567890")
        if self.p.copy("sampleClockRequest") != "1234567890":
            raise Failure("the sample-clock request does not hold the 10 digits typed")
        self.no_box("while 10 digits were typed")
        self.p.wait_value("sampleClockActual", "—")
        self.type_into("sampleClockRequest", "200000")
        self.p.wait_value("sampleClockActual", "200,000")
        self.type_into("clockOutRequest", "2000")
        self.p.wait_value("clockOutActual", "2,000")

    def external_clock(self):
        self.p.click("clockExternal")
        self.p.wait_value("sampleClockActual", "外部クロック入力")
        self.p.click("clockInternal")
        self.p.wait_value("sampleClockActual", "200,000")

    def d1_clock_choice(self):
        # CLOCK is what D1 shows while Clock Out runs; chosen, it says so instead of snapping
        # back without a word.
        self.choose("d1Mode", 3)
        self.s.window("vorpane")
        self.s.screenshot("clock-choice-box")
        self.s.answer_box("vorpane", "Clock Out", "ID = 3", owner=self.p)
        self.no_box("after the CLOCK message")

    def refused_level(self):
        self.choose("triggerType", 4)  # Signal Up: the level is used
        self.type_into("triggerLevel", "3")
        self.refused_start("vorpane", "-2.5 から 2.5 までの数字を入力してください。",
                           "Trigger Level: -2.5 … 2.5 V")
        if self.p.copy("triggerLevel") != "3":
            raise Failure("the refused level was not left as typed")
        self.type_into("triggerLevel", "0")

    def refused_pre_trigger(self):
        self.type_into("preTrigger", "2000000")
        self.refused_start("vorpane", "0 から 1048576 までの整数を入力してください。",
                           "Pre Trigger Len.: 0 … 1,048,576")
        self.type_into("preTrigger", "0")

    def two_channels_at_50us(self):
        self.type_into("sampleClockRequest", "50000")
        # Both channels need 100,000 ns: the Actual says so before Start is pressed...
        self.p.wait_value("sampleClockActual", "—")
        self.refused_start("ERROR", "Cycle is outside the range.", "(Ch1 + Ch2)",
                           "100,000 … 1,000,000,000 ns")
        # ...and with one channel 50,000 ns is allowed.
        self.p.click("useCh2")
        self.p.wait_value("sampleClockActual", "50,000")
        self.p.click("useCh2")
        self.p.wait_value("sampleClockActual", "—")
        self.type_into("sampleClockRequest", "100000")

    def unit_pulled_during_save_dialog(self):
        # The library refuses the start (the unit is gone) after the file was chosen: the chosen
        # file keeps its contents.
        self.p.click("startButton")
        self.s.window("Save As")
        self.s.sim_ctl("unplug", "3")
        wait_until(lambda: "unplugged" in self.s.sim_ctl("list"), "unit 3 to be unplugged")
        # The file is chosen once the panel has gone, as a person sees the library notice the
        # removal: before that, the start would meet a unit that no longer answers, a USB error
        # instead of the refusal this step is about.
        self.s.gone(self.p.title)
        box = self.s.window("Save As")
        self.s.click_title_bar(box)
        wait_until(lambda: self.s.active_window() == box, "'Save As' to be active", 10)
        self.s.type_text(str(self.records / "old"))
        self.s.key("Return")
        self.s.gone("Save As")
        self.s.answer_box("リターンエラー", "デバイスが見つかりませんでした", "ID = 3")
        self.old_file_untouched("after a start that the library refused")
        self.s.sim_ctl("plug", "u1")
        self.p.wait_value("d0Level", "Low")

    def last_folder_across_runs(self):
        # A recording into records/, then the program ends and starts again: the save dialog
        # starts in records/, so a bare name lands there.
        self.p.focus()
        self.p.click("startButton")
        self.s.save_as(self.records / "first")
        self.p.click("softTriggerButton")
        wait_until(lambda: count_lines(self.records / "first.dat") >= 1000, "lines in first.dat")
        self.p.click("stopButton")
        self.p.wait_value("status", lambda t: t.startswith("TotalLen = "))
        self.s.close_vorpane(self.s.window(MAIN_TITLE))
        self.s.start_vorpane()
        self.s.window(MAIN_TITLE)
        self.p.wait_value("d0Level", "Low")
        self.p.click("startButton")
        box = self.s.window("Save As")
        if self.s.active_window() != box:
            self.s.click_title_bar(box)
            wait_until(lambda: self.s.active_window() == box, "'Save As' to be active", 10)
        self.s.type_text("second")
        self.s.key("Return")
        self.s.gone("Save As")
        wait_until((self.records / "second.dat").exists, "second.dat in the last folder")
        self.p.click("stopButton")
        self.p.wait_value("status", lambda t: t.startswith("TotalLen = "))


if __name__ == "__main__":
    sys.exit(run_test(__doc__, ["3"], Scenario, "vorpane input display test"))
