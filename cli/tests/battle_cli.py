#!/usr/bin/env python3
"""Checks of `orvel battle` as a program: traces of scripted sessions against committed
expected files, script and option errors, failed writes, the main job's run, its colours,
terminal and Ctrl-C, and its summary's figures.

  battle_cli.py ORVEL trace SCRIPT EXPECTED [ARGS...]   (ORVEL_BLESS=1 rewrites EXPECTED)
  battle_cli.py ORVEL script-errors
  battle_cli.py ORVEL options
  battle_cli.py ORVEL failed-writes SCRIPT
  battle_cli.py ORVEL main-job | colours | narrow-terminal | interrupt
  battle_cli.py ORVEL summary-sums | hostile-sums
"""
import difflib
import fcntl
import json
import os
import pty
import re
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

from cli_checks import check, failures, main


# The colour conventions' variables are left to each check, not taken from the caller.
COLOUR_VARIABLES = ("NO_COLOR", "CLICOLOR_FORCE", "COLORTERM", "TERM")
BASE_ENV = {k: v for k, v in os.environ.items() if k not in COLOUR_VARIABLES}


def run(orvel, args, **kw):
    kw.setdefault("env", BASE_ENV)
    return subprocess.run([orvel, "battle", *args], capture_output=True, text=True, timeout=300,
                          **kw)


