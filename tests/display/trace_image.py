"""Reads Vorpane's waveform plot back from a screenshot of its window.

The plot is a dark rectangle with fixed margins around the drawing area; the range is ±2.5 V
from the top row to the bottom row of that area, and every channel has its own colour. Images
are read through ImageMagick (`convert FILE ppm:-`), so that only the standard library is
needed here.
"""

import subprocess

BACKGROUND = (16, 20, 24)
GRID = (58, 64, 72)
CH1 = (240, 208, 32)
CH2 = (48, 200, 240)
TRIGGER = (230, 60, 60)
BANNER_WARNING = (255, 160, 40)
# Between the plot widget's edge and the drawing area: left, top, right, bottom.
MARGINS = (52, 22, 10, 30)
FULL_SCALE_VOLTS = 2.5


def code_volts(code):
    return (code - 2048) / 2048 * FULL_SCALE_VOLTS


def volts_code(volts):
    return min(max(round(volts / FULL_SCALE_VOLTS * 2048) + 2048, 0), 4095)


class Image:
    def __init__(self, path):
        data = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], check=True,
                              capture_output=True, timeout=60).stdout
        # P6 <width> <height> <max>\n<pixels>
        fields = data.split(maxsplit=4)
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError(f"{path}: not an 8-bit image")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = fields[4]
        self.row_bytes = 3 * self.width

    def row(self, y):
        return self.pixels[y * self.row_bytes:(y + 1) * self.row_bytes]

    def xs_of(self, y, color, x0=0, x1=None):
        """The columns in [x0, x1) of row y that have exactly `color`."""
        row = self.row(y)
        pattern = bytes(color)
        end = 3 * (self.width if x1 is None else x1)
        found = []
        at = row.find(pattern, 3 * x0, end)
        while at >= 0:
            if at % 3 == 0:
                found.append(at // 3)
                at = row.find(pattern, at + 3, end)
            else:
                at = row.find(pattern, at + 1, end)
        return found


class Plot:
    """The drawing area of the plot in a window image, and what is drawn in it."""

    def __init__(self, image):
        self.image = image
        top = left = None
        bottom = right = -1
        for y in range(image.height):
            xs = image.xs_of(y, BACKGROUND)
            if xs:
                top = y if top is None else top
                bottom = y
                left = xs[0] if left is None else min(left, xs[0])
                right = max(right, xs[-1])
        if top is None:
            raise ValueError("no plot in the image")
        self.widget = (left, top, right - left + 1, bottom - top + 1)
        self.left = left + MARGINS[0]
        self.top = top + MARGINS[1]
        self.width = right - MARGINS[2] - self.left + 1
        self.height = bottom - MARGINS[3] - self.top + 1

    def banner_warns(self):
        """Whether the banner above the drawing area is written in the warning colour (its
        text is smoothed, so this looks for the colour's hue, not its exact value)."""
        r0, g0, _ = BANNER_WARNING
        left, top, width, _ = self.widget
        for y in range(top, self.top):
            row = self.image.row(y)
            hits = 0
            for x in range(left, left + width):
                r, g, b = row[3 * x:3 * x + 3]
                if r > 120 and abs(g / r - g0 / r0) < 0.08 and b < 0.3 * r:
                    hits += 1
            if hits >= 3:
                return True
        return False

    def row_of_volts(self, volts):
        """The row the plot draws `volts` at, with the full range shown."""
        fraction = (FULL_SCALE_VOLTS - volts) / (2 * FULL_SCALE_VOLTS)
        return self.top + round(fraction * (self.height - 1))

    def row_of_code(self, code):
        return self.row_of_volts(code_volts(code))

    def columns(self, color):
        """Per column of the drawing area, the (top, bottom) rows in `color`, or None."""
        spans = [None] * self.width
        for y in range(self.top, self.top + self.height):
            for x in self.image.xs_of(y, color, self.left, self.left + self.width):
                c = x - self.left
                spans[c] = (y, y) if spans[c] is None else (spans[c][0], y)
        return spans

    def count(self, color):
        return sum(len(self.image.xs_of(y, color, self.left, self.left + self.width))
                   for y in range(self.top, self.top + self.height))

    def xs_in_row(self, y, color):
        return [x - self.left for x in self.image.xs_of(y, color, self.left,
                                                         self.left + self.width)]


def edge_columns(spans, high_row, low_row):
    """The columns whose drawn span reaches from `high_row` to `low_row`: a step."""
    return [c for c, span in enumerate(spans)
            if span is not None and span[0] <= high_row + 1 and span[1] >= low_row - 1]


def middle_edge(plot, color, high_row, low_row):
    """The step of `color` nearest the middle of the plot, or None."""
    steps = edge_columns(plot.columns(color), high_row, low_row)
    return min(steps, key=lambda c: abs(c - plot.width // 2)) if steps else None


def single_samples_edge_problems(plot, color, middle_row):
    """What keeps the plot from showing single samples of `color` joined by a line that passes
    `middle_row` once (an edge between two samples): an empty list when it does."""
    crossing = plot.xs_in_row(middle_row, color)
    if not crossing or crossing[-1] - crossing[0] > 3:
        return [f"the line crosses row {middle_row} at columns {crossing}, not once"]
    if plot.count(color) < plot.width:
        return ["no line of single samples across the plot"]
    return []


def square_wave_problems(spans, high_row, low_row, half_period_columns, tolerance=2):
    """What keeps the drawn columns from being a square wave between `high_row` and `low_row`
    that steps every `half_period_columns`: every column at the high row, the low row, or both
    (a step), the levels alternating, the steps evenly spaced. An empty list when it is one."""
    def near(row, expected):
        return abs(row - expected) <= 1

    kinds = []
    for span in spans:
        if span is None:
            kinds.append(None)
        elif near(span[0], high_row) and near(span[1], high_row):
            kinds.append("H")
        elif near(span[0], low_row) and near(span[1], low_row):
            kinds.append("L")
        elif near(span[0], high_row) and near(span[1], low_row):
            kinds.append("S")
        else:
            kinds.append("X")
    # A column or two at either end may be empty (the recording's first and last pairs).
    first = next((i for i, k in enumerate(kinds) if k is not None), len(kinds))
    last = max((i for i, k in enumerate(kinds) if k is not None), default=-1)
    problems = []
    if first > 2 or last < len(kinds) - 3:
        problems.append(f"the trace covers columns {first}..{last} of {len(kinds)}")
    drawn = kinds[first:last + 1]
    odd = [first + i for i, k in enumerate(drawn) if k in (None, "X")]
    if odd:
        problems.append(f"{len(odd)} columns neither at {high_row} nor at {low_row}, "
                        f"first at column {odd[0]}: {spans[odd[0]]}")
        return problems
    # An edge is one step column, or two when the pairs of one column's extremes reach into the
    # next (the decimation's buckets do not end at column bounds).
    steps, runs = [], []
    for i, k in enumerate(drawn):
        if k == "S" and (i == 0 or drawn[i - 1] != "S"):
            steps.append(first + i)
            runs.append(0)
        if k == "S":
            runs[-1] += 1
    if any(run > 2 for run in runs):
        problems.append(f"an edge drawn {max(runs)} columns wide; edges at {steps}")
    levels = [k for i, k in enumerate(drawn) if k != "S" and (i == 0 or drawn[i - 1] == "S")]
    if any(a == b for a, b in zip(levels, levels[1:])):
        problems.append(f"the levels between steps do not alternate: {''.join(levels)}")
    gaps = [b - a for a, b in zip(steps, steps[1:])]
    wrong = [g for g in gaps if abs(g - half_period_columns) > tolerance]
    if wrong:
        problems.append(f"steps {wrong} columns apart, expected {half_period_columns:.1f} ± "
                        f"{tolerance}; steps at {steps}")
    expected_steps = int(len(drawn) / half_period_columns)
    if len(steps) < expected_steps - 1:
        problems.append(f"{len(steps)} steps, expected about {expected_steps}")
    return problems
