"""`orvel scene`: the dump of a module, and the usage errors (exit 2, message on stderr)."""
import json
import subprocess
import sys

orvel = sys.argv[1]


def run(*args):
    return subprocess.run([orvel, "scene", *args], capture_output=True, text=True)


r = run("stu/res/dabro")
assert r.returncode == 0, r.stderr
dump = json.loads(r.stdout)
assert dump["module"] == "stu/res/dabro"
assert len(dump["keys"]) == 213 and dump["keys"]["root"] == 0
assert [c["name"] for c in dump["root"]["children"]][:3] == ["trade", "bg1_1", "Sprite_210"]
assert dump["animation"] == {"duration": 0, "timeSpeed": "1.0000", "animations": 0}

for args in (("stu/res/nothing",), (), ("stu/res/dabro", "more")):
    r = run(*args)
    assert r.returncode == 2, (args, r.returncode)
    assert r.stdout == "" and r.stderr, args
assert "unknown scene module: stu/res/nothing" in run("stu/res/nothing").stderr
print("ok")