def on_terminal(orvel, args, env, columns=80):
    """Runs `orvel battle ARGS` with its stdout on a pseudo terminal; returns (status, bytes)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    p = subprocess.Popen([orvel, "battle", *args], stdout=slave, stderr=subprocess.DEVNULL,
                         env=env)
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
    return p.wait(timeout=300), out


def trace(orvel, script, expected, *args):
    r = run(orvel, ["--script", script, "--trace", "--keys", *args])
    check(r.returncode == 0, f"exit {r.returncode}: {r.stderr}")
    last = 0
    check(r.stdout.startswith('{"t":0,"ev":"format","version":1}\n'), "no format line first")
    for n, line in enumerate(r.stdout.splitlines(), 1):
        try:
            ev = json.loads(line)
            check(isinstance(ev.get("t"), (int, float)) and "ev" in ev, f"line {n}: no t or ev")
            check(round(ev["t"], 3) == ev["t"], f"line {n}: t has more than 3 decimals")
            check(ev["t"] >= last, f"line {n}: t goes back from {last} to {ev['t']}")
            check(ev["ev"] in ("format", "request", "state", "line", "counter", "label", "anim",
                               "call"),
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
    ("{\"events\": [{\"at\": 1, \"call\": \"onNextWBFightAtOnce\", \"args\": [[1], 2]}]}",
     "events[0].args[1]: not a text but a number"),
    # Of two faults, the first is told.
    ("{\"events\": [{\"at\": -1, \"call\": \"quickBattle\"}, {\"at\": \"x\", \"call\": \"quickBattle\"}]}",
     "events[0].at: -1 is out of range"),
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


# (arguments, exit status, the message expected on stderr: the whole line but its command
# and its "(try ... --help)"; "" for a run that passes)
OPTIONS = [
    (["--seconds", "0.0", "--summary-json"], 0, ""),
    (["--seconds", "0", "--summary-json", "--seed", "18446744073709551615"], 0, ""),
    (["--seconds", "1e-320", "--summary-json", "--seed", "1e3"], 0, ""),
    # Below the smallest double: nought. A fraction alone is a number, a point alone is none.
    (["--seconds", "1e-400", "--summary-json"], 0, ""),
    (["--seconds", ".5", "--summary-json"], 0, ""),
    (["--seconds", "."], 2, "--seconds: not a number: ."),
    (["--seconds", "-1"], 2, "--seconds: -1 is out of range: a number from 0 to 604800"),
    (["--seconds", "nan"], 2, "--seconds: not a number: nan"),
    (["--seconds", "1e400"], 2, "--seconds: 1e400 is out of range: a number from 0 to 604800"),
    (["--seconds", "1x"], 2, "--seconds: not a number: 1x"),
    (["--seconds", "0x10"], 2, "--seconds: not a number: 0x10"),
    (["--seed", "0x10"], 2, "--seed: not a number: 0x10"),
    (["--seconds", "+5"], 2, "--seconds: not a number: +5"),
    (["--seed", "+5"], 2, "--seed: not a number: +5"),
    (["--level", "10.5"], 2, "--level: 10.5 is not a whole number from 0 to 9999"),
    (["--level", "604801"], 2, "--level: 604801 is out of range: a whole number from 0 to 9999"),
    (["--minutes", "10081"], 2, "--minutes: 10081 is out of range: a number from 0 to 10080"),
    (["--hours", "169"], 2, "--hours: 169 is out of range: a number from 0 to 168"),
    (["--seed", "-3"], 2, "--seed: -3 is no whole number from 0 to 18446744073709551615"),
    (["--seed", "18446744073709551616"], 2,
     "--seed: 18446744073709551616 is no whole number from 0 to 18446744073709551615"),
    (["--seconds", "1", "--seconds", "2"], 2, "--seconds is given more than once"),
    (["--seconds=1", "--seconds", "1"], 2, "--seconds is given more than once"),
    (["--minutes", "1", "--hours", "1"], 2, "--minutes and --hours exclude each other"),
    (["--seconds", "1", "--minutes", "1"], 2, "--seconds and --minutes exclude each other"),
    (["--trace"], 2, "--trace needs --script"),
    (["--color", "purple"], 2, "--color: 'purple' is none of auto, always, never"),
    (["--foo"], 2, "unknown option '--foo'"),
    (["extra"], 2, "a stray argument 'extra'"),
    (["one", "two", "three"], 2, "stray arguments 'one', 'two', 'three'"),
    (["--script"], 2, "--script needs a value"),
]
# A script that cannot be read is no usage error: its message says why, without help.
SCRIPT_UNREADABLE = [
    (["--script", "/nonexistent/s.json"], "/nonexistent/s.json: cannot be opened (no such file)"),
    (["--script", "/"], "/: cannot be read (not a file)"),
]


def options(orvel):
    for args, status, msg in OPTIONS:
        r = run(orvel, args)
        want = f"orvel battle: {msg} (try orvel battle --help)\n" if msg else ""
        check(r.returncode == status and r.stderr == want,
              f"{args}: want exit {status} and {want!r}, got {r.returncode} {r.stderr!r}")
    for args, msg in SCRIPT_UNREADABLE:
        r = run(orvel, args)
        check(r.returncode == 2 and r.stderr == f"orvel battle: {msg}\n",
              f"{args}: got {r.returncode} {r.stderr!r}")
    # A script from standard input: the same trace as from its file.
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "scripts", "rest_3s.json")
    with open(path, "rb") as f:
        piped = subprocess.run([orvel, "battle", "--script", "-", "--trace"], stdin=f,
                               capture_output=True, timeout=300)
    direct = subprocess.run([orvel, "battle", "--script", path, "--trace"], capture_output=True,
                            timeout=300)
    check(piped.returncode == 0 and piped.stdout == direct.stdout and piped.stdout,
          f"--script -: {piped.returncode} {piped.stderr!r}")
    bad = subprocess.run([orvel, "battle", "--script", "-"], input=b"{\"events\": 1}",
                         capture_output=True, timeout=300)
    check(bad.returncode == 2 and bad.stderr.startswith(b"orvel battle: events: "),
          f"a bad script from standard input: {bad.returncode} {bad.stderr!r}")
    # Events written out of order, and a list given twice (the last one counts): the trace of
    # the script as it stands.
    path = os.path.join(here, "scripts", "boss_then_pvp.json")
    with open(path, encoding="utf-8") as f:
        script = json.load(f)
    want = run(orvel, ["--script", path, "--trace"])
    variants = {
        "reordered": json.dumps(dict(script, events=sorted(script["events"],
                                                           key=lambda e: -e["at"]))),
        "twice": '{"replies": [{"after": -1, "reply": [1]}], ' + json.dumps(script)[1:],
    }
    with tempfile.TemporaryDirectory() as d:
        for name, text in variants.items():
            other = os.path.join(d, name + ".json")
            with open(other, "w", encoding="utf-8") as f:
                f.write(text)
            got = run(orvel, ["--script", other, "--trace"])
            check(want.returncode == 0 and got.returncode == 0 and got.stdout == want.stdout,
                  f"{name} script: {got.returncode} {got.stderr!r}")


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
    check(b["won"] + b["lost"] + b["fled"] + b["onStage"] + b["cutShort"] == b["fought"],
          f"battles do not add up: {b}")
    check(s["rewards"]["exp"] == s["after"]["exp"] - s["before"]["exp"], "exp gained differs")
    # The shell is not paid for automatic sales: the finish only reports them.
    check(s["rewards"]["gold"] - s["rewards"]["goldFromSales"] ==
          s["after"]["gold"] - s["before"]["gold"], "gold gained differs")
    check(sum(r["count"] for r in s["rests"]) >= b["fought"] - 1, f"rests missing: {s['rests']}")
    check(s["requests"].get("pve", 0) >= b["fought"], f"requests: {s['requests']}")
    check(s["virtualSeconds"] == 180, f"virtual time {s['virtualSeconds']}")
    check(s["errorsReported"] == 0, "the screen reported errors")
    check(s["before"]["ulv"] == 10, f"the player's level without --level: {s['before']}")
    leveled = json.loads(run(orvel, ["--seconds", "0", "--summary-json", "--level", "3"]).stdout)
    check(leveled["before"]["ulv"] == 3, f"--level 3: {leveled['before']}")

    # The same seed, the same run: the report byte for byte, the summary but its wall time.
    a = run(orvel, ["--minutes", "2", "--color", "never", "--seed", "3"]).stdout
    again = run(orvel, ["--minutes", "2", "--color", "never", "--seed", "3"]).stdout
    strip = lambda out: [l for l in out.splitlines() if not l.startswith("time ")]
    check(strip(a) == strip(again), "the same seed gave another run")
    check("\x1b" not in a, "escape codes with --color never")
    check("---- summary ----" in a and "battles " in a, "no summary")
    other = run(orvel, ["--minutes", "2", "--color", "never", "--seed", "4"]).stdout
    check(strip(a) != strip(other), "another seed gave the same run")

    coloured = run(orvel, ["--seconds", "20", "--color", "always"],
                   env=dict(os.environ, COLORTERM="truecolor")).stdout
    check("\x1b[38;2;" in coloured, "no 24-bit colours with --color always")
    piped = run(orvel, ["--seconds", "20"]).stdout
    check("\x1b" not in piped, "colours into a pipe")

    # On a terminal: colours by default, and the countdown rewritten in place (a carriage
    # return that no line feed follows; the terminal turns each line feed into CR LF).
    status, out = on_terminal(orvel, ["--seconds", "60"], dict(BASE_ENV, TERM="xterm"))
    check(status == 0, "the run on a terminal failed")
    check(b"\x1b[38;" in out, "no colours on a terminal")
    check(re.search(rb"\(\d+\)(\x1b\[39m)?\r[^\n]", out) is not None, "no countdown in place")


# The colour decision: (environment, on a terminal, extra arguments, colours expected:
# None, 256 or 24).
COLOURS = [
    ({}, False, [], None),
    ({"TERM": "xterm"}, True, [], 256),
    ({"TERM": "xterm", "COLORTERM": "truecolor"}, True, [], 24),
    ({"TERM": "xterm", "COLORTERM": "24bit"}, True, [], 24),
    ({"TERM": "xterm", "COLORTERM": "yes"}, True, [], 256),
    ({"TERM": "dumb"}, True, [], None),
    ({"TERM": "dumb", "COLORTERM": "truecolor"}, True, [], None),
    ({"TERM": "xterm", "NO_COLOR": "1"}, True, [], None),
    ({"TERM": "xterm", "NO_COLOR": ""}, True, [], 256),
    ({"COLORTERM": "truecolor"}, False, [], None),
    ({"CLICOLOR_FORCE": "1"}, False, [], 256),
    ({"CLICOLOR_FORCE": "1", "COLORTERM": "truecolor"}, False, [], 24),
    ({"CLICOLOR_FORCE": "0"}, False, [], None),
    ({"CLICOLOR_FORCE": ""}, False, [], None),
    ({"CLICOLOR_FORCE": "1", "NO_COLOR": "1"}, False, [], None),
    ({"CLICOLOR_FORCE": "1", "TERM": "dumb"}, False, [], 256),
    ({"NO_COLOR": "1"}, False, ["--color", "always"], 256),
    ({"TERM": "dumb"}, True, ["--color", "always"], 256),
    ({"TERM": "xterm", "COLORTERM": "truecolor"}, True, ["--color", "never"], None),
    ({"CLICOLOR_FORCE": "1"}, False, ["--color", "never"], None),
]

SGR = re.compile(rb"\x1b\[([0-9;]*)m")


def colours(orvel):
    for env, terminal, extra, want in COLOURS:
        args = ["--seconds", "20", *extra]
        full = dict(BASE_ENV, **env)
        if terminal:
            status, out = on_terminal(orvel, args, full)
        else:
            r = subprocess.run([orvel, "battle", *args], capture_output=True, env=full,
                               timeout=300)
            status, out = r.returncode, r.stdout
        what = f"{env} {'terminal' if terminal else 'pipe'} {extra}"
        check(status == 0, f"{what}: exit {status}")
        got = 24 if b"\x1b[38;2;" in out else 256 if b"\x1b[38;5;" in out else None
        check(got == want, f"{what}: want {want} colours, got {got}")
        check(got is not None or b"\x1b[" not in out, f"{what}: escapes without colours")
        if got is None:
            continue
        # One escape per change of colour: never two in a row, never the colour already on;
        # ordinary text in the terminal's own colour (no white forced), each line ending so.
        for line in out.replace(b"\r", b"\n").split(b"\n"):
            on = b"39"
            last_end = -1
            for m in SGR.finditer(line):
                check(m.group(1) not in (b"0", b"38;2;255;255;255", b"38;5;231", b"38;5;15"),
                      f"{what}: forced white or a reset {m.group(0)!r} in {line[:80]!r}")
                check(m.group(1) != on, f"{what}: {m.group(0)!r} repeats the colour on")
                check(m.start() != last_end, f"{what}: two escapes in a row in {line[:80]!r}")
                on, last_end = m.group(1), m.end()
            check(on == b"39", f"{what}: a line ends in colour: {line[-40:]!r}")


def narrow_terminal(orvel):
    """The in-place countdown on a terminal narrower than the wait line stays on its line."""
    # Wide characters take two columns: an odd room left for the text shows a cut one column
    # too late, an even one does not.
    for columns in (8, 9, 12, 13, 20):
        status, out = on_terminal(orvel, ["--seconds", "90", "--color", "never"],
                                  dict(BASE_ENV, TERM="xterm"), columns)
        check(status == 0, f"{columns} columns: exit {status}")
        text = out.decode("utf-8", "replace")
        rewritten = 0
        for line in text.split("\r\n"):
            if "\r" not in line:
                continue
            for shown in line.split("\r"):
                rewritten += 1
                width = sum(2 if ord(c) >= 0x1100 else 1 for c in shown.rstrip(" "))
                check(width < columns, f"{columns} columns: {shown!r} takes {width}")
                check(re.search(r"\(\d+\)$", shown.rstrip(" ")) is not None,
                      f"{columns} columns: the counter is cut off: {shown!r}")
        check(rewritten > 3, f"{columns} columns: no countdown in place")


def interrupt(orvel):
    """Ctrl-C: the summary of what was played, then exit status 130."""
    p = subprocess.Popen([orvel, "battle", "--realtime", "--minutes", "30", "--color", "never"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=BASE_ENV)
    time.sleep(3)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=60)
    out = out.decode()
    check(p.returncode == 130, f"exit {p.returncode} after SIGINT: {err!r}")
    check("---- summary ----" in out, "no summary after SIGINT")
    m = re.search(r"^time +(\S+) s virtual", out, re.M)
    check(m is not None and 0 < float(m.group(1)) < 1800,
          f"the summary's virtual time: {m and m.group(1)}")
    report = out.split("---- summary ----")[0]
    check(report.strip() != "", "nothing was played before SIGINT")


def language():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", "res", "cfg", "language.json"), encoding="utf-8") as f:
        return json.load(f)


def number(text):
    v = float(text)
    return int(v) if v == int(v) else v


def summary_of(r):
    """The report's lines and the summary's lines by their first word, of a run's output."""
    check(r.returncode == 0, f"exit {r.returncode}: {r.stderr}")
    report, _, summary = r.stdout.partition("---- summary ----\n")
    fields = {}
    for line in summary.splitlines():
        key, _, rest = line.partition(" ")
        if key:
            fields.setdefault(key, rest.strip())
    return report.splitlines(), summary, fields


