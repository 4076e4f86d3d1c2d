#!/usr/bin/env python3
"""Checks that `orvel table` prints the same bytes as the output kept in table_golden.txt.

Each line of the golden file is the SHA-256 of one run's exit status and stdout, then the run's
arguments. Covered: for every subject of both sets, the listing and every root entry. Where a
run differs, the first differences are shown against the output the run should print, rendered
here from the shipped file (checked against the kept digest, which stays the judge).

    table_golden.py ORVEL            compare
    table_golden.py ORVEL --renderer check that the rendering gives every kept digest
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
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "golden"))
from first_differences import first_differences  # noqa: E402


def run(orvel, args):
    env = {k: v for k, v in os.environ.items() if k != "ORVEL_SKIN"}
    p = subprocess.run([orvel, "table", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env)
    return p.returncode, p.stdout, p.stderr


def digest(rc, out):
    return hashlib.sha256(f"{rc}\n".encode() + out).hexdigest()


def plain(v):
    """A value as `orvel table` writes it: whole numbers that fit 64 bits as integers."""
    if isinstance(v, float) and v.is_integer() and -2**63 <= v < 2**63:
        return int(v)
    if isinstance(v, list):
        return [plain(x) for x in v]
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    return v


def is_table(v):
    return isinstance(v, list) and (not v or isinstance(v[0], dict))


def kind(root, key):
    v = root[key]
    if is_table(v):
        return {"kind": "table", "rows": len(v)}
    if key.endswith("_index") and is_table(root.get(key[:-len("_index")])):
        return {"kind": "index", "entries": len(v)}
    if isinstance(v, dict):
        return {"kind": "map", "entries": len(v)}
    if isinstance(v, list):
        return {"kind": "list", "items": len(v)}
    return {"kind": "number" if isinstance(v, (int, float)) else "text", "value": plain(v)}


def rendered(args):
    """What a run prints, from the shipped file: the listing, or one root entry."""
    set_name, subject = args[1], args[2]
    path = os.path.join(SKIN, set_name, subject + ".json")
    if not os.path.exists(path):
        path = os.path.join(SKIN, "auto", subject + ".json")
    with open(path, encoding="utf-8") as f:
        root = json.load(f)
    out = ({k: kind(root, k) for k in root} if len(args) == 3 else plain(root[args[4]]))
    return (json.dumps(out, indent=2, ensure_ascii=False, sort_keys=True) + "\n").encode()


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
    if sys.argv[2:] == ["--renderer"]:
        for want, *args in lines:
            if digest(0, rendered(args)) != want:
                failures.append(f"{' '.join(args)}: the rendering does not give the kept digest")
        runs = []
    else:
        runs = lines
    for want, *args in runs:
        rc, out, err = run(orvel, args)
        if digest(rc, out) != want:
            expected = rendered(args)
            trusted = digest(0, expected) == want
            failures.append(
                f"{' '.join(args)}: output differs (exit {rc}, {err.decode()!r})\n" +
                first_differences(expected, out, "stdout") +
                ("" if trusted else "(the rendering shown as expected misses the kept digest too)\n"))
    for failure in failures:
        print("FAIL:", failure)
    print(f"table golden: {len(lines) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
