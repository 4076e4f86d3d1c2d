#!/usr/bin/env python3
"""Checks of `orvel battle` as a program: traces of scripted sessions against committed
expected files, script and option errors, failed writes, and the main job's run.

  battle_cli.py ORVEL trace SCRIPT EXPECTED [ARGS...]   (ORVEL_BLESS=1 rewrites EXPECTED)
  battle_cli.py ORVEL script-errors
  battle_cli.py ORVEL options
  battle_cli.py ORVEL failed-writes SCRIPT
  battle_cli.py ORVEL main-job
"""
import difflib
import json
import os
import pty
import re
import subprocess
import sys
import tempfile


def run(orvel, args, **kw):
    return subprocess.run([orvel, "battle", *args], capture_output=True, text=True, timeout=300,
                          **kw)


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def trace(orvel, script, expected, args):
    r = run(orvel, ["--script", script, "--trace", "--keys", *args])
    check(r.returncode == 0, f"exit {r.returncode}: {r.stderr}")
    last = 0
    for n, line in enumerate(r.stdout.splitlines(), 1):
        try:
            ev = json.loads(line)
            check(isinstance(ev.get("t"), (int, float)) and "ev" in ev, f"line {n}: no t or ev")
            check(round(ev["t"], 3) == ev["t"], f"line {n}: t has more than 3 decimals")
            check(ev["t"] >= last, f"line {n}: t goes back from {last} to {ev['t']}")
            check(ev["ev"] in ("request", "state", "line", "counter", "label", "anim", "call"),
                  f"line {n}: unknown ev {ev['ev']}")
            last = ev["t"]
        except json.JSONDecodeError as e:
            failures.append(f"line {n} is no JSON: {e}")
    if os.environ.get("ORVEL_BLESS"):
        with open(expected, "w", encoding="utf-8") as f:
            f.write(r.stdout)
        return
    with open(expected, encoding="utf-8") as f:
        want = f.read()
    if r.stdout != want:
        diff = difflib.unified_diff(want.splitlines(), r.stdout.splitlines(), "expected",
                                    "got", lineterm="", n=2)
        failures.append("trace differs:\n" + "\n".join(list(diff)[:80]))


HERO = {"name": "Hero", "hp": 1000, "mp": 100, "lv": 5, "job": 1, "sex": 1}
GOOD_REPLY = [1, {"type": "pve", "battletime": 1,
                  "log": [1, [[HERO], [dict(HERO, name="Wolf", job=0)]],
                          [[{"log": ["1,10,11,20,1,600"]}]], 0, 0, [], 0, 0, [], []]}]