def battles(ml, lines, fields):
    """The summary's battles, checked against the report's result lines and against each
    other; returns (fought, on stage, cut short)."""
    def count(text):
        return sum(1 for l in lines if l == text)

    won, lost, fled = count(ml["ui_Battle_Success"]), count(ml["ui_Battle_EnemySuccess"]), \
        count(ml["ui_Battle_EnemyRunAway"])
    m = re.match(r"(\d+) fought: (\d+) won, (\d+) lost, (\d+) fled(, 1 still on stage when "
                 r"the time was up)?(, (\d+) cut short)?$", fields["battles"])
    check(m is not None, f"battles: {fields['battles']!r}")
    if m is None:
        return 0, 0, 0
    fought = int(m.group(1))
    check((int(m.group(2)), int(m.group(3)), int(m.group(4))) == (won, lost, fled),
          f"battles: {fields['battles']!r}, the report {won} won, {lost} lost, {fled} fled")
    on_stage, cut_short = 1 if m.group(5) else 0, int(m.group(7) or 0)
    check(fought == won + lost + fled + on_stage + cut_short, "battles do not add up")
    return fought, on_stage, cut_short


def summary_sums(orvel):
    """Every figure of the summary matches the report lines above it, on a seeded run."""
    ml = language()
    lines, summary, fields = summary_of(
        run(orvel, ["--hours", "1", "--seed", "5", "--level", "1", "--color", "never"]))

    # The report as a reader reads it.
    for n, line in enumerate(lines, 1):
        check("  " not in line and line == line.strip(), f"report line {n}: spaces {line!r}")
        check(not re.search(r"\S\*|\*\S", line), f"report line {n}: a count set off otherwise")

    fought = battles(ml, lines, fields)[0]
    # Ten seconds end in the middle of the first battle: it is named.
    short = run(orvel, ["--seconds", "10", "--color", "never"]).stdout
    check("battles   1 fought: 0 won, 0 lost, 0 fled, 1 still on stage when the time was up\n"
          in short, f"the battle on stage at the end is not named: {short[-600:]!r}")

    def total(prefix, after=None):
        got = 0
        for i, l in enumerate(lines):
            if l.startswith(prefix) and (after is None or lines[i - 1].startswith(after)):
                got += number(l[len(prefix):])
        return got

    gold, essence = total(ml["ui_Battle_GetGold"]), total(ml["ui_Battle_GetJingHua"])
    sold_gold = total(ml["ui_Battle_GetGold"], ml["ui_Battle_Sell"])
    sold_essence = sum(number(l[len(ml["ui_Battle_GetJingHua"]):]) for i, l in enumerate(lines)
                       if l.startswith(ml["ui_Battle_GetJingHua"]) and i >= 2
                       and lines[i - 2].startswith(ml["ui_Battle_Sell"]))
    check(gold > 0 and sold_gold > 0 and sold_essence > 0, "a run without sales")
    rewards = fields["rewards"]
    want = (f"exp +{total(ml['ui_Battle_GetEx'])}, "
            f"gold +{gold} ({sold_gold} of it from sales), "
            f"essence +{essence} ({sold_essence} of it from sales), "
            f"diamonds +{total(ml['ui_Battle_GetDiamond'])}, "
            f"equipment {sum(l.startswith(ml['ui_Battle_GetEquip']) for l in lines)} gained and "
            f"{sum(l.startswith(ml['ui_Battle_Sell']) for l in lines)} sold, items ")
    check(rewards.startswith(want), f"rewards: {rewards!r}, the report: {want!r}")

    # Items and event items by name: the reward lines and the chests (key out, contents in).
    get, use = ml["ui_Battle_Get"], ml["ui_Battle_Use"]
    gained = {}
    for l in lines:
        for name, n in re.findall(r"(?:^| )" + get + r"(\S+) \* (\d+)", l):
            gained[name] = gained.get(name, 0) + int(n)
        for key in re.findall(" " + use + r"(\S+) ", l):
            gained[key] = gained.get(key, 0) - 1
    gained = {k: v for k, v in gained.items() if v != 0}
    items_text, _, events_text = rewards.partition(", items ")[2].partition(", event items ")
    listed = {}
    for part in (items_text + ", " + events_text).split(", "):
        if part != "none":
            mm = re.match(r"(\S+)(?: \(item \d+\))? ([+-]\d+)$", part)
            check(mm is not None, f"an item reads ambiguously: {part!r}")
            if mm:
                listed[mm.group(1)] = listed.get(mm.group(1), 0) + int(mm.group(2))
    check(listed == gained, f"items: the summary {listed}, the report {gained}")
    check(events_text != "none", "no event items in the run")
    check(any(" " + use in l for l in lines), "no chest opened in the run")

    # After is before plus the rewards, less the sales (the shell is not paid for them).
    def values(text):
        return dict(re.findall(r"(level|diamonds|exp|gold|essence) ([-\d.]+)", text))
    before, after = values(fields["before"]), values(fields["after"])
    check(number(after["exp"]) - number(before["exp"]) == total(ml["ui_Battle_GetEx"]), "exp")
    check(number(after["gold"]) - number(before["gold"]) == gold - sold_gold, "gold")
    check(number(after["essence"]) - number(before["essence"]) == essence - sold_essence,
          "essence")
    check("-" not in fields["after"].partition(" items ")[2], f"a negative count: {fields['after']}")
    # Levelled up by the curve of the design tables (1000 lv^2 ends level lv): the level of
    # the exp as the last request found it, at most one battle behind.
    level, exp = number(after["level"]), number(after["exp"])
    check(level > 1, "never levelled up")
    check(exp >= 1000 * (level - 1) ** 2, f"level {level} with {exp} exp: too high")
    fights = requests = 0
    for name, n in re.findall(r"(\w+) x(\d+)", fields["requests"]):
        requests += int(n)
    check(requests >= fought, f"requests: {fields['requests']!r}")
    rests = sum(int(n) for n in re.findall(r"(\d+) x \"", summary))
    waits = sum(1 for l in lines if re.search(r"\(\d+\)$", l))
    check(rests == waits, f"rests: {rests} in the summary, {waits} wait lines")


