#!/usr/bin/env python3
"""Renders the README's pictures of Vorpane from the real program on a real display.

Usage: render_screenshots.py BUILD_DIR IMAGES_DIR

Vorpane starts as `make run` starts it, on Xvfb with openbox, against a pelmor-sim of its own
(unit 0 with a sine on CH1 and -0.75 V on CH2, unit 5), and is worked with real X input. The
windows are taken with their frames: main-window.png, panel.png (after a conversion) and
panel-recording.png (during a recording).
"""

import sys
import tempfile
from pathlib import Path

from xsession import MAIN_TITLE, Panel, Session, wait_until


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    images = Path(sys.argv[2]).resolve()
    images.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="vorpane-screenshots."))
    session = Session(sys.argv[1], work / "session",
                      ["0:sine,freq=50,amp=1.2:dc,v=-0.75", "5"])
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

        panel.click("startButton")
        session.window("Save As")
        session.type_text(str(work / "recording"))
        session.key("Return")
        session.gone("Save As")
        panel.click("softTriggerButton")
        panel.wait_value("status", lambda text: text.startswith("Status = ") and
                         int(text.split("=")[-1]) >= 20000)
        panel.click("clockOutRequest")  # the selection off the status line
        session.window_png(panel.wid(), images / "panel-recording.png")
        panel.click("stopButton")
        panel.wait_value("status", lambda text: text.startswith("TotalLen = "))
        session.click_title_bar(main_window)
        session.key("alt+F4")
        session.vorpane.wait(timeout=60)
        print(f"render-screenshots: wrote {images}/main-window.png, panel.png, panel-recording.png")
        return 0
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
