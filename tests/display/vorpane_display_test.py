#!/usr/bin/env python3
"""Vorpane on a real display, driven only by real X input, as a person uses it.

Usage: vorpane_display_test.py BUILD_DIR OUT_DIR

Two simulated units (IDs 0 and 5, the counter pattern on both channels) on a bus of the test's
own. Each step leaves a screenshot in OUT_DIR; the logs of Xvfb, openbox, pelmor-sim and
Vorpane are there too.
"""

import re
import sys

from xsession import (MAIN_TITLE, Failure, Panel, Steps, count_lines, file_lines, run_test,
                      volts, wait_until)
from main_window import MainWindow


def check_counter_file(path, expected_total):
    """Every line is the counter pattern, one step per line, CH2 2048 ahead of CH1."""
    lines = file_lines(path)
    if lines is None:
        raise Failure(f"{path} does not end with a line feed")
    if len(lines) != expected_total:
        raise Failure(f"{path} holds {len(lines)} lines, the panel says {expected_total}")
    previous = None
    for number, line in enumerate(lines):
        ch1, ch2 = (int(field) for field in line.split(","))
        if ch2 != (ch1 + 2048) % 4096:
            raise Failure(f"{path} line {number}: {line}")
        if previous is not None and ch1 != (previous + 1) % 4096:
            raise Failure(f"{path} line {number}: {line} after CH1 {previous}")
        previous = ch1


