"""Files that pelmorctl writes, read by programs that no one here wrote: h5py and h5dump for
HDF5, sigrok-cli for sigrok sessions, pandas for CSV; each compared sample by sample with the
counter pattern that made them. Also the conversion round trip through every format.

Usage: real_readers_test.py PELMORCTL
"""
import csv
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PELMORCTL = sys.argv.pop(1) if len(sys.argv) > 1 else "pelmorctl"
SAMPLES = 30000
VOLTS_PER_CODE = 2.5 / 2048


def ch1(i):
    return i % 4096


def ch2(i):
    return 4095 - i % 4096


def volts(code):
    return (code - 2048) * VOLTS_PER_CODE


def run(*args):
    done = subprocess.run([PELMORCTL, *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"pelmorctl {' '.join(args)}: {done.returncode}: {done.stderr}")


class RealReaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="pelmor-readers-")
        cls.dat = os.path.join(cls.dir, "run.dat")
        with open(cls.dat, "w") as out:
            out.writelines(f"{ch1(i)},{ch2(i)}\n" for i in range(SAMPLES))
        run("convert", cls.dat, "-o", cls.path("run.h5"), "--channels", "1,2",
            "--period", "100us", "--unit", "3")
        run("convert", cls.path("run.h5"), "-o", cls.path("run.csv"))
        run("convert", cls.path("run.h5"), "-o", cls.path("run.sr"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def test_h5py_reads_every_sample_and_the_description(self):
        try:
            import h5py
            import numpy as np
        except ImportError as missing:
            self.skipTest(f"{missing}")
        with h5py.File(self.path("run.h5"), "r") as f:
            codes = f["codes"][:]
            self.assertEqual(codes.dtype, np.uint16)
            self.assertEqual(codes.shape, (SAMPLES, 2))
            index = np.arange(SAMPLES)
            np.testing.assert_array_equal(codes[:, 0], index % 4096)
            np.testing.assert_array_equal(codes[:, 1], 4095 - index % 4096)
            scale = f["codes"].attrs["scale"]
            offset = f["codes"].attrs["offset"]
            self.assertEqual(f["codes"].attrs["units"], "V")
            np.testing.assert_allclose((codes[:5, 0] + offset) * scale,
                                       [volts(ch1(i)) for i in range(5)])
            attrs = f.attrs
            self.assertEqual(attrs["unit_id"], 3)
            self.assertEqual(attrs["channels"], "CH1,CH2")
            self.assertEqual(attrs["requested_period_ns"], 100000)
            self.assertEqual(attrs["sample_rate_hz"], 10000.0)
            self.assertEqual(attrs["sample_count"], SAMPLES)
            self.assertEqual(attrs["trigger_type"], "soft")

    def test_h5dump_reads_the_dataset(self):
        if shutil.which("h5dump") is None:
            self.skipTest("no h5dump")
        out = subprocess.run(["h5dump", "-d", "/codes", "-s", "4095,0", "-c", "2,2",
                              self.path("run.h5")], capture_output=True, text=True, check=True)
        # Rows 4095 and 4096: the counter wraps from 4095 to 0 on CH1 and from 0 to 4095 on CH2.
        self.assertIn("(4095,0): 4095, 0,", out.stdout.replace("\n", " ").replace("  ", " "))
        self.assertIn("4096,0): 0, 4095", out.stdout.replace("\n", " ").replace("  ", " "))

    def test_sigrok_cli_gives_the_volts_to_one_lsb(self):
        if shutil.which("sigrok-cli") is None:
            self.skipTest("no sigrok-cli")
        show = subprocess.run(["sigrok-cli", "-i", self.path("run.sr"), "--show"],
                              capture_output=True, text=True, check=True).stdout
        self.assertIn("Samplerate: 10000", show)
        self.assertIn(f"Analog sample count: {SAMPLES}", show)
        # sigrok-cli's csv output prints full precision for one analog channel at a time.
        for channel, pattern in (("CH1", ch1), ("CH2", ch2)):
            out = subprocess.run(["sigrok-cli", "-i", self.path("run.sr"), "-C", channel,
                                  "-O", "csv"], capture_output=True, text=True, check=True).stdout
            values = [float(line.split(",")[-1]) for line in out.splitlines()
                      if line and not line.startswith(";") and not line[0].isalpha()]
            self.assertEqual(len(values), SAMPLES, channel)
            worst = max(abs(v - volts(pattern(i))) for i, v in enumerate(values))
            self.assertLessEqual(worst, VOLTS_PER_CODE, channel)

    def test_pandas_reads_the_csv_skipping_the_description(self):
        try:
            import pandas
        except ImportError as missing:
            self.skipTest(f"{missing}")
        frame = pandas.read_csv(self.path("run.csv"), comment="#")
        self.assertEqual(list(frame.columns), ["time_s", "ch1_V", "ch2_V"])
        self.assertEqual(len(frame), SAMPLES)
        for i in (0, 1, 4095, 4096, SAMPLES - 1):
            self.assertAlmostEqual(frame["ch1_V"][i], volts(ch1(i)), delta=1e-4)
            self.assertAlmostEqual(frame["ch2_V"][i], volts(ch2(i)), delta=1e-4)
            self.assertAlmostEqual(frame["time_s"][i], i * 1e-4, delta=1e-9)
        with open(self.path("run.csv")) as f:
            comments = dict(line[2:].rstrip("\n").split(": ", 1) for line in f
                            if line.startswith("# "))
        self.assertEqual(comments["unit_id"], "3")
        self.assertEqual(comments["sample_rate_hz"], "10000")

    def test_conversions_through_every_format_keep_every_sample(self):
        chain = ["run.h5", "chain.csv", "chain.sr", "chain.h5", "back.dat"]
        for source, target in zip(chain, chain[1:]):
            run("convert", self.path(source), "-o", self.path(target))
        with open(self.dat) as a, open(self.path("back.dat")) as b:
            self.assertEqual(a.read(), b.read())
        with open(self.path("back.dat.json")) as sidecar:
            description = json.load(sidecar)
        self.assertEqual(description["unit_id"], 3)
        self.assertEqual(description["sample_count"], SAMPLES)

    def test_bad_inputs_fail_with_a_reason(self):
        cases = [
            (["convert", self.dat, "-o", self.path("x.h5")], 1),  # no sidecar, no settings
            (["convert", self.path("run.h5"), "-o", self.path("x.txt")], 2),  # unknown format
            (["convert", self.path("run.h5"), "-o", self.path("run.h5")], 2),  # itself
            (["convert", self.path("run.csv"), "--input-format", "h5", "-o", self.path("x.sr")], 1),
            (["convert", self.dat, "-o", self.path("x.h5"), "--period", "100us"], 2,
             "needs both --channels and --period"),
            # The settings of a .dat given for a file that has its own
            (["convert", self.path("run.h5"), "-o", self.path("x.csv"), "--period", "100us"], 2,
             "describes itself"),
        ]
        for args, status, *reason in cases:
            done = subprocess.run([PELMORCTL, *args], capture_output=True, text=True)
            self.assertEqual(done.returncode, status, args)
            self.assertTrue(done.stderr.strip(), args)
            for text in reason:
                self.assertIn(text, done.stderr, args)


if __name__ == "__main__":
    unittest.main()
