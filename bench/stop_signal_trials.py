#!/usr/bin/env python3
"""Stop-signal trials: SIGTERM at random moments of runs of the hexa8 cantilever of 160 x 16 x 16
on 8 threads, headless and in the window on an X server of its own (Xvfb), and what each stop
left behind.

    bench/stop_signal_trials.py [--build build] [--runs 100] [--seed 1] [--steps 2]
                                [--threads 8] [--modes headless,window] [--bound 1.0]
                                [--size 160x16x16] [--keep folder]

For each mode the script first runs the job to its end once, to learn how long a run lasts (from
the moment its log appears to the end of the process, or in the window to its last log line).
Then every trial starts the job afresh in a folder of its own and sends SIGTERM after a delay
drawn uniformly from that span (seeded: the same seed gives the same moments). A run that ends
by itself before its moment (runs are faster or slower as the machine is busy), or was leaving
after its last line as the signal came (status 0), is counted as missed and the trial is drawn
again. A trial is clean when:
  - the process ends with status 143 (128 + SIGTERM); a window left idle after its run ended
    before the signal may instead end by the signal itself, as the signal does by default;
  - its log ends with "Run stopped by SIGTERM at t = <time>", or "... after its last step" for a
    signal that came after the last step (or, idle, with the run's last line);
  - no lock beside the job and nothing in its working folder (scratch marker or scratch file);
  - the results file, when there is one, holds whole steps only, the last one the stop line's
    time (every step after the last step);
  - the process ends within the bound (seconds) of the signal.
For each stop the script also shows when the log was last written (the stop line), as seconds
after the signal: what the program took, against the end of the process, which also holds the
system's release of the run's memory and the wait for the CPU on a busy machine.
Each failing trial's folder is kept (under --keep, default a folder in the temporary folder) and
every failure is printed; the counts come last. Run it at low priority on a shared machine
(nice -n 19): the bound is wall time.
"""

import argparse
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
STOP_LINE = re.compile(r"\nRun stopped by SIGTERM (?:at t = ([0-9.eE+-]+)|after its last step)\n$")
LAST_LINE = "Process finished.\n"
OUB_MAGIC = 0x00EF005C
STEP_MARKER = 0xCEFACEFA


def fail(text):
    sys.stderr.write(text + "\n")
    sys.exit(2)


def results_problem(oub, stopped_at, steps):
    """None when the results file holds whole steps only (the last at the stop's time, or all the
    steps when stopped_at is None), else what is wrong with it."""
    data = Path(oub).read_bytes()
    if len(data) < 92 or struct.unpack_from("<I", data, 0)[0] != OUB_MAGIC:
        return "the results file has no whole header (%d bytes)" % len(data)
    first_step, = struct.unpack_from("<i", data, 68)
    if first_step < 92 or first_step > len(data):
        return "the results file's first step offset %d is outside its %d bytes" % (first_step, len(data))
    offset, times = first_step, []
    while offset < len(data):
        if offset + 56 > len(data):
            return "a step record cut short at byte %d of %d" % (offset, len(data))
        marker, = struct.unpack_from("<I", data, offset + 4)
        step_time, = struct.unpack_from("<d", data, offset + 8)
        end, = struct.unpack_from("<q", data, offset + 24)
        if marker != STEP_MARKER:
            return "no step marker at byte %d" % offset
        if end <= offset or end > len(data):
            return "the step at byte %d ends at %d, beyond the file's %d bytes" % (offset, end, len(data))
        times.append(step_time)
        offset = end
    if not times:
        return "a results file without steps"
    if any(b != a + 1.0 for a, b in zip(times, times[1:])):
        return "steps at times %s" % times
    if stopped_at is not None and times[-1] != stopped_at:
        return "the last step is at t = %g, the stop line says %g" % (times[-1], stopped_at)
    if stopped_at is None and len(times) != steps:
        return "%d steps of %d after the last step" % (len(times), steps)
    return None


