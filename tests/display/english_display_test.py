#!/usr/bin/env python3
"""Vorpane on a real display under an English locale (LANG=en_US.UTF-8), read back as a person
reads it: window titles, a prompt's and a message's text copied from the box. Numbers are those
of a locale with a decimal comma (LC_NUMERIC=de_DE.UTF-8): a trigger level typed with it is
taken.

Usage: english_display_test.py BUILD_DIR OUT_DIR

One simulated unit (ID 0) on a bus of the test's own. Each step leaves a screenshot in OUT_DIR,
the panel's and the waveform window's images too; the logs are there as well.
"""

import subprocess
import sys

from waveform_view import click_waveform_button
from xsession import PANEL_FORM, Failure, Panel, Steps, run_test, wait_until

MAIN_TITLE = "PELMOR-Q8 Sample Program"


class Scenario(Steps):
    def __init__(self, s):
        super().__init__(s)
        self.panel = Panel(s, 0)

    def run(self):
        self.step("unknown-language-refused", self.unknown_language)
        self.step("windows-in-english", self.windows_in_english)
        self.step("prompt-in-english", self.prompt_in_english)
        self.step("result-message-in-english", self.result_message)
        self.step("waveform-window-in-english", self.waveform_window)
        self.step("decimal-comma-taken", self.decimal_comma)
        self.step("close-box", self.close_box)

    def unknown_language(self):
        # The real program, with its option mistyped: it says so and opens nothing.
        result = subprocess.run([str(self.s.build / "SampleProgram" / "vorpane"), "--lang", "fr"],
                                env=self.s.env, capture_output=True, text=True, timeout=60)
        if result.returncode != 2 or "ja or en" not in result.stderr:
            raise Failure(f"vorpane --lang fr: status {result.returncode}, {result.stderr!r}")

    def windows_in_english(self):
        self.s.env["LC_NUMERIC"] = "de_DE.UTF-8"
        self.s.start_vorpane()
        self.main = self.s.window(MAIN_TITLE)
        wid = self.panel.wid()
        self.panel.wait_value("d0Level", "Low")
        self.s.window_png(wid, self.s.out / "panel-english.png")

    def prompt_in_english(self):
        # An empty clock-output request refused by the integer prompt, modal to the panel. The
        # click on Clock Out, an action that needs the value, lands under the prompt when
        # emptying the field has brought it already.
        self.panel.focus()
        self.panel.replace_text("clockOutRequest", "")
        x, y, w, h = PANEL_FORM["clockOutButton"]
        self.s.click(self.panel.wid(), x + w // 2, y + h // 2)
        self.s.window("vorpane")
        self.s.screenshot("prompt-open")
        self.s.answer_box("vorpane", "Please enter an integer.", owner=self.panel)
        self.panel.focus()
        self.panel.replace_text("clockOutRequest", "1000")
        self.panel.wait_value("clockOutActual", "1,000")

    def result_message(self):
        self.panel.result_message_after_cut_reply("Return Error", "USB communication error")

    def waveform_window(self):
        click_waveform_button(self.s, self.panel)
        wid = self.s.window("ID = 0  Waveform")
        self.s.window_png(wid, self.s.out / "waveform-english.png")

    def decimal_comma(self):
        # "Signal Up" (the fifth trigger type, chosen with the keyboard in the open list)
        # enables the level; 1,5 V is in range, so Start goes on to the save dialog instead of
        # the prompt for a number, and the dialog is cancelled.
        self.panel.click("triggerType")
        for _ in range(4):
            self.s.key("Down")
        self.s.key("Return")
        self.panel.replace_text("triggerLevel", "1,5")
        self.panel.click("startButton")
        shown = wait_until(lambda: ("Save As" if self.s.windows("Save As") else None)
                           or ("prompt" if self.s.windows("vorpane") else None),
                           "the save dialog or a prompt")
        if shown != "Save As":
            text = self.s.answer_box("vorpane", owner=self.panel)
            raise Failure(f"the trigger level 1,5 was refused: {text!r}")
        self.s.key("Escape")
        self.s.gone("Save As")

    def close_box(self):
        self.s.close_vorpane(self.main)


if __name__ == "__main__":
    sys.exit(run_test(__doc__, ["0"], Scenario, "English display test", language="en"))
