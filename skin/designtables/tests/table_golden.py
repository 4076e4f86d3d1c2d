#!/usr/bin/env python3
"""Checks that `orvel table` prints the same bytes as the output kept in table_golden.txt.

Each line of the golden file is the SHA-256 of one run's exit status and stdout, then the run's
arguments. Covered: for every subject of both sets, the listing and every root entry.

    table_golden.py ORVEL            compare
    table_golden.py ORVEL --write    rewrite the golden file from ORVEL's output (only after
                                     a change of the files or of the output form is meant)
"""
import hashlib
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "table_golden.txt")
SKIN = os.path.join(HERE, "..", "..")


def run(orvel, args):
    env = {k: v for k, v in os.environ.items() if k != "ORVEL_SKIN"}
    p = subprocess.run([orvel, "table", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env)
    return p.returncode, p.stdout, p.stderr


def digest(rc, out):
    return hashlib.sha256(f"{rc}\n".encode() + out).hexdigest()


def every_run(orvel):
    subjects = sorted(f[:-5] for f in os.listdir(os.path.join(SKIN, "auto"))
                      if f.endswith(".json") and not f.startswith("orvel_data"))
    for set_name in ("auto", "auto2"):
        for subject in subjects:
            listing = ["--set", set_name, subject]
            yield listing
            rc, out, err = run(orvel, listing)
            if rc != 0:
                sys.exit(f"table_golden: {' '.join(listing)}: exit {rc}: {err.decode()}")
            for entry in json.loads(out):
                yield listing + ["--table", entry]


def main():
    orvel = sys.argv[1]
    if sys.argv[2:] == ["--write"]:
        with open(GOLDEN, "w") as f:
            for args in every_run(orvel):
                rc, out, _ = run(orvel, args)
                f.write(f"{digest(rc, out)} {' '.join(args)}\n")
        return 0
    failures = []
    with open(GOLDEN) as f:
        lines = [line.split() for line in f if line.strip()]
    for want, *args in lines:
        rc, out, err = run(orvel, args)
        if digest(rc, out) != want:
            failures.append(f"{' '.join(args)}: output differs (exit {rc}, {err.decode()!r})")
    for failure in failures:
        print("FAIL:", failure)
    print(f"table golden: {len(lines) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