class Display:
    """An X server of the script's own, on the first free display number from 100 + pid % 500."""

    def __init__(self):
        self.process, self.name = None, None
        for n in range(100 + os.getpid() % 500, 100 + os.getpid() % 500 + 20):
            socket = Path("/tmp/.X11-unix/X%d" % n)
            if socket.exists() or Path("/tmp/.X%d-lock" % n).exists():
                continue
            process = subprocess.Popen(["Xvfb", ":%d" % n, "-nolisten", "tcp", "-screen", "0", "800x600x24"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and process.poll() is None and not socket.exists():
                time.sleep(0.02)
            if socket.exists():
                self.process, self.name = process, ":%d" % n
                return
            process.kill()
            process.wait()

    def close(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait()


class Trials:
    def __init__(self, args):
        self.args = args
        build = Path(args.build)
        if not build.is_absolute():
            build = TOP / build
        self.program = build / "bin" / "vorbix"
        generator = build / "tests" / "e2e" / "make_examples"
        for tool in (self.program, generator):
            if not os.access(tool, os.X_OK):
                fail("No %s: build it first (cmake --build %s --target vorbix make_examples)." % (tool, build))
        self.root = Path(tempfile.mkdtemp(prefix="vorbix-stop-trials-"))
        self.keep = Path(args.keep) if args.keep else self.root / "failed"
        nx, ny, nz = args.size.split("x")
        model = subprocess.run([str(generator), "cantilever", nx, ny, nz, str(self.root / "jobs")], check=True,
                               capture_output=True, text=True).stdout.strip()
        self.source = Path(model)
        self.job = self.source.stem
        text = self.source.read_text()
        finish = "<finish_time>1</finish_time>"
        if finish not in text:
            fail("the generated model has no %s" % finish)
        self.source.write_text(text.replace(finish, "<finish_time>%d</finish_time>" % args.steps))
        self.display = None

    def environment(self, folder, window):
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "KIVO_AUTOEXIT", "KIVO_PROCESSEXIT", "KIVO_OPTION", "KIVO_V4",
                     "KIVO_SW", "KIVO_AFEM", "KIVO_DEBUG", "KIVO_MAXMEMORY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        env.update({"LC_ALL": "C", "NUMBER_OF_PROCESSORS": str(self.args.threads), "KIVO_TEMP": str(folder / "work"),
                    "XDG_CONFIG_HOME": str(folder / "config"), "XDG_RUNTIME_DIR": str(folder)})
        if window:
            env["DISPLAY"] = self.display.name
        else:
            env["QT_QPA_PLATFORM"] = "offscreen"
        return env

    def start(self, folder, window):
        folder.mkdir(parents=True)
        (folder / "work").mkdir()
        (folder / "config").mkdir()
        folder.chmod(0o700)
        for extension in (".xmd", ".fe", ".geo"):
            shutil.copyfile(self.source.with_suffix(extension), folder / (self.job + extension))
        arguments = [str(self.program), str(folder / (self.job + ".xmd"))]
        if not window:
            arguments += ["-o", "autoexit"]
        process = subprocess.Popen(arguments, env=self.environment(folder, window), stdout=subprocess.DEVNULL,
                                   stderr=open(folder / "stderr.txt", "w"))
        log = folder / (self.job + ".log")
        deadline = time.monotonic() + 120
        while not log.exists() and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.005)
        return process, log

    def run_length(self, window):
        """Seconds from the log's appearance to the run's end (its process, or its last log line)."""
        folder = self.root / ("reference-" + ("window" if window else "headless"))
        process, log = self.start(folder, window)
        begun = time.monotonic()
        while True:
            if not window and process.poll() is not None:
                break
            if window and log.exists() and log.read_text(errors="replace").endswith(LAST_LINE):
                break
            if process.poll() is not None:
                fail("the reference run in the %s ended early with %s" % ("window" if window else "headless",
                                                                          process.returncode))
            time.sleep(0.01)
        length = time.monotonic() - begun
        if window:
            process.terminate()
            process.wait()
        elif process.returncode != 0:
            fail("the reference run ended with %d: see %s" % (process.returncode, log))
        shutil.rmtree(folder)
        return length

    def trial(self, mode, number, delay):
        window = mode == "window"
        folder = self.root / ("%s-%03d" % (mode, number))
        process, log = self.start(folder, window)
        time.sleep(delay)
        ended_before = process.poll() is not None
        idle = window and log.exists() and log.read_text(errors="replace").endswith(LAST_LINE)
        signalled = time.monotonic()
        signalled_wall = time.time()
        if not ended_before:
            process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            return folder, ["no end within 120 s of the signal (killed)"], "hang", float("nan"), float("nan")
        seconds = time.monotonic() - signalled
        logged = log.stat().st_mtime - signalled_wall if log.exists() else float("nan")
        problems = []
        status = process.returncode
        text = log.read_text(errors="replace") if log.exists() else ""
        stopped_at = None
        # A headless run that had written its last line and was leaving as the signal came ends
        # with 0: it finished before the signal, as one that ended earlier.
        finished = not window and status == 0 and text.endswith(LAST_LINE)
        if ended_before or finished:
            kind = "missed"
            if status != 0:
                problems.append("the run ended with %d before the signal" % status)
        elif idle:
            kind = "idle window"
            if status not in (-signal.SIGTERM, 128 + signal.SIGTERM):
                problems.append("the idle window ended with %s" % status)
        else:
            kind = "stopped run"
            if status != 128 + signal.SIGTERM:
                problems.append("status %s (a negative one is the signal that ended it)" % status)
            m = STOP_LINE.search(text)
            if log.exists() and not m:
                problems.append("the log does not end with the stop line: ...%s" % text[-300:].replace("\n", " | "))
            if m and m.group(1) is not None:
                stopped_at = float(m.group(1))
            if seconds > self.args.bound:
                problems.append("%.2f s from the signal to the end of the process" % seconds)
        left = [name for name in os.listdir(folder)
                if name not in ("work", "config", "stderr.txt") and not (name.startswith(self.job + ".") and
                                                                         name != self.job + ".lck")]
        if (folder / (self.job + ".lck")).exists():
            left.append(self.job + ".lck")
        left += ["work/" + name for name in os.listdir(folder / "work")]
        if left:
            problems.append("left behind: %s" % ", ".join(sorted(left)))
        oub = folder / (self.job + ".oub")
        if oub.exists() and kind == "stopped run":
            problem = results_problem(oub, stopped_at if m is None or m.group(1) is not None else None,
                                      self.args.steps)
            if problem:
                problems.append(problem)
        return folder, problems, kind, seconds, logged

    def mode(self, mode):
        window = mode == "window"
        if window:
            self.display = Display()
            if self.display.name is None:
                fail("no X server could be started (Xvfb)")
        try:
            length = self.run_length(window)
            print("%s: a whole run lasts %.2f s from its log's start; SIGTERM at uniform moments within it" %
                  (mode, length), flush=True)
            rng = random.Random("%d-%s" % (self.args.seed, mode))
            counts, stops, failures, number = {}, [], 0, 0
            while number < self.args.runs:
                delay = rng.uniform(0.0, length)
                folder, problems, kind, seconds, logged = self.trial(mode, number + 1, delay)
                counts[kind] = counts.get(kind, 0) + 1
                if kind == "missed" and not problems:
                    shutil.rmtree(folder)
                    print("  %s %3d: the run ended before its moment (%.3f s): drawn again" % (mode, number + 1, delay),
                          flush=True)
                    continue
                number += 1
                if kind == "stopped run":
                    stops.append((seconds, logged))
                timing = "stop line %.2f s, end %.2f s after the signal" % (logged, seconds)
                if problems:
                    failures += 1
                    self.keep.mkdir(parents=True, exist_ok=True)
                    shutil.move(str(folder), str(self.keep / folder.name))
                    print("  %s %3d: SIGTERM at %.3f s: FAILED (%s; %s): %s" %
                          (mode, number, delay, kind, timing, "; ".join(problems)), flush=True)
                else:
                    shutil.rmtree(folder)
                    print("  %s %3d: SIGTERM at %.3f s: clean (%s; %s)" % (mode, number, delay, kind, timing),
                          flush=True)
            ends = sorted(s for s, _ in stops)
            lines = sorted(l for _, l in stops)
            print("%s: %d trials, %d clean, %d failed; %s" %
                  (mode, self.args.runs, self.args.runs - failures, failures,
                   ", ".join("%d %s" % (n, k) for k, n in sorted(counts.items()))), flush=True)
            if stops:
                print("%s: from the signal, the stop line median %.2f s, slowest %.2f s; the process's end median "
                      "%.2f s, slowest %.2f s; %d of %d ends within %.1f s" %
                      (mode, lines[len(lines) // 2], lines[-1], ends[len(ends) // 2], ends[-1],
                       sum(1 for s in ends if s <= self.args.bound), len(ends), self.args.bound), flush=True)
            return failures
        finally:
            if self.display is not None:
                self.display.close()
                self.display = None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--steps", type=int, default=2)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--modes", default="headless,window")
    parser.add_argument("--bound", type=float, default=1.0)
    parser.add_argument("--size", default="160x16x16")
    parser.add_argument("--keep", default="")
    args = parser.parse_args()
    if not re.fullmatch(r"[1-9][0-9]*x[1-9][0-9]*x[1-9][0-9]*", args.size):
        fail("a size is NXxNYxNZ, not %r" % args.size)
    modes = [m for m in args.modes.split(",") if m]
    if any(m not in ("headless", "window") for m in modes) or args.runs < 1 or args.steps < 1:
        fail("--modes takes headless and window; --runs and --steps a count above 0")
    trials = Trials(args)
    failures = 0
    try:
        for mode in modes:
            failures += trials.mode(mode)
    finally:
        # Only the failed trials' folders stay, in the keep folder.
        if args.keep or failures == 0:
            shutil.rmtree(trials.root, ignore_errors=True)
        else:
            shutil.rmtree(trials.root / "jobs", ignore_errors=True)
        if failures:
            print("failed trials kept in %s" % trials.keep)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
