#!/usr/bin/env python3
"""Vorpane's waveform window on a real display, driven only by real X input.

Usage: waveform_display_test.py BUILD_DIR OUT_DIR

One simulated unit (ID 0) with a 2 Hz square wave of ±1 V on CH1 and -1.5 V on CH2. The panel's
"波形" button opens the window; a recording started from the panel (its file name typed into
the save dialog) is drawn, and what is drawn is read back from screenshots of the window: the
trace must sit on the rows of +1 V and -1 V of the ±2.5 V plot and step at the square wave's
period, while recording and after Stop. Two rubber bands zoom down to single samples; the
readout (copied with Ctrl+C) must name the visible range and, under the mouse, the very samples
of the file on either side of a drawn edge. Each step leaves a screenshot of the screen and of
the window in OUT_DIR, with the logs.
"""

import sys

from trace_image import (CH1, CH2, TRIGGER, code_volts, middle_edge,
                         single_samples_edge_problems, square_wave_problems, volts_code)
from waveform_view import WaveformWindow, click_waveform_button, readout_range, readout_sample
from xsession import (MAIN_TITLE, Failure, Panel, Steps, count_lines, file_lines, run_test, volts,
                      wait_until)

SQUARE_HZ = 2
SQUARE_VOLTS = 1.0
CH2_VOLTS = -1.5
UNIT = f"0:square,freq={SQUARE_HZ},amp={SQUARE_VOLTS}:dc,v={CH2_VOLTS}"
HIGH, LOW, CH2_CODE = volts_code(SQUARE_VOLTS), volts_code(-SQUARE_VOLTS), volts_code(CH2_VOLTS)
FOLLOW_SECONDS = 5.0  # what the window shows of a running recording


def flat_problems(spans, row, what):
    wrong = [c for c, span in enumerate(spans)
             if span is not None and (abs(span[0] - row) > 1 or abs(span[1] - row) > 1)]
    drawn = sum(span is not None for span in spans)
    if drawn < len(spans) - 3:
        return [f"{what} drawn in {drawn} of {len(spans)} columns"]
    return [f"{what} off row {row} in columns {wrong[:10]}"] if wrong else []


