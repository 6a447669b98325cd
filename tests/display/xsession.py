"""A private X session for driving the real Vorpane as a person does.

Xvfb on a free display, openbox as the window manager, pelmor-sim on a bus of its own
(PELMOR_SIM_BUS), and Vorpane started by scripts/run-demo.sh as `make run` starts it. Input is
real X input (xdotool through XTEST); what the program shows is read through window titles, the
clipboard (xclip) and screenshots (ImageMagick's import). Every wait is on a condition, bounded
by a deadline so that a hang fails instead of blocking.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
import traceback
import xml.etree.ElementTree as ElementTree
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DEADLINE_S = 60.0
POLL_S = 0.05
POINTER_ATTEMPTS = 5


# The environment that sets the language Vorpane speaks: Japanese, whatever the developer's
# own locale, or English as under an English locale. The C library need not have en_US: Vorpane
# reads the name, and the tools of the session keep a UTF-8 character type.
LANGUAGES = {
    "ja": {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "VORPANE_LANG": "ja"},
    "en": {"LANG": "en_US.UTF-8", "LC_CTYPE": "C.UTF-8"},
}
LANGUAGE_VARIABLES = ("LANG", "LANGUAGE", "VORPANE_LANG")


class Failure(Exception):
    pass


def wait_until(condition, what, deadline_s=DEADLINE_S):
    """Polls `condition` until it returns something true; returns that value."""
    end = time.monotonic() + deadline_s
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure(f"timed out after {deadline_s:.0f} s waiting for {what}")
        time.sleep(POLL_S)


def file_lines(path):
    """The lines of a recording, [] before it exists, None when its last line is cut."""
    try:
        data = Path(path).read_bytes()
    except FileNotFoundError:
        return []
    return data.decode().split("\n")[:-1] if data.endswith(b"\n") else None


def count_lines(path):
    try:
        return Path(path).read_bytes().count(b"\n")
    except FileNotFoundError:
        return 0


def form_geometry(ui_file):
    """Object name -> (x, y, width, height) of every widget of a Qt Designer form."""
    found = {}
    for widget in ElementTree.parse(ui_file).getroot().iter("widget"):
        rect = widget.find("./property[@name='geometry']/rect")
        if rect is not None:
            found[widget.get("name")] = tuple(int(rect.find(k).text)
                                              for k in ("x", "y", "width", "height"))
    return found


class Session:
    def __init__(self, build_dir, out_dir, units, width=1600, height=1200, language="ja"):
        self.build = Path(build_dir).resolve()
        self.language = LANGUAGES[language]
        self.out = Path(out_dir).resolve()
        self.units = units
        self.size = (width, height)
        self.procs = []
        self.shots = 0
        self.env = None
        self.vorpane = None
        self.sim_bus = f"vorpane-display.{os.getpid()}"

    # --- start and stop ---------------------------------------------------------------------

    def start(self):
        if self.out.exists():
            shutil.rmtree(self.out)
        self.out.mkdir(parents=True)
        for tool in ("Xvfb", "openbox", "xdotool", "xclip", "import", "xprop", "xwininfo"):
            if shutil.which(tool) is None:
                raise Failure(f"{tool} is missing (scripts/install-deps.sh installs it)")
        self._start_x()
        self._start_window_manager()
        self._start_simulator()
        return self

    def _spawn(self, args, log_name, **kwargs):
        log = open(self.out / log_name, "wb")
        proc = subprocess.Popen(args, stdout=kwargs.pop("stdout", log), stderr=log,
                                stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.procs.append(proc)
        return proc

    def _start_x(self):
        # -displayfd: the server picks a free display number and writes it to the pipe.
        read_end, write_end = os.pipe()
        w, h = self.size
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{w}x{h}x24",
                     "-nolisten", "tcp", "-noreset"], "xvfb.log", pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        end = time.monotonic() + DEADLINE_S
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                if time.monotonic() > end:
                    raise Failure("Xvfb did not start")
                chunk = pipe.read(1)
                if not chunk:
                    raise Failure("Xvfb ended before it chose a display")
                number += chunk
        self.display = f":{int(number)}"
        runtime = self.out / "runtime"
        runtime.mkdir(mode=0o700)
        self.env = {name: value for name, value in os.environ.items()
                    if name not in LANGUAGE_VARIABLES and not name.startswith("LC_")}
        self.env.update(self.language, DISPLAY=self.display, PELMOR_SIM_BUS=self.sim_bus,
                        XDG_RUNTIME_DIR=str(runtime),
                        # Vorpane's settings (window places) stay with the session.
                        XDG_CONFIG_HOME=str(self.out / "config"))
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"):
            self.env.pop(name, None)

    def _start_window_manager(self):
        self._spawn(["openbox", "--sm-disable"], "openbox.log", env=self.env)
        wait_until(lambda: "window id" in self._run(["xprop", "-root",
                                                      "_NET_SUPPORTING_WM_CHECK"], check=False),
                   "openbox to manage the display")

    def _start_simulator(self):
        args = [str(self.build / "simulator" / "pelmor-sim"), "run"]
        for unit in self.units:
            args += ["--unit", unit]
        sim = self._spawn(args, "pelmor-sim.log", env=self.env, stdout=subprocess.PIPE)
        line = sim.stdout.readline().decode()
        if not line.startswith("ready"):
            raise Failure(f"pelmor-sim did not start: {line!r}")

    def start_vorpane(self):
        """Vorpane as `make run` starts it: scripts/run-demo.sh finds this session's simulator
        on PELMOR_SIM_BUS and opens the build's vorpane on this display."""
        self.vorpane = self._spawn(["bash", str(ROOT / "scripts" / "run-demo.sh"), str(self.build)],
                                   "vorpane.log", env=self.env, cwd=self.out)
        return self.vorpane

    def close_vorpane(self, main, *titles):
        """Ends Vorpane with the window manager's close request on its main window `main`
        (Alt+F4, as the close box is); it must end with status 0, and none of the windows
        `titles` may stay on the screen."""
        self.click_title_bar(main)
        self.key("alt+F4")
        status = self.vorpane.wait(timeout=60)
        if status != 0:
            raise Failure(f"vorpane ended with status {status}")
        for title in titles:
            if self.windows(title):
                raise Failure(f"'{title}' is still on the screen")

    def folder(self, name):
        """A new folder `name` in the output folder (recordings the scenario writes)."""
        path = self.out / name
        path.mkdir()
        return path

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()

    # --- looking ----------------------------------------------------------------------------

    def _run(self, args, check=True, timeout=30, input_bytes=None):
        result = subprocess.run(args, env=self.env, capture_output=True, timeout=timeout,
                                input=input_bytes)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(args)} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    def windows(self, title):
        """Visible windows whose whole title is `title`."""
        out = self._run(["xdotool", "search", "--onlyvisible", "--name",
                         "^" + re.escape(title) + "$"], check=False)
        return [w for w in out.split() if w.isdigit()]

    def window(self, title, deadline_s=DEADLINE_S):
        return wait_until(lambda: (self.windows(title) or [None])[-1], f"window '{title}'",
                          deadline_s)

    def gone(self, title, deadline_s=DEADLINE_S):
        wait_until(lambda: not self.windows(title), f"window '{title}' to close", deadline_s)

    def geometry(self, wid):
        """(x, y, width, height) of a window's inside, in screen coordinates."""
        # xwininfo's absolute position is right under a reparenting window manager, where
        # xdotool's getwindowgeometry is not.
        out = self._run(["xwininfo", "-id", wid])
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                               "Width", "Height"))

    def active_window(self):
        return self._run(["xdotool", "getactivewindow"], check=False).strip()

    def title(self, wid):
        return self._run(["xdotool", "getwindowname", wid]).strip()

    def screenshot(self, name):
        self.shots += 1
        path = self.out / f"{self.shots:02d}-{name}.png"
        self._run(["import", "-display", self.display, "-window", "root", str(path)], check=False)
        return path

    def window_png(self, wid, path):
        """The window with its frame, as the user sees it."""
        self._run(["import", "-display", self.display, "-frame", "-window", wid, str(path)])

    def clipboard(self):
        return self._run(["xclip", "-o", "-selection", "clipboard"], check=False, timeout=10)

    # --- doing ------------------------------------------------------------------------------

    def move_to(self, x, y):
        """Moves the pointer to (x, y) on the screen and waits until it is there."""
        # xdotool's --sync waits for a motion, which never comes when the pointer is there.
        if self.pointer() != (x, y):
            self._run(["xdotool", "mousemove", "--sync", str(x), str(y)])

    def pointer(self):
        """Where the pointer is on the screen."""
        # getmouselocation also asks for the window under the pointer, which fails with
        # BadWindow when that window is destroyed in between: ask again then.
        for attempt in range(POINTER_ATTEMPTS):
            result = subprocess.run(["xdotool", "getmouselocation"], env=self.env,
                                    capture_output=True, timeout=30)
            if result.returncode == 0:
                where = dict(field.split(":") for field in result.stdout.decode().split()
                             if ":" in field)
                return int(where["x"]), int(where["y"])
            if attempt + 1 == POINTER_ATTEMPTS:
                raise Failure("xdotool getmouselocation failed: " +
                              result.stderr.decode(errors="replace"))
        return None

    def click_at(self, x, y, button=1):
        self.move_to(x, y)
        self._run(["xdotool", "click", str(button)])

    def click(self, wid, x, y, button=1):
        """A click at (x, y) inside window `wid`."""
        wx, wy, _, _ = self.geometry(wid)
        self.click_at(wx + x, wy + y, button)

    def click_title_bar(self, wid):
        """Raises and focuses a window through its title bar, as a person does."""
        wx, wy, w, _ = self.geometry(wid)
        self.click_at(wx + min(60, w // 4), wy - 8)

    def key(self, *keys):
        self._run(["xdotool", "key", "--clearmodifiers"] + list(keys))

    def type_text(self, text):
        self._run(["xdotool", "type", "--clearmodifiers", "--delay", "20", text], timeout=120)

    def answer_box(self, title, *expected, owner=None):
        """Reads a message box's text (a click on it, Ctrl+A, Ctrl+C), checks it and closes the
        box with the keyboard."""
        box = self.window(title)
        if owner is not None:
            owner.raise_window()
        self.click_title_bar(box)
        wait_until(lambda: self.active_window() == box, f"'{title}' to be active", 10)
        _, _, width, _ = self.geometry(box)
        last = [None]

        def copied():
            # Copied again on every attempt: a copy made before the text had the focus leaves
            # the clipboard as it was, and would be read as the box's text until the deadline.
            self.click(box, width // 2 + 20, 22)  # on the first line of the text
            self.key("ctrl+a")
            self.key("ctrl+c")
            last[0] = self.clipboard()
            return last[0] if all(e in last[0] for e in expected) else None

        try:
            text = wait_until(copied, f"the text of '{title}' to hold {expected}", 20)
        except Failure as failure:
            raise Failure(f"{failure}; it last read {last[0]!r}") from None
        self.key("Return")  # the box's default button, OK
        self.gone(title)
        return text

    def save_as(self, stem):
        """Types a file name without extension into the open save dialog and saves; returns the
        path of the recording (the dialog adds ".dat") once it exists."""
        box = self.window("Save As")
        if self.active_window() != box:
            self.click_title_bar(box)
            wait_until(lambda: self.active_window() == box, "'Save As' to be active", 10)
        self.type_text(str(stem))
        self.key("Return")
        self.gone("Save As")
        path = Path(str(stem) + ".dat")
        wait_until(path.exists, f"{path} to be created")
        return path

    def sim_ctl(self, *args):
        return self._run([str(self.build / "simulator" / "pelmor-sim"), "ctl"] + list(args))


# --- Vorpane's windows --------------------------------------------------------------------------

MAIN_TITLE = "PELMOR-Q8サンプルプログラム"
PANEL_FORM = form_geometry(ROOT / "SampleProgram" / "vorpane_qt" / "dev_form_window.ui")


def volts(code):
    return f"{(code - 2048) / 2048 * 2.5:.3f}"


class Panel:
    def __init__(self, session, device_id):
        self.s = session
        self.device_id = device_id
        self.title = f"ID = {device_id}  Panel"

    def wid(self):
        return self.s.window(self.title)

    def focus(self):
        """Raises the panel above the others, as a click on its title bar does."""
        wid = self.wid()
        if self.s.active_window() != wid:
            self.raise_window()
            wait_until(lambda: self.s.active_window() == wid, f"{self.title} to be active", 10)
        return wid

    def raise_window(self):
        """A click on the panel's bottom-left corner, which is blank and stays uncovered in the
        cascade: the next panel starts lower and further right, the previous one ends higher.
        The window manager raises the panel with the dialogs it owns."""
        wid = self.wid()
        _, _, _, height = self.s.geometry(wid)
        self.s.click(wid, 5, height - 4)

    def click(self, name, button=1):
        x, y, w, h = PANEL_FORM[name]
        self.s.click(self.focus(), x + w // 2, y + h // 2, button)

    def copy(self, name):
        """The text of a value field, selected with the keyboard and copied to the clipboard."""
        x, y, w, h = PANEL_FORM[name]
        self.s.click(self.focus(), x + 4, y + h // 2)
        self.s.key("ctrl+a")
        self.s.key("ctrl+c")
        return self.s.clipboard()

    def wait_value(self, name, expected):
        check = expected if callable(expected) else (lambda text: text == expected)
        return wait_until(lambda: (lambda t: t if check(t) else None)(self.copy(name)),
                          f"{self.title} {name} to show {expected}")

    def result_message_after_cut_reply(self, caption, *expected):
        """A reply cut short makes the unit's next CH1 conversion fail: the result message
        under `caption`, modal to the panel, must hold `expected`; CH2 is converted after it."""
        before = self.copy("ch2Volts")
        self.s.sim_ctl("fault", str(self.device_id), "short-reply", "on", "A")
        self.click("convertButton")
        self.s.window(caption)
        self.s.screenshot("result-message")
        self.s.answer_box(caption, *expected, owner=self)
        self.wait_value("ch2Volts", lambda text: text not in ("", before))

    def replace_text(self, name, text):
        self.click(name)
        self.s.key("ctrl+a")
        self.s.key("BackSpace")
        if text:
            self.s.type_text(text)


# --- a scenario of steps ------------------------------------------------------------------------

class Steps:
    """Runs a scenario's steps in order; each leaves a screenshot of the whole screen."""

    def __init__(self, session):
        self.s = session

    def step(self, name, action):
        print(f"step: {name}", flush=True)
        started = time.monotonic()
        try:
            action()
        finally:
            self.s.screenshot(name)
            print(f"  ({time.monotonic() - started:.1f} s)", flush=True)


def run_test(usage, units, scenario, name, language="ja", **screen):
    """The main program of a display test: `usage` without BUILD_DIR OUT_DIR, else a session
    with `units`, Vorpane speaking `language` (and the screen's `width` and `height` when given),
    on which `scenario(session).run()` runs; a failure prints where the screenshots are and the
    ends of the logs. Returns the exit status."""
    if len(sys.argv) != 3:
        print(usage, file=sys.stderr)
        return 2
    session = Session(sys.argv[1], sys.argv[2], units, language=language, **screen)
    try:
        session.start()
        scenario(session).run()
        print(f"{name}: every step passed")
        return 0
    except (Failure, Exception) as error:  # noqa: BLE001 - every failure ends in the report
        traceback.print_exc()
        session.screenshot("failure")
        print(f"FAILED: {error}\nScreenshots and logs: {session.out}", file=sys.stderr)
        for log in ("vorpane.log", "pelmor-sim.log"):
            path = session.out / log
            if path.exists():
                print(f"--- {log}\n{path.read_text(errors='replace')[-3000:]}", file=sys.stderr)
        return 1
    finally:
        session.stop()
