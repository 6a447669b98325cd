#!/usr/bin/env python3
"""Vorpane at QT_SCALE_FACTOR=2 on a 1600 x 1000 screen, with real X input: the panels and the
waveform window fit the screen, open apart, and every control can be reached.

Usage: vorpane_scale_display_test.py BUILD_DIR OUT_DIR

At this scale a panel's form (358 x 523 at scale 1) is taller than the screen: the panel fits
the screen with a scroll bar, and the wheel brings its lowest control, the waveform button, into
view.
"""

import sys

from xsession import MAIN_TITLE, PANEL_FORM, Failure, Panel, Steps, run_test, wait_until

SCALE = 2
SCREEN = (1600, 1000)
# The waveform button lies below the form's controls (see waveform_window.cpp).
FORM_HEIGHT = max(y + h for (_, y, _, h) in PANEL_FORM.values()) + 4 + 24


def on_screen(geometry, what):
    """The window's inside and the title bar above it lie on the screen."""
    x, y, w, h = geometry
    if x < 0 or y < 16 or x + w > SCREEN[0] or y + h > SCREEN[1]:
        raise Failure(f"{what} at {geometry} does not lie on the {SCREEN} screen")


class Scenario(Steps):
    def __init__(self, s):
        super().__init__(s)
        s.env["QT_SCALE_FACTOR"] = str(SCALE)
        self.panels = [Panel(s, 0), Panel(s, 5)]

    def run(self):
        self.step("panels-fit-and-open-apart", self.panels_fit)
        self.step("wheel-reaches-the-waveform-button", self.waveform_button)
        self.step("waveform-window-fits", self.waveform_fits)

    def panels_fit(self):
        self.s.start_vorpane()
        on_screen(self.s.geometry(self.s.window(MAIN_TITLE)), "the main window")
        places = []
        for panel in self.panels:
            geometry = self.s.geometry(panel.wid())
            on_screen(geometry, panel.title)
            places.append(geometry[:2])
        if places[0] == places[1]:
            raise Failure(f"both panels opened at {places[0]}")
        # The form's top row is shown and works: a click on D0's list opens it.
        wid = self.panels[0].focus()
        x, y, w, h = PANEL_FORM["convertButton"]
        self.s.click(wid, (x + w // 2) * SCALE, (y + h // 2) * SCALE)

    def waveform_button(self):
        panel = self.panels[0]
        wid = panel.focus()
        _, _, width, height = self.s.geometry(wid)
        viewport = height // SCALE
        if viewport >= FORM_HEIGHT:
            raise Failure(f"the panel is {height} px high: the form fits without scrolling, "
                          "the scale factor did not apply")
        # The wheel over a label scrolls the form; to its end after enough turns.
        x, y, _, h = PANEL_FORM["text1"]
        for _ in range(20):
            self.s.click(wid, (x + 4) * SCALE, (y + h // 2) * SCALE, button=5)
        self.s.screenshot("scrolled-to-the-end")
        offset = FORM_HEIGHT - viewport
        self.s.click(wid, (18 + 40) * SCALE, (FORM_HEIGHT - 4 - 12 - offset) * SCALE)
        self.waveform = self.s.window("ID = 0  波形")

    def waveform_fits(self):
        geometry = wait_until(lambda: (lambda g: g if g[2] > 0 else None)(
            self.s.geometry(self.waveform)), "the waveform window's geometry")
        on_screen(geometry, "the waveform window")


if __name__ == "__main__":
    sys.exit(run_test(__doc__, ["0", "5"], Scenario, "vorpane scale display test",
                      width=SCREEN[0], height=SCREEN[1]))