# (script, the message expected on stderr); each must exit 2 before anything runs.
SCRIPT_ERRORS = [
    ("[1, 2]", "not an object but a list"),
    ("{\"events\": [", "line 1, column 13: the text ends inside the value"),
    ("{\"event\": []}", "event: unknown field"),
    ("{\"events\": [{\"at\": 1, \"call\": \"startNextBattle\"}, {\"at\": 2, \"tap\": \"x\"},"
     " {\"at\": 3, \"answer\": \"yes\"}, {\"at\": \"soon\", \"call\": \"quickBattle\"}]}",
     "events[3].at: not a number but a text"),
    ("{\"events\": [{\"at\": -1, \"call\": \"quickBattle\"}]}", "events[0].at: -1 is out of range"),
    ("{\"events\": [{\"at\": 1e9, \"call\": \"quickBattle\"}]}", "events[0].at: 1000000000"),
    ("{\"events\": [{\"at\": 1, \"call\": \"explode\"}]}", "events[0].call: unknown call \"explode\""),
    ("{\"events\": [{\"at\": 1, \"call\": \"addPvt\", \"args\": [1]}]}",
     "events[0].args: addPvt takes 2 arguments, not 1"),
    ("{\"events\": [{\"at\": 1, \"call\": \"addPva\", \"args\": [1, 2]}]}",
     "events[0].args[1]: not a text but a number"),
    ("{\"events\": [{\"at\": 1}]}", "events[0]: needs exactly one of"),
    ("{\"events\": [{\"at\": 1, \"tap\": \"a\", \"answer\": \"yes\"}]}", "events[0]: needs exactly one"),
    ("{\"events\": [{\"at\": 1, \"answer\": \"maybe\"}]}", "events[0].answer: must be"),
    ("{\"events\": [{\"at\": 1, \"tap\": \"\"}]}", "events[0].tap: an empty widget name"),
    ("{\"events\": [{\"at\": 1, \"tap\": \"a\", \"when\": 2}]}", "events[0].when: unknown field"),
    ("{\"replies\": [{\"reply\": [1]}]}", "replies[0]: no \"after\""),
    ("{\"replies\": [{\"after\": 1}]}", "replies[0]: holds neither"),
    ("{\"quick\": [{\"after\": 1, \"reply\": [1], \"neterror\": true}]}", "quick[0]: holds both"),
    ("{\"replies\": [{\"after\": 1, \"neterror\": 1}]}", "replies[0].neterror: must be true"),
    ("{\"replies\": {}}", "replies: not a list but an object"),
    ("{\"player\": {\"vip\": 16}}", "player.vip: 16 is out of range"),
    ("{\"player\": {\"ulv\": \"9\"}}", "player.ulv: not a number but a text"),
    ("{\"player\": {\"gold\": 9}}", "player.gold: unknown player value"),
    ("{\"player\": {\"items\": {\"x1\": 2}}}", "player.items.x1: not an item id"),
    ("{\"autostart\": 0}", "autostart: not a boolean but a number"),
    ("{\"replies\": [{\"after\": 0, \"reply\": " + "[" * 200 + "]" * 200 + "}]}",
     "line 1, column 97: arrays and objects nested deeper than 64 levels"),
    # The whole file is the document: nothing but whitespace after it, a NUL byte nowhere.
    ("{\"autostart\": true} {}", "line 1, column 21: only whitespace may follow the value"),
    ("{\"autostart\": true}\n\u0000{\"autostart\": 0}", "line 2, column 1: a NUL byte"),
    ("{\"autostart\": \u0000true}", "line 1, column 15: a NUL byte"),
    ("{\"events\": [{\"at\": 1e400, \"call\": \"quickBattle\"}]}",
     "line 1, column 20: the number '1e400' lies outside the range of a double"),
    ("{\"player\": {\"items\": {\"+7\": 2}}}", "player.items.+7: not an item id"),
    ("{\"player\": {\"items\": {\" 7\": 2}}}", "player.items. 7: not an item id"),
    ("{\"player\": {\"items\": {\"07\": 2}}}", "player.items.07: not an item id"),
    ("{\"player\": {\"items\": {\"9007199254740992\": 2}}}",
     "player.items.9007199254740992: not an item id"),
    (" " * (16 << 20) + "{}", "larger than 16777216 bytes (16777218 bytes)"),
]

# Faults that show only as the script runs: exit 2 with the place named.
RUN_ERRORS = [
    ({"events": [{"at": 0.5, "tap": "no_such_widget"}]}, "events[0].tap: no widget named 'no_such_widget'"),
    ({"events": [{"at": 1, "answer": "ok"}]}, "events[0].answer: no dialog is open"),
    ({"replies": [{"after": 0.1, "reply": [0, "bye", 1]}],
      "events": [{"at": 1, "answer": "yes"}]}, "has no 'yes' button (it is an ok dialog)"),
    ({"replies": [{"after": 0.1, "reply": [0, "bye", 1]}],
      "events": [{"at": 1, "answer": "ok"}, {"at": 2, "answer": "ok"}]},
     "events[1].answer: no dialog is open"),
]


def script_errors(orvel):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "s.json")
        cases = [(text, msg) for text, msg in SCRIPT_ERRORS] + \
                [(json.dumps(s), msg) for s, msg in RUN_ERRORS]
        for text, msg in cases:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            r = run(orvel, ["--script", path, "--trace"])
            check(r.returncode == 2 and msg in r.stderr,
                  f"{text[:90]}: want exit 2 and {msg!r}, got {r.returncode} {r.stderr!r}")


# (arguments, exit status, text expected on stderr)
OPTIONS = [
    (["--seconds", "0.0", "--summary-json"], 0, ""),
    (["--seconds", "0", "--summary-json", "--seed", "18446744073709551615"], 0, ""),
    (["--seconds", "-1"], 2, "--seconds: -1 is out of range: a number from 0 to 604800"),
    (["--seconds", "nan"], 2, "--seconds: nan is out of range"),
    (["--seconds", "1x"], 2, "--seconds: not a number: 1x"),
    (["--level", "604801"], 2, "--level: 604801 is out of range: a number from 0 to 9999"),
    (["--minutes", "10081"], 2, "--minutes: 10081 is out of range"),
    (["--hours", "169"], 2, "--hours: 169 is out of range"),
    (["--seed", "-3"], 2, "--seed: -3 is no whole number"),
    (["--seconds", "1", "--seconds", "2"], 2, "--seconds"),
    (["--minutes", "1", "--hours", "1"], 2, "excludes"),
    (["--seconds", "1", "--minutes", "1"], 2, "excludes"),
    (["--trace"], 2, "--trace requires --script"),
    (["--color", "purple"], 2, "--color: purple not in"),
    (["--foo"], 2, "not expected: --foo"),
    (["extra"], 2, "not expected: extra"),
    (["--script"], 2, "--script"),
]
# A script that cannot be read is no usage error: its message stands alone.
SCRIPT_UNREADABLE = (["--script", "/nonexistent/s.json"], 2, "/nonexistent/s.json: cannot be opened")


