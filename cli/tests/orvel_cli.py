#!/usr/bin/env python3
"""Checks of the `orvel` program as a whole: help and version, the usage errors of every
command, and an installed copy run from another folder.

  orvel_cli.py ORVEL commands
  orvel_cli.py ORVEL install CMAKE BUILD_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from cli_checks import check, failures, main

def run(orvel, args, **kw):
    return subprocess.run([orvel, *args], capture_output=True, text=True, timeout=300, **kw)


COMMANDS = ["battle", "scene", "table", "tree"]
ALL = "battle, scene, table, tree, help"

# (arguments, the one line expected on stderr, its end "(try orvel[ COMMAND] --help)" left
# out; a text ending in "..." is a start). Each exits 2 with nothing on stdout.
ERRORS = [
    ([], f"orvel: a command is needed: {ALL}"),
    (["nope"], f"orvel: no command 'nope'; the commands are {ALL}"),
    (["--nope"], "orvel: unknown option '--nope'"),
    (["help", "nope"], f"orvel: no command 'nope'; the commands are {ALL}"),
    (["help", "tree", "table"], "orvel help: one command at most"),
    (["tree"], "orvel tree: a tree is needed: sc (state) or cs (request)"),
    (["tree", "xx"], "orvel tree: TREE: 'xx' is none of sc, cs"),
    (["tree", "sc", "cs"], "orvel tree: a stray argument 'cs'"),
    (["tree", "sc", "--deep"], "orvel tree: unknown option '--deep'"),
    (["table"], "orvel table: a subject is needed: achievement, boss, ..."),
    (["table", "nosuch"], "orvel table: no design-table file \"nosuch\" in ..."),
    (["table", "hero", "--table", "nope"],
     "orvel table: ...hero.json: no entry \"nope\"; its tables are epSkill, nobility, pkSkill; "
     "its other entries heroCfg"),
    (["table", "hero", "--table", "heroCfg", "--id", "1"],
     "orvel table: heroCfg is no design table: --id and --pos select rows of a table; its "
     "tables are epSkill, nobility, pkSkill; its other entries heroCfg"),
    (["table", "hero", "--table", "heroCfg", "--pos", "0"],
     "orvel table: heroCfg is no design table: --id and --pos select rows of a table; its "
     "tables are epSkill, nobility, pkSkill; its other entries heroCfg"),
    (["table", "hero", "--table", "nobility", "--id", "1", "--id", "2"],
     "orvel table: --id is given more than once"),
    (["table", "hero", "--set", "auto", "--set=auto2"], "orvel table: --set is given more than once"),
    (["table", "hero", "--table", "nobility", "--id", "1", "--pos", "0"],
     "orvel table: --id and --pos exclude each other"),
    (["table", "hero", "--id", "1"], "orvel table: --id needs --table"),
    (["table", "hero", "--set", "auto3"], "orvel table: --set: 'auto3' is none of auto, auto2"),
    (["table", "hero", "--table", "nobility", "--id", "0x1"], "orvel table: --id: not a number: 0x1"),
    (["table", "hero", "--table", "nobility", "--id", "1.5"],
     "orvel table: --id: 1.5 is no whole number"),
    (["table", "hero", "--table", "nobility", "--id", "1e16"],
     "orvel table: --id: 1e16 is no whole number"),
    (["table", "hero", "--table", "nobility", "--id", "999"],
     "orvel table: ...hero.json: nobility has no row of id 999"),
    (["table", "hero", "pve"], "orvel table: a stray argument 'pve'"),
    (["table", "hero", "--table"], "orvel table: --table needs a value"),
    (["scene"], "orvel scene: a scene module is needed: stu/res/dabro, stu/res/marsk, stu/res/res"),
    (["scene", "stu/res/x"],
     "orvel scene: unknown scene module: stu/res/x; the modules are stu/res/dabro, "
     "stu/res/marsk, stu/res/res"),
    (["scene", "stu/res/res", "more", "again"], "orvel scene: stray arguments 'more', 'again'"),
    (["battle", "--seconds"], "orvel battle: --seconds needs a value"),
]


def commands(orvel):
    version = run(orvel, ["--version"])
    check(version.returncode == 0 and re.fullmatch(r"orvel \d+\.\d+\.\d+\n", version.stdout)
          and version.stderr == "", f"--version: {version.returncode} {version.stdout!r}")

    top = run(orvel, ["--help"])
    check(top.returncode == 0 and top.stderr == "", f"--help: {top.returncode} {top.stderr!r}")
    check(top.stdout.count("Usage: orvel [OPTIONS]") == 1, "--help: no usage line")
    for name in COMMANDS:
        check(re.search(rf"^  {name} +\S", top.stdout, re.M) is not None, f"--help lacks {name}")
    for same in (["-h"], ["help"]):
        r = run(orvel, same)
        check(r.returncode == 0 and r.stdout == top.stdout, f"{same} differs from --help")

    for name in COMMANDS:
        h = run(orvel, [name, "--help"])
        check(h.returncode == 0 and h.stderr == "" and f"Usage: orvel {name} " in h.stdout,
              f"{name} --help: {h.returncode} {h.stdout[:200]!r} {h.stderr!r}")
        for same in ([name, "-h"], ["help", name]):
            r = run(orvel, same)
            check(r.returncode == 0 and r.stdout == h.stdout, f"{same} differs from {name} --help")
        check("Commands:" not in h.stdout, f"{name} --help repeats the program's footer")
        # Our own layout: value names, defaults, none of the library's type names.
        check(re.search(r"TEXT|FLOAT|UINT|INT\b|Excludes:|Needs:", h.stdout) is None,
              f"{name} --help shows the library's layout: {h.stdout!r}")
    battle = run(orvel, ["battle", "--help"]).stdout
    for option, default in (("--minutes M", "10"), ("--seed N", "1"), ("--level N", "10"),
                            ("--color WHEN", "auto")):
        check(re.search(rf"^  {option} .*\(default {default}\)$", battle, re.M) is not None,
              f"battle --help: {option} without its default {default}")
    table = run(orvel, ["table", "--help"]).stdout
    check(re.search(r"^  --set SET .*\(default auto\)$", table, re.M) is not None,
          "table --help: --set without its default")

    for args, want in ERRORS:
        r = run(orvel, args)
        command = want.split(":", 1)[0][len("orvel "):]
        tail = f" (try orvel{' ' + command if command else ''} --help)\n"
        ok = r.returncode == 2 and r.stdout == "" and r.stderr.endswith(tail) and \
            r.stderr.count("\n") == 1
        line = r.stderr[:-len(tail)] if r.stderr.endswith(tail) else r.stderr
        if want.endswith("..."):
            ok = ok and line.startswith(want[:-3])
        elif "..." in want:
            head, rest = want.split("...", 1)
            ok = ok and line.startswith(head) and line.endswith(rest)
        else:
            ok = ok and line == want
        check(ok, f"{args}: want exit 2 and {want!r}, got {r.returncode} {r.stderr!r}")

    # An empty variable names no folder: the program's own data serves.
    for args, variable in ((["table", "hero", "--table", "nobility", "--id", "1"], "ORVEL_SKIN"),
                           (["battle", "--seconds", "5", "--summary-json"], "ORVEL_RES")):
        r = run(orvel, args, env=dict(os.environ, **{variable: ""}))
        check(r.returncode == 0 and r.stdout and r.stderr == "",
              f"{args} with an empty {variable}: {r.returncode} {r.stderr!r}")

    # Failed writes of help and version are errors too.
    for args in (["--help"], ["--version"], ["table", "--help"], ["tree", "sc"]):
        r = subprocess.run(["sh", "-c", 'exec "$0" "$@" > /dev/full', orvel, *args],
                           capture_output=True, text=True, timeout=300)
        check(r.returncode == 1 and "cannot write to stdout" in r.stderr,
              f"{args} > /dev/full: {r.returncode} {r.stderr!r}")


def install(orvel, cmake, build):
    with tempfile.TemporaryDirectory() as prefix:
        r = subprocess.run([cmake, "--install", build, "--prefix", prefix], capture_output=True,
                           text=True, timeout=300)
        check(r.returncode == 0, f"cmake --install: {r.returncode} {r.stderr}")
        program = os.path.join(prefix, "bin", "orvel")
        check(os.access(program, os.X_OK), "no bin/orvel installed")
        if failures:
            return
        env = {k: v for k, v in os.environ.items() if not k.startswith("ORVEL_")}
        elsewhere = tempfile.mkdtemp()
        try:
            for args in (["table", "hero", "--table", "nobility", "--id", "1"],
                         ["scene", "stu/res/dabro"], ["tree", "cs"],
                         ["battle", "--seconds", "30", "--summary-json"]):
                r = subprocess.run([program, *args], capture_output=True, text=True, cwd=elsewhere,
                                   env=env, timeout=300)
                check(r.returncode == 0 and r.stdout and r.stderr == "",
                      f"installed {args} from {elsewhere}: {r.returncode} {r.stderr!r}")
            # The installed data is what it reads: without a file of it the same call fails,
            # and the environment names other folders still.
            source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
            share = os.path.join(prefix, "share", "orvel")
            os.remove(os.path.join(share, "skin", "auto", "hero.json"))
            os.remove(os.path.join(share, "res", "cfg", "skillCfg.json"))
            for args, variable, folder, named in (
                    (["table", "hero"], "ORVEL_SKIN", "skin", share),
                    (["battle", "--seconds", "5", "--summary-json"], "ORVEL_RES", "res",
                     "skillCfg.json")):
                gone = subprocess.run([program, *args], capture_output=True, text=True,
                                      cwd=elsewhere, env=env, timeout=300)
                check(gone.returncode != 0 and named in gone.stderr,
                      f"{args} without the installed file: {gone.returncode} {gone.stderr!r}")
                back = subprocess.run([program, *args], capture_output=True, text=True,
                                      cwd=elsewhere, timeout=300,
                                      env=dict(env, **{variable: os.path.join(source, folder)}))
                check(back.returncode == 0, f"{args} with {variable}: {back.stderr!r}")
        finally:
            shutil.rmtree(elsewhere)


if __name__ == "__main__":
    main({"commands": commands, "install": install})