def hostile_sums(orvel):
    """The figures a calm run leaves at nought, on soaks of two seeds: battles cut short or on
    stage at the end, network errors and errors reported, each against what else the run shows."""
    ml = language()
    ends = set()
    for seed in ("1", "2"):
        lines, summary, fields = summary_of(
            run(orvel, ["--hostile", "--minutes", "60", "--seed", seed, "--color", "never"]))
        what = f"seed {seed}"
        _, on_stage, cut_short = battles(ml, lines, fields)
        check(cut_short > 0, f"{what}: no battle cut short")
        # A run that ends on a rest's countdown has no battle on stage; one that ends on a line of
        # the fight has.
        resting = bool(lines) and re.search(r"\(\d+\)$", lines[-1]) is not None
        check(on_stage == (0 if resting else 1), f"{what}: {fields['battles']!r} after {lines[-1:]}")
        ends.add(resting)
        # Every network error rests with its own text.
        m = re.search(r"\((\d+) network errors\)$", fields["requests"])
        rested = re.search(r"(\d+) x \"" + re.escape(ml["ui_Battle_NetError"]) + "\"", summary)
        check(m is not None and int(m.group(1)) > 0, f"{what}: requests {fields['requests']!r}")
        check(m is not None and rested is not None and m.group(1) == rested.group(1),
              f"{what}: {fields['requests']!r} against the rests {rested and rested.group(0)}")
        # The printer counts the errors from the calls; the soak's watch counts them itself.
        mine = re.match(r"(\d+) reported", fields["errors"])
        watched = re.search(r"^soak +.*?, (\d+) errors reported", summary, re.M)
        check(mine is not None and watched is not None and int(mine.group(1)) > 0
              and mine.group(1) == watched.group(1),
              f"{what}: errors {fields['errors']!r} against the soak's {watched and watched.group(0)}")
    check(ends == {True, False}, f"the seeds' runs end alike: {ends}")


if __name__ == "__main__":
    main({"trace": trace, "script-errors": script_errors, "options": options,
          "failed-writes": failed_writes, "main-job": main_job, "colours": colours,
          "narrow-terminal": narrow_terminal, "interrupt": interrupt,
          "summary-sums": summary_sums, "hostile-sums": hostile_sums})
