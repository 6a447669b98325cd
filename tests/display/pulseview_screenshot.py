#!/usr/bin/env python3
"""Renders the README's picture of a sigrok session that pelmorctl wrote, as PulseView shows it.

Usage: pulseview_screenshot.py BUILD_DIR PNG

On Xvfb with openbox and a pelmor-sim of its own (unit 0: a 50 Hz sine on CH1, a 20 Hz triangle
on CH2), `pelmorctl record` writes 2,000 samples at 100 us to scope.sr; Debian's PulseView opens
it (`pulseview -i scope.sr`) with a fresh configuration, is zoomed to fit (its key F), and its
window is taken with the frame once both analog traces are drawn across the view. Fails when
they are not.
"""

import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from trace_image import Image
from xsession import Failure, Session, wait_until

# Peaks within one division of PulseView's autoranged 2 V/div, so that no trace is cut at the
# top of the view.
UNIT = "0:sine,freq=50,amp=1.5:triangle,freq=20,amp=1.2"
RECORD = ["record", "0", "--period", "100us", "--samples", "2000", "--channels", "1,2"]
# PulseView's default colours of the first two analog channels.
CH1_COLOUR = (196, 160, 0)
CH2_COLOUR = (135, 32, 122)
WINDOW_SIZE = (1000, 600)
# Room for the traces: PulseView's default of 51 px per division makes them thin.
PULSEVIEW_CONF = "[Settings]\nGeneral_Language=en\nView_DefaultDivHeight=110\n"


def columns_with(image, colour, tolerance=40):
    """The number of image columns holding a pixel near `colour` (lines are antialiased)."""
    found = set()
    for y in range(image.height):
        row = image.row(y)
        for x in range(image.width):
            if x not in found and all(abs(row[3 * x + i] - colour[i]) <= tolerance
                                      for i in range(3)):
                found.add(x)
    return len(found)


def traces_drawn(path):
    """True when both channels' colours reach across most of the window's width."""
    image = Image(path)
    wanted = image.width * 3 // 4
    return all(columns_with(image, c) >= wanted for c in (CH1_COLOUR, CH2_COLOUR))


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build = Path(sys.argv[1]).resolve()
    target = Path(sys.argv[2]).resolve()
    work = Path(tempfile.mkdtemp(prefix="pulseview-screenshot."))
    failed = True
    session = Session(build, work / "session", [UNIT], width=1280, height=800, language="en")
    try:
        session.start()
        recording = session.out / "scope.sr"
        done = subprocess.run([str(build / "tools" / "pelmorctl" / "pelmorctl"), *RECORD, "-o",
                               str(recording)], env=session.env, capture_output=True, text=True,
                              timeout=60)
        if done.returncode != 0:
            raise Failure(f"pelmorctl record failed: {done.stderr.strip()}")
        print((done.stdout + done.stderr).strip())
        conf = Path(session.env["XDG_CONFIG_HOME"]) / "sigrok" / "PulseView.conf"
        conf.parent.mkdir(parents=True, exist_ok=True)
        conf.write_text(PULSEVIEW_CONF)
        session._spawn(["pulseview", "-c", "-i", str(recording)], "pulseview.log",
                       env=session.env, cwd=session.out)
        window = session.window(f"{recording.name} - PulseView")
        session._run(["xdotool", "windowsize", "--sync", window, *map(str, WINDOW_SIZE)])
        session.click_title_bar(window)
        wait_until(lambda: session.active_window() == window, "PulseView to be active", 20)
        session.key("f")  # zoom to fit
        session.move_to(0, 0)  # no hover marker in the picture
        shot = session.out / "pulseview.png"

        def drawn():
            session.window_png(window, shot)
            return traces_drawn(shot)

        wait_until(drawn, "PulseView to draw both traces across its view")
        target.parent.mkdir(parents=True, exist_ok=True)
        # A palette keeps the picture small; the traces' colours survive it.
        subprocess.run(["convert", str(shot), "-strip", "-colors", "64", f"PNG8:{target}"],
                       check=True, timeout=60)
        print(f"wrote {target} ({target.stat().st_size // 1024} KB)")
        failed = False
        return 0
    except Failure as error:
        session.screenshot("failure")
        print(f"FAILED: {error}\nScreenshots and logs: {session.out}", file=sys.stderr)
        return 1
    finally:
        session.stop()
        if not failed:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
