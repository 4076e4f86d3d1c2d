"""`orvel scene`: the dump of a module, and the usage errors (exit 2, message on stderr)."""
import gzip
import hashlib
import json
import os
import re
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

# Every node of every module in the shape outside checks read: exactly these fields, each
# number the module writes as a string with four decimals, ids in creation (document) order.
NUMBER = re.compile(r"^-?\d+\.\d{4}$")
NODE_FIELDS = {"id", "kind", "name", "tag", "image", "cascadeColor", "cascadeOpacity",
               "position", "skew", "layout", "blend", "children"}


def number_or_null(v):
    return v is None or (isinstance(v, str) and NUMBER.match(v) is not None)


def pair(v, nullable_items):
    if v is None:
        return True
    if not isinstance(v, list) or len(v) != 2:
        return False
    return all(number_or_null(x) if nullable_items else isinstance(x, str) and NUMBER.match(x)
               for x in v) and v != [None, None]


def check_node(n, ids, is_root):
    assert set(n) == NODE_FIELDS, sorted(set(n) ^ NODE_FIELDS)
    assert n["id"] == len(ids), (n["name"], n["id"], len(ids))
    ids.append(n["name"])
    assert n["kind"] == ("root" if is_root else n["kind"]) and n["kind"] in ("root", "group",
                                                                             "image")
    assert isinstance(n["name"], str) and n["name"]
    assert (n["tag"] is None) == is_root and (is_root or isinstance(n["tag"], int))
    assert (n["image"] is None) == (n["kind"] != "image")
    assert isinstance(n["cascadeColor"], bool) and isinstance(n["cascadeOpacity"], bool)
    assert pair(n["position"], False), n["position"]
    assert pair(n["skew"], True), n["skew"]
    assert (n["blend"] is None) == (n["kind"] != "image")
    if is_root:
        assert n["layout"] is None and n["position"] is None
    else:
        lay = n["layout"]
        assert set(lay) == {"percentPosition", "percentSize", "size", "margins"}, lay
        assert pair(lay["percentPosition"], True) and pair(lay["percentSize"], True)
        assert pair(lay["size"], False)
        assert set(lay["margins"]) == {"left", "right", "top", "bottom"}
        assert all(number_or_null(v) for v in lay["margins"].values())
    for c in n["children"]:
        check_node(c, ids, False)


for module in ("stu/res/dabro", "stu/res/res", "stu/res/marsk"):
    r = run(module)
    assert r.returncode == 0, r.stderr
    dump = json.loads(r.stdout)
    assert set(dump) == {"module", "root", "keys", "animation"} and dump["module"] == module
    names = []
    check_node(dump["root"], names, True)
    assert dump["keys"]["root"] == 0
    # Every name is a key, and it holds the last node made under that name.
    last = {name: i for i, name in enumerate(names)}
    assert dump["keys"] == {**last, "root": 0}, module

# The exact bytes each module printed when `create` was last rewritten for speed; a faster
# create must not change a byte of them. The digests judge; the dumps kept beside them
# (tests/golden/scene_*.json.gz, which must give the same digests) show where a change is.
GOLDEN = {
    "stu/res/dabro": "a59a64800b34549b4d6756a3d7186c79c79ff2a9789a50317176eafe8ad5d400",
    "stu/res/res": "d53df6703cee446e6d535b5adce431d248e576120e39203d472a3e455efe9063",
    "stu/res/marsk": "7544221bda7b9f1f95050f995f4b745d083371a7678f2a15899c6e3fb446e557",
}
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "golden"))
from first_differences import first_differences  # noqa: E402

for module, digest in GOLDEN.items():
    out = subprocess.run([orvel, "scene", module], capture_output=True, check=True).stdout
    if hashlib.sha256(out).hexdigest() != digest:
        kept = os.path.join(HERE, "golden", f"scene_{module.split('/')[-1]}.json.gz")
        with open(kept, "rb") as f:
            expected = gzip.decompress(f.read())
        assert hashlib.sha256(expected).hexdigest() == digest, f"{kept}: not the kept digest"
        sys.exit(f"{module}: the dump changed\n" + first_differences(expected, out, module))

for args in (("stu/res/nothing",), (), ("stu/res/dabro", "more")):
    r = run(*args)
    assert r.returncode == 2, (args, r.returncode)
    assert r.stdout == "" and r.stderr, args
# Each usage error names the fault, then the modules there are, in order.
MODULES = "stu/res/dabro, stu/res/marsk, stu/res/res"
for args, fault in ((("stu/res/nothing",), "unknown scene module: stu/res/nothing; the modules are "),
                    ((), "a scene module is needed: ")):
    err = run(*args).stderr
    assert f"orvel scene: {fault}{MODULES} " in err, (args, err)

# A failed write is an error, not a complete tree: a full disk, and a closed stdout.
if os.path.exists("/dev/full"):
    with open("/dev/full", "w") as full:
        r = subprocess.run([orvel, "scene", "stu/res/dabro"], stdout=full, stderr=subprocess.PIPE,
                           text=True)
    assert r.returncode == 1 and "cannot write" in r.stderr, (r.returncode, r.stderr)
r = subprocess.run([orvel, "scene", "stu/res/dabro"], stderr=subprocess.PIPE, text=True,
                   preexec_fn=lambda: os.close(1))
assert r.returncode == 1 and "cannot write" in r.stderr, (r.returncode, r.stderr)
print("ok")