class Scenario(Steps):
    def __init__(self, s):
        super().__init__(s)
        self.panel = Panel(s, 0)
        self.window = WaveformWindow(s, 0)
        self.records = s.folder("records")

    def run(self):
        self.step("window-opens-beside-main-window", self.open_window)
        self.step("live-view-under-save-dialog", self.live_view_under_save_dialog)
        self.step("recording-drawn-at-levels-and-period", self.recording_drawn)
        self.step("window-usable-under-panel-prompt", self.window_under_prompt)
        self.step("whole-recording-after-stop", self.whole_after_stop)
        self.step("rubber-band-zoom", self.zoom_to_range)
        self.step("zoom-to-single-samples", self.zoom_to_samples)
        self.step("close-and-reopen-from-context-menu", self.close_and_reopen)
        self.step("close-box", self.close_box)

    def half_period_pairs(self):
        return 0.5 / SQUARE_HZ / self.period_s

    def square_problems(self, visible_pairs, tolerance=2):
        half_columns = None

        def problems(plot):
            nonlocal half_columns
            half_columns = self.half_period_pairs() * plot.width / visible_pairs
            found = square_wave_problems(plot.columns(CH1), plot.row_of_code(HIGH),
                                         plot.row_of_code(LOW), half_columns, tolerance)
            found += flat_problems(plot.columns(CH2), plot.row_of_code(CH2_CODE), "CH2")
            return found

        return problems

    # --- steps ------------------------------------------------------------------------------

    def open_window(self):
        self.s.start_vorpane()
        self.main = self.s.window(MAIN_TITLE)
        self.panel.wait_value("d0Level", "Low")
        self.period_s = int(self.panel.copy("sampleClockActual").replace(",", "")) * 1e-9
        click_waveform_button(self.s, self.panel)
        self.window.wid()
        for title in (MAIN_TITLE, self.panel.title):
            if not self.s.windows(title):
                raise Failure(f"'{title}' went away when the waveform window opened")
        self.window.wait_image("no-recording", lambda plot: [
            f"{plot.count(color)} trace pixels before any recording"
            for color in (CH1, CH2) if plot.count(color)])

    def live_view_under_save_dialog(self):
        # The save dialog is modal to the panel only: the waveform window still takes clicks.
        self.panel.click("startButton")
        self.s.window("Save As")
        plot = self.window.image("save-dialog-open")
        self.window.click_live_check(plot)
        self.window.wait_image("live-view", lambda plot: [] if plot.banner_warns() and plot.count(
            CH1) else ["no live view (banner and single conversions) in the window"])
        self.path = self.s.save_as(self.records / "square")
        # A recording stops the live view.
        self.window.wait_image("live-view-stopped", lambda plot: [
            "the live view goes on during the recording"] if plot.banner_warns() else [])
        self.panel.click("softTriggerButton")

    def recording_drawn(self):
        wanted = int((FOLLOW_SECONDS + 1.5) / self.period_s)
        wait_until(lambda: count_lines(self.path) >= wanted, f"{wanted} lines in the file")
        follow_pairs = int(FOLLOW_SECONDS / self.period_s)
        plot = self.window.wait_image("recording", self.square_problems(follow_pairs))
        print(f"  recording: CH1 at rows {plot.row_of_code(HIGH)}/{plot.row_of_code(LOW)}, "
              f"plot {plot.width}x{plot.height}", flush=True)

    def window_under_prompt(self):
        # A prompt modal to the panel: the waveform window is still read with the keyboard and
        # still follows the recording, which the panel drains meanwhile.
        self.panel.focus()
        self.panel.replace_text("clockOutRequest", "")
        self.panel.click("clockOutButton")  # typing prompts nothing; the action does
        self.s.window("vorpane")
        first = readout_range(self.window.copy_readout(
            check=lambda text: readout_range(text) is not None, what="the readout's range"))
        if abs(first[1] - first[0] - FOLLOW_SECONDS) > 0.05:
            raise Failure(f"the window follows {first}, not the last {FOLLOW_SECONDS} s")
        self.window.copy_readout(
            check=lambda text: (readout_range(text) or (0, 0))[1] > first[1] + 0.5,
            what=f"the followed range to move on from {first} under the prompt")
        self.window.image("under-prompt")
        self.s.answer_box("vorpane", "整数を入力してください。", owner=self.panel)
        self.panel.focus()
        self.panel.replace_text("clockOutRequest", "1000")

    def whole_after_stop(self):
        self.panel.click("stopButton")
        status = self.panel.wait_value("status", lambda t: t.startswith("TotalLen = "))
        self.total = int(status.split("=")[1])
        self.lines = [tuple(int(v) for v in line.split(",")) for line in file_lines(self.path)]
        if len(self.lines) != self.total:
            raise Failure(f"{self.path} has {len(self.lines)} lines, the panel says {self.total}")
        if {line for line in self.lines} - {(HIGH, CH2_CODE), (LOW, CH2_CODE)}:
            raise Failure(f"{self.path} holds other values than the square wave's")
        trace = self.square_problems(self.total)
        self.whole = self.window.wait_image("whole", lambda plot: trace(plot) + (
            [] if len(plot.columns(TRIGGER)) and plot.columns(TRIGGER)[0] else
            ["no trigger mark at the first column"]))
        seconds = self.total * self.period_s
        shown = readout_range(self.window.copy_readout(
            check=lambda text: readout_range(text) is not None, what="the readout's range"))
        if abs(shown[0]) > 0.1 or abs(shown[1] - seconds) > 0.1:
            raise Failure(f"the readout shows {shown}, the recording lasts {seconds:.3f} s")
        print(f"  {self.total} pairs, {seconds:.2f} s, readout {shown}", flush=True)

    def zoom_to_range(self):
        plot = self.whole
        pairs_per_column = self.total / plot.width
        # About three half periods, whatever the recording's length.
        columns = max(8, round(3 * self.half_period_pairs() / pairs_per_column))
        first_column = self.window.zoom(plot, plot.width // 2, columns)
        first = first_column * pairs_per_column
        self.zoom_pairs = columns * pairs_per_column
        self.zoom = self.window.wait_image("zoomed", self.square_problems(self.zoom_pairs, 1))
        tolerance = 1.5 * pairs_per_column * self.period_s + 0.001
        expected = (first * self.period_s, (first + self.zoom_pairs) * self.period_s)

        def shows_zoom(text):
            shown = readout_range(text)
            return shown and all(abs(a - b) <= tolerance for a, b in zip(shown, expected))

        text = self.window.copy_readout(check=shows_zoom,
                                        what=f"the readout to show {expected} ± {tolerance}")
        print(f"  zoomed to {expected}: {text.strip()}", flush=True)

    def zoom_to_samples(self):
        plot = self.zoom
        high, low = plot.row_of_code(HIGH), plot.row_of_code(LOW)
        step = middle_edge(plot, CH1, high, low)
        if step is None:
            raise Failure("no edge drawn in the zoomed window")
        # About 60 pairs across the plot: single samples some 14 columns apart.
        self.window.zoom(plot, step, max(5, round(60 * plot.width / self.zoom_pairs)))
        middle = plot.row_of_volts(0.0)
        samples = self.window.wait_image(
            "single-samples", lambda plot: single_samples_edge_problems(plot, CH1, middle))
        crossing = samples.xs_in_row(middle, CH1)
        edge = (crossing[0] + crossing[-1]) // 2
        # The mouse on either side of the drawn edge: the readout names two neighbouring
        # samples, the last of one level and the first of the other in the file.
        found = []
        for offset in (-3, 4):
            at = self.window.to_screen(samples, edge + offset, samples.row_of_volts(1.5))
            text = self.window.copy_readout(
                cursor=at, check=lambda text: readout_sample(text) is not None,
                what="the readout to name the sample under the mouse")
            found.append(readout_sample(text))
            print(f"  {text.strip()}", flush=True)
        (before, *volts_before), (after, *volts_after) = found
        if after != before + 1:
            raise Failure(f"samples #{before} and #{after} on either side of the drawn edge")
        for index, shown in ((before, volts_before), (after, volts_after)):
            expected = [code_volts(code) for code in self.lines[index]]
            if any(abs(a - b) > 6e-5 for a, b in zip(shown, expected)):
                raise Failure(f"the readout gives #{index} as {shown}, the file {expected}")
        if self.lines[before][0] == self.lines[after][0]:
            raise Failure(f"the file has no edge between #{before} and #{after}")

    def close_and_reopen(self):
        wid = self.window.raise_window()
        placed = self.s.geometry(wid)
        self.s.key("alt+F4")
        self.s.gone(self.window.title)
        for title in (MAIN_TITLE, self.panel.title):
            if not self.s.windows(title):
                raise Failure(f"'{title}' went away with the waveform window")
        # The panel works as before: a single conversion of each channel (the live view took
        # some already, so CH1 may be at either level).
        self.panel.click("convertButton")
        self.panel.wait_value("ch1Volts", lambda text: text in (volts(HIGH), volts(LOW)))
        self.panel.wait_value("ch2Volts", volts(CH2_CODE))
        # The panel's context menu opens the window again, where it was, with the recording.
        wid = self.panel.focus()
        _, _, _, height = self.s.geometry(wid)
        self.s.click(wid, 5, height - 4, button=3)
        self.s.key("Down")
        self.s.key("Return")
        back = self.s.geometry(self.window.wid())
        if back != placed:
            raise Failure(f"the waveform window came back at {back}, not at {placed}")
        self.window.wait_image("reopened", lambda plot: [] if plot.count(CH1) else [
            "the reopened window shows no recording"])

    def close_box(self):
        self.s.close_vorpane(self.main, MAIN_TITLE, self.panel.title, self.window.title)


if __name__ == "__main__":
    sys.exit(run_test(__doc__, [UNIT], Scenario, "waveform display test", language="ja"))
