"""A panel's waveform window ("ID = N  波形") on the display, worked with real X input.

Where things are comes from the window's own image: the plot is found by its colours
(trace_image), the tool row lies above it and the readout line at the window's bottom edge.
"""

import re

from trace_image import Image, Plot
from xsession import Failure, wait_until

# The panel's "波形" button sits below the form, at its left: x, width, and its distance from
# the panel's bottom edge to its top, and its height.
WAVEFORM_BUTTON = (18, 81, 30, 24)
# The "ライブ (単発変換)" check box's text, right of "全体".
LIVE_CHECK_X = 150
READOUT_FROM_BOTTOM = 13

READOUT_RANGE = re.compile(r"表示 (-?[\d.]+) (µs|ms|s) … (-?[\d.]+) (µs|ms|s)")
READOUT_SAMPLE = re.compile(r"#(\d+)\s+CH1 (-?\d+\.\d+) V\s+CH2 (-?\d+\.\d+) V")
UNIT_SECONDS = {"s": 1.0, "ms": 1e-3, "µs": 1e-6}


def readout_range(text):
    """(first, last) seconds of the visible range the readout names, or None."""
    match = READOUT_RANGE.search(text)
    if not match:
        return None
    return (float(match[1]) * UNIT_SECONDS[match[2]], float(match[3]) * UNIT_SECONDS[match[4]])


def readout_sample(text):
    """(index, CH1 volts, CH2 volts) of the sample under the cursor, or None."""
    match = READOUT_SAMPLE.search(text)
    return (int(match[1]), float(match[2]), float(match[3])) if match else None


def click_waveform_button(session, panel):
    wid = panel.focus()
    _, _, _, height = session.geometry(wid)
    x, width, from_bottom, button_height = WAVEFORM_BUTTON
    session.click(wid, x + width // 2, height - from_bottom + button_height // 2)


class WaveformWindow:
    def __init__(self, session, device_id):
        self.s = session
        self.title = f"ID = {device_id}  波形"
        self.images = 0

    def wid(self, deadline_s=60):
        return self.s.window(self.title, deadline_s)

    def raise_window(self):
        wid = self.wid()
        if self.s.active_window() != wid:
            self.s.click_title_bar(wid)
        return wid

    def image(self, name, path=None):
        """The window's inside as it is on the screen now (raised first), kept in the output
        folder as waveform-NN-NAME.png (or at `path`)."""
        wid = self.raise_window()
        if path is None:
            self.images += 1
            path = self.s.out / f"waveform-{self.images:02d}-{name}.png"
        self.s._run(["import", "-display", self.s.display, "-window", wid, str(path)])
        return Plot(Image(path))

    def wait_image(self, name, problems, deadline_s=60):
        """Takes the window's image until `problems(plot)` finds none; returns that plot. The
        last image taken is kept."""
        last = ["no image taken"]
        self.images += 1
        path = self.s.out / f"waveform-{self.images:02d}-{name}.png"

        def good():
            plot = self.image(name, path)
            last[0] = problems(plot)
            return plot if not last[0] else None

        try:
            return wait_until(good, f"the waveform window to show {name}", deadline_s)
        except Failure as error:
            raise Failure(f"{error}; last image: {last[0]}") from None

    def to_screen(self, plot, column, row):
        """Screen coordinates of a plot column and row of an image taken of the window."""
        wx, wy, _, _ = self.s.geometry(self.wid())
        return wx + plot.left + column, wy + row

    def copy_readout(self, cursor=None, check=lambda text: True, what="the readout"):
        """The readout line, selected with the keyboard and copied: a click on it gives it the
        focus; with `cursor` (screen x, y) the mouse then rests there, over the plot, so that
        the line names what lies under it."""
        wid = self.raise_window()
        _, _, _, height = self.s.geometry(wid)

        def copied():
            self.s.click(wid, 20, height - READOUT_FROM_BOTTOM)
            if cursor is not None:
                self.s.move_to(*cursor)
            # One command for both keys: while a recording is followed, the line is written
            # again at every drain tick, which takes the selection away.
            self.s.key("ctrl+a", "ctrl+c")
            text = self.s.clipboard()
            return text if check(text) else None

        return wait_until(copied, what, 30)

    def drag(self, plot, from_column, to_column, row):
        """A rubber band dragged with the left button across the plot, from one column to
        another along `row` (a flat box: time only)."""
        x0, y = self.to_screen(plot, from_column, row)
        x1, _ = self.to_screen(plot, to_column, row)
        self.s.move_to(x0, y)
        self.s._run(["xdotool", "mousedown", "1"])
        for x in (x0 + (x1 - x0) // 3, x0 + 2 * (x1 - x0) // 3, x1):
            self.s.move_to(x, y + 2)
        self.s._run(["xdotool", "mouseup", "1"])

    def zoom(self, plot, center_column, columns):
        """Zooms in to `columns` columns of the plot around `center_column` with a flat rubber
        band along the +2 V row; returns the first column of the box."""
        first = center_column - columns // 2
        self.drag(plot, first, first + columns - 1, plot.row_of_volts(2.0))
        return first

    def click_live_check(self, plot):
        wid = self.raise_window()
        self.s.click(wid, LIVE_CHECK_X, plot.widget[1] // 2)
