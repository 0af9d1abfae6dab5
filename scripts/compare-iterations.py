#!/usr/bin/env python3
"""Compares the Newton iterations of the runs of two test runs, step by step.

Each folder holds the logs a test run kept (VORBIX_KEEP_LOGS=<folder> ctest ...). For every log in
both, the iterations of each step (the "Iter k" lines after each "Time/Step=" line) and the run's
end are compared; runs that take more iterations in any step, or that ended cleanly before and do
not now, are listed first. Exit status 1 when a run that ended cleanly before does not now.

usage: compare-iterations.py <before folder> <after folder> [--all]
"""
import os
import re
import sys


# Lines that end a run short of its end (an attempt that fails and is cut back says none of them).
FAILURES = ("Automatic stepping control failed", "Fail to converge at the max iteration", "No static equilibrium",
            "Run stopped by", "Run failed")


def read_run(path):
    steps = []
    ended = "unfinished"
    failed = False
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("Time/Step="):
                steps.append(0)
            elif re.match(r"Iter \d+ ", line) and steps:
                steps[-1] += 1
            if any(line.startswith(text) or line.startswith("Error! " + text) for text in FAILURES):
                failed = True
            if line.startswith("Process finished."):
                ended = "finished"
    return steps, "failed" if failed else ended


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    show_all = "--all" in sys.argv
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    before, after = args
    names = sorted(set(os.listdir(before)) & set(os.listdir(after)))
    worse, better, lost = [], [], []
    same = 0
    for name in names:
        sb, eb = read_run(os.path.join(before, name))
        sa, ea = read_run(os.path.join(after, name))
        if eb == "finished" and ea != "finished":
            lost.append((name, eb, ea, sum(sb), sum(sa)))
        steps_worse = any(a > b for a, b in zip(sa, sb)) or (len(sa) > len(sb))
        steps_better = any(a < b for a, b in zip(sa, sb)) or (len(sa) < len(sb))
        if steps_worse:
            worse.append((name, sb, sa, eb, ea))
        elif steps_better:
            better.append((name, sb, sa, eb, ea))
        else:
            same += 1
    only = sorted(set(os.listdir(before)) ^ set(os.listdir(after)))
    print(f"{len(names)} runs in both, {same} with the same iterations, {len(worse)} with more in some "
          f"step, {len(better)} with fewer, {len(lost)} that no longer finish; {len(only)} in one folder only")
    for name, eb, ea, nb, na in lost:
        print(f"NO LONGER FINISHES {name}: {eb} -> {ea} (iterations {nb} -> {na})")
    for name, sb, sa, eb, ea in worse:
        print(f"MORE {name}: total {sum(sb)} -> {sum(sa)}; {eb} -> {ea}")
        if show_all or len(sb) <= 40:
            print(f"   before {sb}\n   after  {sa}")
    for name, sb, sa, eb, ea in better:
        print(f"fewer {name}: total {sum(sb)} -> {sum(sa)}; {eb} -> {ea}")
    if show_all:
        for name in only:
            print(f"only in one: {name}")
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
