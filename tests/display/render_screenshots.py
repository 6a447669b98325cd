#!/usr/bin/env python3
"""Renders the README's pictures of Vorpane from the real program on a real display.

Usage: render_screenshots.py BUILD_DIR IMAGES_DIR

Vorpane starts as `make run` starts it, on Xvfb with openbox, against a pelmor-sim of its own
(unit 0 with a 1 Hz sine on CH1 and a 2 Hz square on CH2, unit 5), and is worked with real X
input. The windows are taken with their frames: main-window.png, panel.png (after a
conversion), panel-recording.png (during a recording), and the panel's waveform window:
waveform-recording.png (during a recording triggered on the sine's rising zero crossing, 5,000
pairs before the trigger), waveform.png (the whole recording after Stop) and waveform-zoom.png
(zoomed with two rubber bands to single samples around an edge of CH2, the mouse on it).
"""

import sys
import tempfile
from pathlib import Path

from trace_image import CH1, CH2, TRIGGER, middle_edge, single_samples_edge_problems, volts_code
from waveform_view import WaveformWindow, click_waveform_button
from xsession import MAIN_TITLE, Panel, Session, count_lines, wait_until

UNIT = "0:sine,freq=1,amp=1.2:square,freq=2,amp=0.8,offset=-0.6"
CH2_HIGH, CH2_LOW = volts_code(0.2), volts_code(-1.4)
PRE_TRIGGER = 5000


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    images = Path(sys.argv[2]).resolve()
    images.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="vorpane-screenshots."))
    session = Session(sys.argv[1], work / "session", [UNIT, "5"])
    try:
        session.start()
        session.start_vorpane()
        main_window = session.window(MAIN_TITLE)
        panel = Panel(session, 0)
        panel.wait_value("d0Level", "Low")
        panel.focus()
        panel.click("convertButton")
        panel.wait_value("ch1Volts", lambda text: text != "")
        session.click_title_bar(main_window)
        session.window_png(main_window, images / "main-window.png")
        panel.focus()
        panel.click("clockOutRequest")  # the selection off the value read above
        session.window_png(panel.wid(), images / "panel.png")

        # Signal Up (four entries below Soft) at 0 V on CH1, with pairs before the trigger.
        panel.click("triggerType")
        session.key("Down", "Down", "Down", "Down", "Return")
        panel.replace_text("triggerLevel", "0")
        panel.replace_text("preTrigger", str(PRE_TRIGGER))
        click_waveform_button(session, panel)
        window = WaveformWindow(session, 0)
        window.wid()
        panel.click("startButton")
        path = session.save_as(work / "recording")
        panel.wait_value("status", lambda text: text.startswith("Status = ") and
                         int(text.split("=")[-1]) >= 20000)
        panel.click("clockOutRequest")  # the selection off the status line
        session.window_png(panel.wid(), images / "panel-recording.png")

        wait_until(lambda: count_lines(path) >= 75000, "75,000 lines in the recording")
        window.raise_window()
        session.move_to(0, 0)  # no cursor readout
        session.window_png(window.wid(), images / "waveform-recording.png")
        panel.click("stopButton")
        status = panel.wait_value("status", lambda text: text.startswith("TotalLen = "))
        total = int(status.split("=")[1])
        session.move_to(0, 0)
        whole = window.wait_image("whole", lambda plot: [] if plot.columns(CH1)[-1] and any(
            plot.columns(TRIGGER)) else ["the whole recording, its trigger marked"])
        session.window_png(window.wid(), images / "waveform.png")

        # To some 1,500 pairs around an edge of CH2, then to some 60 pairs: single samples.
        high, low = whole.row_of_code(CH2_HIGH), whole.row_of_code(CH2_LOW)
        window.zoom(whole, middle_edge(whole, CH2, high, low),
                    max(5, round(1500 * whole.width / total)))
        zoomed = window.wait_image("zoomed", lambda plot: [] if middle_edge(
            plot, CH2, high, low) is not None else ["an edge of CH2"])
        window.zoom(zoomed, middle_edge(zoomed, CH2, high, low), round(60 * zoomed.width / 1500))
        middle = zoomed.row_of_volts(-0.6)
        samples = window.wait_image(
            "samples", lambda plot: single_samples_edge_problems(plot, CH2, middle))
        crossing = samples.xs_in_row(middle, CH2)
        at = window.to_screen(samples, crossing[0] + 4, samples.row_of_volts(1.8))
        window.copy_readout(cursor=at, check=lambda text: "#" in text,
                            what="the readout to name the sample under the mouse")
        session.move_to(at[0], at[1] + 1)  # the line written again: its selection gone
        session.window_png(window.wid(), images / "waveform-zoom.png")

        session.click_title_bar(main_window)
        session.key("alt+F4")
        session.vorpane.wait(timeout=60)
        print(f"render-screenshots: wrote {images}/main-window.png, panel.png, "
              "panel-recording.png, waveform-recording.png, waveform.png, waveform-zoom.png")
        return 0
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
