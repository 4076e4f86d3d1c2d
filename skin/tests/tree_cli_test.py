#!/usr/bin/env python3
"""Checks the JSON form and exit statuses of `orvel tree sc|cs` (outside checks rely on them).

usage: tree_cli_test.py ORVEL GOLDEN_DIR

GOLDEN_DIR holds tree_sc.json and tree_cs.json, the exact output of an earlier build: faster
ways of building the trees must not change a byte of what they print.
"""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                "golden"))
from first_differences import first_differences  # noqa: E402

ORVEL = sys.argv[1]
GOLDEN = sys.argv[2]
failures = []
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def check(cond, what):
    if not cond:
        failures.append(what)


def run(*args, stdout=subprocess.PIPE):
    p = subprocess.run([ORVEL, "tree", *args], stdout=stdout, stderr=subprocess.PIPE, text=True)
    return p.returncode, p.stdout, p.stderr


def pairs(items):
    keys = [k for k, _ in items]
    if len(set(keys)) != len(keys):
        failures.append(f"repeated key in {keys}")
    return items  # keep the order: it is part of the format


def as_dict(node):
    return dict(node) if isinstance(node, list) else node


class Census:
    def __init__(self):
        self.records = self.arrays = self.enums = 0


def walk(node, flavour, path, census):
    """A record of `flavour` with everything under it, checked against the format."""
    keys = [k for k, _ in node]
    if keys[:2] != ["$type", "$flavour"]:
        failures.append(f"{path}: record does not start with $type, $flavour: {keys[:3]}")
        return
    census.records += 1
    check(node[1][1] == flavour, f"{path}: flavour {node[1][1]}, expected {flavour}")
    for key, value in node[2:]:
        here = f"{path}.{key}"
        check(IDENT.fullmatch(key) is not None, f"{here}: not a plain key")
        if isinstance(value, bool) or value is None:
            failures.append(f"{here}: {value!r} is not a field value")
        elif isinstance(value, (int, float, str)):
            pass
        elif not isinstance(value, list) or not value:
            failures.append(f"{here}: unexpected {value!r}")
        elif value[0][0] == "$type":
            walk(value, flavour, here, census)
        elif value[0][0] == "$array":
            census.arrays += 1
            check([k for k, _ in value] == ["$array", "$key", "$prototype"], f"{here}: {value}")
            a = dict(value)
            check(a["$array"] == flavour, f"{here}: a {a['$array']} array in a {flavour} record")
            check(a["$key"] in ("id", None), f"{here}: key {a['$key']!r}")
            if flavour == "lite":
                check(a["$key"] is None, f"{here}: lite arrays are never keyed")
            walk(a["$prototype"], "data", here + ".$prototype", census)
        elif value[0][0] == "$enum":
            census.enums += 1
            check([k for k, _ in value] == ["$enum", "$position", "$name"], f"{here}: {value}")
        else:
            failures.append(f"{here}: unknown object {value[0][0]}")


def at(node, path):
    for step in path.split("."):
        node = as_dict(node)[step]
    return node


def tree(which, flavour, records, arrays, enums):
    rc, out, err = run(which)
    check(rc == 0 and err == "", f"tree {which}: exit {rc}: {err}")
    if rc != 0:
        return None
    # Byte for byte, as the bytes come out (text mode would hide changes of line ends).
    raw = subprocess.run([ORVEL, "tree", which], stdout=subprocess.PIPE).stdout
    with open(os.path.join(GOLDEN, f"tree_{which}.json"), "rb") as fh:
        golden = fh.read()
    if raw != golden:
        failures.append(first_differences(golden, raw, f"tree {which} (tree_{which}.json)"))
    # Whole numbers are written as integers.
    check(re.search(r":\s*-?\d+\.0\b", out) is None, f"tree {which}: a whole number written as real")
    root = json.loads(out, object_pairs_hook=pairs)
    census = Census()
    walk(root, flavour, which, census)
    check((census.records, census.arrays, census.enums) == (records, arrays, enums),
          f"tree {which}: {census.records} records, {census.arrays} arrays, {census.enums} enums")
    return root


sc = tree("sc", "data", 769, 302, 1)
if sc is not None:
    check(at(sc, "$type") == "SC" and len(sc) == 2 + 45, "sc root")
    sons = as_dict(at(sc, "son.sonList"))
    check((sons["$array"], sons["$key"]) == ("data", "id"), f"son.sonList {sons}")
    check(at(sons["$prototype"], "$type") == "SonInfo", "son.sonList prototype type")
    check(as_dict(at(sons["$prototype"], "state")) ==
          {"$enum": "orvel.SomState", "$position": 1, "$name": "tName"}, "SonInfo state")
    check(at(sc, "item.hecheng.$key") is None, "item.hecheng is unkeyed")
    check(at(sc, "msgwin.fight.members.$key") == "id", "members keyed without an id field")
    member = as_dict(at(sc, "msgwin.fight.members.$prototype"))
    check((member["army_type"], member["army_max"], member["e1"]) == ("npc1", 10000, 100),
          "FightMember prototype defaults")
    check(type(at(sc, "user.user.sex")) is int and at(sc, "user.user.sex") == 1, "user.user.sex")
    check(at(sc, "derail.list.switch") == "", "reserved word as a key")

cs = tree("cs", "lite", 385, 0, 0)
if cs is not None:
    check(at(cs, "$type") == "CS" and len(cs) == 2 + 32, "cs root")
    check(at(cs, "user.pve") == [("$type", "Null"), ("$flavour", "lite")], "user.pve is Null")
    check(at(cs, "hunt.hunt") == "NULL", "hunt.hunt is the text NULL")
    check(at(cs, "huodong.hd280Rwd") == "", "hd280Rwd is the empty text")
    check(at(cs, "mail.getMail.$type") == "GmType" and at(cs, "mail.getMail.mid.$type") == "Null",
          "getMail holds Null in mid")

for args in ([], ["xx"], ["sc", "cs"], ["SC"]):
    rc, out, err = run(*args)
    check(rc == 2 and out == "" and err.startswith("orvel tree: ") and err.count("\n") == 1
          and err.endswith(" (try orvel tree --help)\n"), f"tree {args}: exit {rc} {err!r}")

if os.path.exists("/dev/full"):
    with open("/dev/full", "w") as full:
        rc, _, err = run("sc", stdout=full)
    check(rc != 0 and "cannot write" in err, f"tree sc > /dev/full: exit {rc}: {err!r}")

for f in failures:
    print("FAILED:", f)
print(f"tree cli: {0 if failures else 1} passed, {1 if failures else 0} failed")
sys.exit(1 if failures else 0)