class Scenario(Steps):
    def __init__(self, s):
        super().__init__(s)
        self.p0 = Panel(s, 0)
        self.p5 = Panel(s, 5)
        self.records = s.folder("records")

    def run(self):
        self.step("panels-open", self.panels_open)
        self.step("unit-list-locations", self.unit_list_locations)
        self.step("convert-each-panel", self.convert_each_panel)
        self.step("prompt-on-one-panel-other-usable", self.prompt_on_one_panel)
        self.step("result-message-whole-caption", self.result_message)
        self.step("wheel-passes-over-d0", self.wheel_over_lists)
        self.step("record-soft-trigger-stop", self.record_with_prompt_open)
        self.step("unplug-during-recording", self.unplug_during_recording)
        self.step("panel-close-request", self.panel_close_request)
        self.step("close-box", self.close_box)
        self.step("quit-button", self.quit_button)

    def panels_open(self):
        self.s.start_vorpane()
        self.main = self.s.window(MAIN_TITLE)
        self.p0.wid()
        self.p5.wid()
        # Levels shown: both panels' timers run while the main window is up.
        self.p0.wait_value("d0Level", "Low")
        self.p5.wait_value("d0Level", "Low")

    def unit_list_locations(self):
        # Each line tells where its unit is plugged in: on this session's simulator bus, each
        # unit at a place of its own.
        at = re.compile(rf"ID = (\d+)  待機中  sim:{re.escape(self.s.sim_bus)}/unit-(\d+)")
        main = MainWindow(self.s)
        lines = main.wait_lines(lambda got: len(got) == 2 and all(at.fullmatch(line) for line in got),
                                "the list to show both units where they are plugged in")
        self.s.window_png(main.wid(), self.s.out / "unit-list.png")
        places = [at.fullmatch(line).groups() for line in lines]
        if [device_id for device_id, _ in places] != ["0", "5"]:
            raise Failure(f"the list shows {lines}, not IDs 0 and 5")
        if places[0][1] == places[1][1]:
            raise Failure(f"both units are shown at the same place: {lines}")

    def convert_each_panel(self):
        # The unit's single conversions count from 0 on CH1 and from 2048 on CH2.
        for panel in (self.p0, self.p5):
            panel.focus()
            panel.click("convertButton")
            panel.wait_value("ch1Volts", volts(0))
            panel.wait_value("ch2Volts", volts(2048))

    def answer_box(self, title, *expected, owner=None):
        return self.s.answer_box(title, *expected, owner=owner)

    def prompt_on_one_panel(self):
        # Clock Out with the request emptied brings the integer prompt, modal to panel 0 only.
        self.p0.focus()
        self.p0.replace_text("clockOutRequest", "")
        self.p0.click("clockOutButton")
        prompt = self.s.window("vorpane")
        self.s.screenshot("prompt-open")
        # A click on panel 0 does nothing while its prompt is open...
        self.p0.click("convertButton")
        # ...and panel 5 works meanwhile.
        self.p5.focus()
        self.p5.click("convertButton")
        self.p5.wait_value("ch1Volts", volts(1))
        self.p5.wait_value("ch2Volts", volts(2049))
        if not self.s.windows("vorpane") or prompt not in self.s.windows("vorpane"):
            raise Failure("the prompt of panel 0 closed by itself")
        self.answer_box("vorpane", "整数を入力してください。", owner=self.p0)
        self.p0.focus()
        self.p0.replace_text("clockOutRequest", "1000")
        self.p0.wait_value("clockOutActual", "1,000")
        self.p0.click("convertButton")
        # The second conversion of unit 0: the click under the prompt converted nothing.
        self.p0.wait_value("ch1Volts", volts(1))
        self.p0.wait_value("ch2Volts", volts(2049))

    def result_message(self):
        self.p5.result_message_after_cut_reply("リターンエラー", "USB通信エラー")

    def wheel_over_lists(self):
        self.p0.focus()
        for _ in range(3):
            self.p0.click("d0Mode", button=5)  # wheel down, no click
        # Anything the wheel did is done before the conversion below is shown.
        self.p0.click("convertButton")
        self.p0.wait_value("ch1Volts", volts(2))
        for _ in range(5):
            if self.p0.copy("d0Level") != "Low":
                raise Failure("a wheel passing over the D0 list changed the line")
        # The list still answers the keyboard: HIGH is two entries down from INPUT.
        self.p0.click("d0Mode")
        self.s.key("Down")
        self.s.key("Down")
        self.s.key("Return")
        self.p0.wait_value("d0Level", "High")

    def start_recording(self, panel, file_stem):
        panel.focus()
        panel.click("startButton")
        self.s.window("Save As")
        self.s.screenshot(f"save-dialog-{file_stem}")
        path = self.s.save_as(self.records / file_stem)
        panel.click("softTriggerButton")
        return path

    def record_with_prompt_open(self):
        path = self.start_recording(self.p0, "take1")
        wait_until(lambda: count_lines(path) >= 20000, "20,000 lines in the file")
        # A prompt of the recording panel stays up while 3 s of samples come: none is lost.
        self.p0.replace_text("clockOutRequest", "")
        self.p0.click("clockOutButton")
        self.s.window("vorpane")
        before = count_lines(path)
        wait_until(lambda: count_lines(path) >= before + 30000,
                   "the drain to go on while the prompt is open")
        self.s.screenshot("recording-under-prompt")
        self.answer_box("vorpane", "整数を入力してください。", owner=self.p0)
        self.p0.focus()
        self.p0.replace_text("clockOutRequest", "1000")
        self.p0.click("stopButton")
        status = self.p0.wait_value("status", lambda t: t.startswith("TotalLen = "))
        total = int(status.split("=")[1])
        check_counter_file(path, total)
        print(f"  take1.dat: {total} lines, the counter pattern throughout", flush=True)

    def unplug_during_recording(self):
        before = self.s.geometry(self.p5.wid())
        path = self.start_recording(self.p5, "take2")
        wait_until(lambda: count_lines(path) >= 5000, "5,000 lines in the file")
        self.s.sim_ctl("unplug", "5")
        self.s.gone(self.p5.title)
        box = self.s.window("ERROR")
        self.s.screenshot("recording-ended-message")
        text = self.answer_box("ERROR", "デバイスが取り外されたため、記録を終了しました。",
                               str(path), "行を保存しました。")
        saved = next(line for line in text.splitlines() if "行を保存しました。" in line)
        total = int(saved.split(" ")[0].replace(",", ""))
        check_counter_file(path, total)
        print(f"  take2.dat: {total} lines when unit 5 was pulled out ({box})", flush=True)
        self.s.sim_ctl("plug", "5")
        self.p5.wait_value("d0Level", "Low")
        after = self.s.geometry(self.p5.wid())
        if after[:2] != before[:2]:
            raise Failure(f"panel 5 came back at {after[:2]}, not where it was, {before[:2]}")

    def panel_close_request(self):
        # The window manager's close request closes the panel, and it stays closed while its
        # unit stays; the main window's list opens it again, where it was.
        before = self.s.geometry(self.p5.wid())
        self.p5.focus()
        self.s.key("alt+F4")
        self.s.gone(self.p5.title)
        main = MainWindow(self.s)
        main.wait_states(lambda lines: "ID = 5  待機中  (閉じています)" in lines,
                        "the list to show panel 5 closed")
        main.activate_line("ID = 5")
        after = self.s.geometry(self.p5.wid())
        if after[:2] != before[:2]:
            raise Failure(f"panel 5 came back at {after[:2]}, not at {before[:2]}")

    def quit_button(self):
        # "終了" ends the program as well (without unloading the library first).
        self.s.start_vorpane()
        self.s.window(MAIN_TITLE)
        self.p0.wait_value("d0Level", lambda text: text in ("Low", "High"))
        MainWindow(self.s).click("quitButton")
        status = self.s.vorpane.wait(timeout=60)
        if status != 0:
            raise Failure(f"vorpane ended with status {status} after 終了")
        for title in (MAIN_TITLE, self.p0.title, self.p5.title):
            if self.s.windows(title):
                raise Failure(f"'{title}' is still on the screen after 終了")

    def close_box(self):
        self.s.close_vorpane(self.main, MAIN_TITLE, self.p0.title, self.p5.title)


if __name__ == "__main__":
    sys.exit(run_test(__doc__, ["0", "5"], Scenario, "vorpane display test", language="ja"))
