#!/usr/bin/env python3
"""Checks the output forms and exit statuses of `orvel table` (outside checks rely on them)."""
import json
import os
import subprocess
import sys
import tempfile

ORVEL = sys.argv[1]
failures = []


def run(*args, env=None, stdout=subprocess.PIPE):
    p = subprocess.run([ORVEL, "table", *args], stdout=stdout, stderr=subprocess.PIPE, text=True,
                       env=env)
    return p.returncode, p.stdout, p.stderr


def check(cond, what):
    if not cond:
        failures.append(what)


def ok_json(*args):
    rc, out, err = run(*args)
    check(rc == 0, f"{args}: exit {rc}: {err}")
    return json.loads(out) if rc == 0 else None, out


listing, _ = ok_json("achievement")
check(listing == {"achieveName": {"kind": "table", "rows": 22}, "achieve": {"kind": "table", "rows": 1099},
                  "achieveName_index": {"kind": "index", "entries": 22},
                  "achieve_index": {"kind": "index", "entries": 22}}, f"achievement listing {listing}")
listing, _ = ok_json("mainTask")
check(listing == {"mainTask": {"kind": "table", "rows": 415},
                  "mainTask_index": {"kind": "index", "entries": 415}}, f"mainTask listing {listing}")
listing, _ = ok_json("story")
check(listing["story"] == {"kind": "table", "rows": 1136} and
      listing["story_index"] == {"kind": "index", "entries": 1136}, "story listing")
for set_name in ("auto", "auto2"):
    listing, _ = ok_json("pve", "--set", set_name)
    check(listing["smallPve"] == {"kind": "table", "rows": 8000} and
          listing["bigPve"] == {"kind": "table", "rows": 200}, f"{set_name} pve listing")
    listing, _ = ok_json("hero", "--set", set_name)
    check(all(listing[t] == {"kind": "table", "rows": n}
              for t, n in (("nobility", 7), ("pkSkill", 8), ("epSkill", 101))), f"{set_name} hero")
# The variant set holds no achievement file: the base file serves.
listing, _ = ok_json("achievement", "--set", "auto2")
check(listing["achieve"] == {"kind": "table", "rows": 1099}, "achievement under the variant set")

boss, text = ok_json("pve", "--set", "auto2", "--table", "bigPve", "--id", "200")
check(boss["hp"] == 15570000000 and '"hp": 15570000000,' in text, "variant boss hp written whole")
check("bossStoryId" not in boss and boss["_id"] == 199, "absent field stays absent")
stage, text = ok_json("pve", "--set", "auto2", "--table", "smallPve", "--pos", "7999")
check(stage["army"] == 174687810000 and stage["ep1"] == 17196533314 and "e+" not in text, "variant stage")
check(stage["rwd"] == [{"itemid": 2, "type": "$e2*0.12497+1000"}, {"itemid": 5, "count": 5}], "stage rwd")
stage, _ = ok_json("pve", "--table", "smallPve", "--id", "8000")
check(stage["army"] == 16654000, "base stage")
line, text = ok_json("story", "--table", "story", "--id", "101075")
check(line["_id"] == 1038 and '"speed": 0.1' in text and '"id": 101075,' in text, "story line by id")
index, _ = ok_json("story", "--table", "story_index")
check(index["id_812"] == 811 and index["id_200004"] == 1135 and len(index) == 1136, "story index")
bosses, text = ok_json("pve", "--set", "auto2", "--table", "bigPve")
check(isinstance(bosses, list) and len(bosses) == 200 and
      [b["_id"] for b in bosses] == list(range(200)) and bosses[-1]["hp"] == 15570000000 and
      "e+" not in text and ".0," not in text, "whole bigPve as a list")
rows, _ = ok_json("hero", "--table", "nobility")
check(len(rows) == 7 and "need" not in rows[6] and rows[0]["need"] == [160, 161, 162], "nobility list")
skill, _ = ok_json("hero", "--table", "epSkill", "--id", "101")
check(skill == {"_id": 100, "sid": 101, "name": "金屋藏娇", "ep": 4, "star": 7}, "epSkill by sid")

for args in [("nosuch",), ("orvel_data",), ("../auto/pve",), ("pve", "--table", "nosuch"),
             ("pve", "--table", "smallPve", "--id", "8001"), ("pve", "--table", "smallPve", "--pos", "8000"),
             ("pve", "--table", "smallPve", "--pos", "-1"), ("story", "--table", "story", "--id", "813"),
             ("story", "--table", "story_index", "--id", "1"), ("pve", "--id", "1"),
             ("pve", "--table", "smallPve", "--id", "1", "--pos", "0"), ("pve", "--set", "auto3"),
             ("pve", "--table", "smallPve", "--id", "1.5"), ("pve", "--bogus"), ()]:
    rc, out, err = run(*args)
    check(rc == 2 and out == "" and err.strip() != "", f"{args}: exit {rc}, stderr {err!r}")

with tempfile.TemporaryDirectory() as skin:
    os.makedirs(os.path.join(skin, "auto"))
    with open(os.path.join(skin, "auto", "pve.json"), "w") as f:
        f.write('{"smallPve": [\n  {"_id": 0, "army": }\n]}\n')
    rc, out, err = run("pve", env={**os.environ, "ORVEL_SKIN": skin})
    check(rc == 1 and "pve.json:2:22:" in err, f"broken file: exit {rc}, {err!r}")
    # A file without tables says so when an entry is missing.
    with open(os.path.join(skin, "auto", "x.json"), "w") as f:
        f.write('{"cfg": {"a": 1}, "n": 2}\n')
    rc, out, err = run("x", "--table", "nope", env={**os.environ, "ORVEL_SKIN": skin})
    check(rc == 2 and 'no entry "nope"; its tables are none; its other entries cfg, n' in err,
          f"a file without tables: exit {rc}, {err!r}")

# The subjects of the variant set are its own files and the base set's.
rc, out, err = run("nosuch", "--set", "auto2")
check(rc == 2 and "; the subjects are achievement, boss, " in err and ", government, " in err,
      f"subjects of the variant set: exit {rc}, {err!r}")

if os.path.exists("/dev/full"):
    with open("/dev/full", "w") as full:
        rc, _, err = run("pve", "--table", "smallPve", stdout=full)
    check(rc == 1 and "cannot write" in err, f"table > /dev/full: exit {rc}: {err!r}")

for f in failures:
    print("FAIL:", f)
print(f"cli table: {'failed' if failures else 'passed'}")
sys.exit(1 if failures else 0)