def options(orvel):
    for args, status, msg in OPTIONS:
        r = run(orvel, args)
        check(r.returncode == status and msg in r.stderr,
              f"{args}: want exit {status} and {msg!r}, got {r.returncode} {r.stderr!r}")
        if status == 2:
            check("usage: orvel battle" in r.stderr, f"{args}: no usage after the message")
    args, status, msg = SCRIPT_UNREADABLE
    r = run(orvel, args)
    check(r.returncode == status and msg in r.stderr, f"{args}: got {r.returncode} {r.stderr!r}")


def failed_writes(orvel, script):
    for args in (["--seconds", "30"], ["--seconds", "5", "--summary-json"],
                 ["--script", script, "--trace"], ["--script", script], ["--help"]):
        for redirect in ("> /dev/full", ">&-"):
            r = subprocess.run(["sh", "-c", f'exec "$0" battle "$@" {redirect}', orvel, *args],
                               capture_output=True, text=True, timeout=300)
            check(r.returncode != 0 and "cannot write to stdout" in r.stderr,
                  f"{args} {redirect}: want an error, got {r.returncode} {r.stderr!r}")


def main_job(orvel):
    r = run(orvel, ["--minutes", "3", "--summary-json", "--seed", "7"])
    check(r.returncode == 0, f"exit {r.returncode}: {r.stderr}")
    s = json.loads(r.stdout)
    b = s["battles"]
    check(b["fought"] >= 5, f"few battles in 3 minutes: {b}")
    check(b["won"] + b["lost"] + b["fled"] <= b["fought"] <= b["won"] + b["lost"] + b["fled"] + 1,
          f"outcomes do not add up: {b}")
    check(s["rewards"]["exp"] == s["after"]["exp"] - s["before"]["exp"], "exp gained differs")
    check(s["rewards"]["gold"] == s["after"]["gold"] - s["before"]["gold"], "gold gained differs")
    check(sum(r["count"] for r in s["rests"]) >= b["fought"] - 1, f"rests missing: {s['rests']}")
    check(s["requests"].get("pve", 0) >= b["fought"], f"requests: {s['requests']}")
    check(s["virtualSeconds"] == 180, f"virtual time {s['virtualSeconds']}")
    check(s["errorsReported"] == 0, "the screen reported errors")

    # The same seed, the same run: the report byte for byte, the summary but its wall time.
    a = run(orvel, ["--minutes", "2", "--color", "never", "--seed", "3"]).stdout
    again = run(orvel, ["--minutes", "2", "--color", "never", "--seed", "3"]).stdout
    strip = lambda out: [l for l in out.splitlines() if not l.startswith("time ")]
    check(strip(a) == strip(again), "the same seed gave another run")
    check("\x1b" not in a, "escape codes with --color never")
    check("---- summary ----" in a and "battles " in a, "no summary")
    other = run(orvel, ["--minutes", "2", "--color", "never", "--seed", "4"]).stdout
    check(strip(a) != strip(other), "another seed gave the same run")

    coloured = run(orvel, ["--seconds", "20", "--color", "always"]).stdout
    check("\x1b[38;2;" in coloured, "no 24-bit colours with --color always")
    piped = run(orvel, ["--seconds", "20"]).stdout
    check("\x1b" not in piped, "colours into a pipe")

    # On a terminal: colours by default, and the countdown rewritten in place (a carriage
    # return that no line feed follows; the terminal turns each line feed into CR LF).
    master, slave = pty.openpty()
    p = subprocess.Popen([orvel, "battle", "--seconds", "60"], stdout=slave,
                         stderr=subprocess.DEVNULL)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    check(p.wait(timeout=300) == 0, "the run on a terminal failed")
    check(b"\x1b[38;2;" in out, "no colours on a terminal")
    check(re.search(rb"\(\d+\)(\x1b\[0m)?\r[^\n]", out) is not None, "no countdown in place")


def main():
    orvel, what = sys.argv[1], sys.argv[2]
    if what == "trace":
        trace(orvel, sys.argv[3], sys.argv[4], sys.argv[5:])
    elif what == "script-errors":
        script_errors(orvel)
    elif what == "options":
        options(orvel)
    elif what == "failed-writes":
        failed_writes(orvel, sys.argv[3])
    elif what == "main-job":
        main_job(orvel)
    else:
        sys.exit(f"unknown check {what}")
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
