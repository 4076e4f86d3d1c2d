#!/usr/bin/env python3
"""Scene module generator: turns a scene description (FORMAT.md) into the C++ source of a
scene module, whose `create` is one straight run of statements, and writes the registry that
lets the runtime load every module by its path.

    scenegen.py module --name NAME --images DIR --out FILE DESCRIPTION...
    scenegen.py registry --out FILE NAME...

Errors name the description's file and line and exit with status 1.
"""

import argparse
import decimal
import os
import re
import sys

FOUR_DECIMALS = decimal.Decimal("0.0001")
PLACEHOLDER = "Default/Sprite.png"
SCENE_AREA = (960, 640)
BLENDS = {".png": (1, 771), ".jpg": (770, 771)}
WRITTEN_KEYS = ("percentX", "percentY", "percentWidth", "percentHeight",
                "left", "right", "top", "bottom")
RESERVED_NAMES = ("root", "animation")

NUMBER_RE = re.compile(r"^-?\d+(\.\d+)?$")
INT_RE = re.compile(r"^\d+$")
RANGE_RE = re.compile(r"^(\d+)\.\.(\d+)$")
FILE_RANGE_RE = re.compile(r"^(.*?)(\d+)\.\.(\d+)(\.[A-Za-z0-9]+)$")
COUNTER_RE = re.compile(r"\{(\d+)\.\.(\d+)\}")
PART_RE = re.compile(r"^(.+?)(?:\.(\d+))?\.scene$")


class DescriptionError(Exception):
    def __init__(self, where, message):
        super().__init__(f"{where}: {message}")


def write_number(value):
    """A real as the module writes it: seven significant digits, then four decimals.
    Returns None for 0: the module leaves such a statement out."""
    # Halves go away from zero: 234 / 960 = 0.24375 is written 0.2438.
    written = decimal.Decimal("%.7g" % value).quantize(FOUR_DECIMALS,
                                                        rounding=decimal.ROUND_HALF_UP)
    # What would be written as 0.0000 is 0 (a rounding residue), and so not written.
    return None if written == 0 else str(written)


def identifier(name):
    """C++ identifier of a key: k_ and the name, other characters than [A-Za-z0-9_] escaped."""
    out = []
    for ch in name:
        if ch.isascii() and (ch.isalnum() or ch == "_"):
            out.append(ch)
        else:
            out.append("_x%04x_" % ord(ch))
    return "k_" + "".join(out)


def module_identifier(name):
    return "scene_module_" + identifier(name)[2:]


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


# --- image manifests ------------------------------------------------------------------------

def read_manifests(folder):
    images = {}
    if not os.path.isdir(folder):
        raise DescriptionError(folder, "no image manifest folder")
    for entry in sorted(os.listdir(folder)):
        if not entry.endswith(".tsv"):
            continue
        path = os.path.join(folder, entry)
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.rstrip("\n").rstrip("\r")
                if not line or line.startswith("#"):
                    continue
                fields = line.split("\t")
                if len(fields) != 3 or not INT_RE.match(fields[1]) or not INT_RE.match(fields[2]):
                    raise DescriptionError(f"{path}:{number}",
                                           "manifest line is not path<TAB>width<TAB>height")
                size = (int(fields[1]), int(fields[2]))
                if images.get(fields[0], size) != size:
                    raise DescriptionError(f"{path}:{number}",
                                           f"image {fields[0]} has two sizes in the manifests")
                images[fields[0]] = size
    return images


# --- reading a description ------------------------------------------------------------------

def part_number(path):
    m = PART_RE.match(os.path.basename(path))
    return int(m.group(2)) if m and m.group(2) else 0


def read_lines(paths):
    """The description's files in numeric order, as (where, tokens) per statement."""
    lines = []
    for path in sorted(paths, key=part_number):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = re.sub(r"(^|\s)#.*$", "", line.rstrip("\n")).strip()
                if line:
                    lines.append((f"{path}:{number}", line.split()))
    return lines


def parse_fields(where, tokens, required, optional):
    fields = {}
    for token in tokens:
        key, eq, value = token.partition("=")
        if not eq or not value:
            raise DescriptionError(where, f"expected KEY=VALUE, got '{token}'")
        if key not in required and key not in optional:
            raise DescriptionError(where, f"unknown key '{key}'")
        if key in fields:
            raise DescriptionError(where, f"key '{key}' given twice")
        fields[key] = value
    for key in required:
        if key not in fields:
            raise DescriptionError(where, f"missing {key}=")
    return fields


def parse_number(where, text, what):
    if not NUMBER_RE.match(text):
        raise DescriptionError(where, f"bad number '{text}' for {what}")
    return text


def parse_pair(where, text, what):
    parts = text.split(",")
    if len(parts) != 2:
        raise DescriptionError(where, f"{what} needs two numbers X,Y, got '{text}'")
    return tuple(parse_number(where, p, what) for p in parts)


def parse_tag(where, text):
    if not INT_RE.match(text) or int(text) <= 0:
        raise DescriptionError(where, f"bad tag '{text}' (a positive whole number)")
    return int(text)


def counted(a, b):
    """A..B in either direction; keeps the zero padding of A."""
    width = len(a) if a.startswith("0") and len(a) > 1 else 0
    lo, hi = int(a), int(b)
    step = 1 if hi >= lo else -1
    return [str(i).zfill(width) for i in range(lo, hi + step, step)]


def expand_files(where, text, order):
    files = []
    for item in text.split(","):
        if not item:
            raise DescriptionError(where, "empty item in files=")
        if item == "@":
            files.append(None)
            continue
        m = FILE_RANGE_RE.match(item)
        if m:
            prefix, a, b, ext = m.groups()
            files.extend(prefix + n + ext for n in counted(a, b))
        elif ".." in item:
            raise DescriptionError(where, f"bad file range '{item}'")
        else:
            files.append(item)
    if order is not None:
        if None in files:
            raise DescriptionError(where, "order= cannot sort a list with @ placeholders")
        files.sort(reverse=(order == "rstring"))
    return files


def base_name(file):
    if file is None:
        return "Sprite"
    return os.path.splitext(file)[0]


def expand_names(where, text, files):
    names = []
    for item in text.split(","):
        if not item:
            raise DescriptionError(where, "empty item in names=")
        counters = COUNTER_RE.findall(item)
        if len(counters) > 1:
            raise DescriptionError(where, f"name pattern '{item}' has more than one counter")
        numbers = counted(*counters[0]) if counters else [None]
        for n in numbers:
            name = COUNTER_RE.sub(n, item) if n is not None else item
            if "{base}" in name:
                index = len(names)
                name = name.replace("{base}", base_name(files[index]) if index < len(files)
                                    else "?")
            if "{" in name or "}" in name:
                raise DescriptionError(where, f"bad name pattern '{item}'")
            names.append(name)
    return names


def expand_tags(where, text):
    tags = []
    for item in text.split(","):
        m = RANGE_RE.match(item)
        if m:
            tags.extend(int(t) for t in counted(*m.groups()))
        else:
            tags.append(parse_tag(where, item))
    for t in tags:
        if t <= 0:
            raise DescriptionError(where, "tags must be positive")
    return tags


class Scene:
    def __init__(self, name, images):
        self.name = name
        self.images = images
        self.path = None
        self.root = None
        self.nodes = []       # creation order; nodes[0] is the root
        self.latest = {}      # name -> index of the node last made under it
        self.shown = {}       # image path -> index in the module's image table, first shown first

    def add(self, where, kind, name, parent, tag, pos=None, skew=None, image=None):
        if name in RESERVED_NAMES:
            raise DescriptionError(where, f"'{name}' is a key of the result table, not a name")
        if name == self.root:
            raise DescriptionError(where, f"'{name}' is the root's name: no other node bears it")
        if parent not in self.latest:
            raise DescriptionError(where, f"unknown parent '{parent}'")
        holder = self.nodes[self.latest[parent]]
        if holder["kind"] == "image":
            raise DescriptionError(where, f"parent '{parent}' is an image node")
        node = {"where": where, "kind": kind, "name": name, "parent": holder["index"],
                "tag": tag, "image": image, "index": len(self.nodes),
                "pos": pos, "skew": skew, "override": {}}
        if image is not None:
            if image not in self.images:
                raise DescriptionError(where, f"image '{image}' is not in res/images/*.tsv")
            ext = os.path.splitext(image)[1]
            if ext not in BLENDS:
                raise DescriptionError(where, f"image '{image}' is neither .png nor .jpg")
        self.nodes.append(node)
        self.latest[name] = node["index"]
        holder["children"] = holder.get("children", 0) + 1
        if image is not None:
            self.shown.setdefault(image, len(self.shown))

    def layout(self, node):
        """Layout values as written, by the geometry rule and the description's overrides."""
        parent = self.nodes[node["parent"]]
        area = SCENE_AREA if parent["index"] == 0 and self.root == "Scene" else (0, 0)
        x, y = (float(v) for v in node["pos"]) if node["pos"] else (0.0, 0.0)
        w, h = self.images[node["image"]] if node["image"] else (0, 0)
        left = x - w / 2 if node["image"] else x
        bottom = y - h / 2 if node["image"] else y
        values = {"left": left, "right": area[0] - left - w,
                  "top": area[1] - bottom - h, "bottom": bottom}
        if area != (0, 0):
            values.update(percentX=x / area[0], percentY=y / area[1],
                          percentWidth=w / area[0], percentHeight=h / area[1])
        written = {k: write_number(v) for k, v in values.items()}
        written.update(node["override"])
        size = (write_number(w), write_number(h)) if node["image"] else None
        return written, size


def parse_scene(name, paths, images):
    scene = Scene(name, images)
    lines = read_lines(paths)
    if not lines:
        raise DescriptionError(paths[0] if paths else name, "empty scene description")
    where, tokens = lines[0]
    if tokens[0] != "module" or len(tokens) != 2:
        raise DescriptionError(where, "the first statement must be 'module stu/res/NAME'")
    scene.path = tokens[1]
    if scene.path != "stu/res/" + name:
        raise DescriptionError(where, f"module path '{scene.path}' does not match the file "
                                      f"name (expected stu/res/{name})")
    if len(lines) < 2 or lines[1][1][0] != "root":
        raise DescriptionError(lines[1][0] if len(lines) > 1 else where,
                               "the second statement must be 'root Scene' or 'root Node'")
    where, tokens = lines[1]
    if len(tokens) != 2 or tokens[1] not in ("Scene", "Node"):
        raise DescriptionError(where, "the root is 'Scene' or 'Node'")
    scene.root = tokens[1]
    scene.nodes.append({"where": where, "kind": "root", "name": scene.root, "parent": None,
                        "index": 0, "image": None})
    scene.latest[scene.root] = 0

    for where, tokens in lines[2:]:
        kind, args = tokens[0], tokens[1:]
        if kind == "group":
            if not args or "=" in args[0]:
                raise DescriptionError(where, "group needs a NAME")
            f = parse_fields(where, args[1:], ("parent", "tag"), ("pos",))
            scene.add(where, "group", args[0], f["parent"], parse_tag(where, f["tag"]),
                      pos=parse_pair(where, f["pos"], "pos") if "pos" in f else None)
        elif kind == "image":
            if not args or "=" in args[0]:
                raise DescriptionError(where, "image needs a NAME")
            f = parse_fields(where, args[1:], ("parent", "tag", "file"), ("pos", "skew"))
            scene.add(where, "image", args[0], f["parent"], parse_tag(where, f["tag"]),
                      pos=parse_pair(where, f["pos"], "pos") if "pos" in f else None,
                      skew=parse_pair(where, f["skew"], "skew") if "skew" in f else None,
                      image=f["file"])
        elif kind == "run":
            f = parse_fields(where, args, ("parent", "folder", "files", "names", "tags"),
                             ("pos", "order"))
            if not f["folder"].endswith("/"):
                raise DescriptionError(where, "folder= must end with '/'")
            order = f.get("order")
            if order not in (None, "string", "rstring"):
                raise DescriptionError(where, f"order= is 'string' or 'rstring', not '{order}'")
            files = expand_files(where, f["files"], order)
            names = expand_names(where, f["names"], files)
            tags = expand_tags(where, f["tags"])
            if not (len(files) == len(names) == len(tags)):
                raise DescriptionError(where, f"run lengths differ: {len(files)} files, "
                                              f"{len(names)} names, {len(tags)} tags")
            pos = parse_pair(where, f["pos"], "pos") if "pos" in f else None
            for file, node_name, tag in zip(files, names, tags):
                image = PLACEHOLDER if file is None else f["folder"] + file
                scene.add(where, "image", node_name, f["parent"], tag, pos=pos, image=image)
        elif kind == "written":
            if not args or "=" in args[0]:
                raise DescriptionError(where, "written needs a NAME")
            if args[0] not in scene.latest or scene.latest[args[0]] == 0:
                raise DescriptionError(where, f"written names no node made so far: '{args[0]}'")
            f = parse_fields(where, args[1:], (), WRITTEN_KEYS)
            if not f:
                raise DescriptionError(where, "written needs at least one KEY=VALUE")
            node = scene.nodes[scene.latest[args[0]]]
            for key, value in f.items():
                parse_number(where, value, key)
                area_free = scene.nodes[node["parent"]]["index"] != 0 or scene.root != "Scene"
                if key.startswith("percent") and area_free:
                    raise DescriptionError(where, f"{key} is written only under a Scene root")
                node["override"][key] = write_number(float(value))
        elif kind in ("module", "root"):
            raise DescriptionError(where, f"'{kind}' may only open the module")
        else:
            raise DescriptionError(where, f"unknown statement '{kind}'")
    return scene


# --- writing the module ---------------------------------------------------------------------

def node_statements(scene, node):
    key = identifier(node["name"])
    ref = "node"
    out = ["", f"    // {node['name']}"]
    children = node.get("children", 0)
    if node["kind"] == "root":
        out.append(f"    node = result.makeGroup({key}, {children});")
        out.append(f"    {ref}.setName(result.keyName({key}));")
        return out
    if node["kind"] == "group":
        out.append(f"    node = result.makeGroup({key}, {children});")
    else:
        out.append(f"    node = result.makeImage({key}, {scene.shown[node['image']]});"
                   f"  // {node['image']}")
    out.append(f"    {ref}.setName(result.keyName({key}));")
    out.append(f"    {ref}.setTag({node['tag']});")
    out.append(f"    {ref}.setCascadeColorEnabled(true);")
    out.append(f"    {ref}.setCascadeOpacityEnabled(true);")
    if node["pos"]:
        x, y = (write_number(float(v)) for v in node["pos"])
        if x or y:
            out.append(f"    {ref}.setPosition({x or '0.0000'}, {y or '0.0000'});")
    if node["skew"]:
        sx, sy = (write_number(float(v)) for v in node["skew"])
        if sx:
            out.append(f"    {ref}.setRotationSkewX({sx});")
        if sy:
            out.append(f"    {ref}.setRotationSkewY({sy});")
    out.append(f"    layout = {ref}.bindLayout();")
    values, size = scene.layout(node)
    for key_, setter in (("percentX", "setPercentPositionX"), ("percentY", "setPercentPositionY"),
                         ("percentWidth", "setPercentWidth"),
                         ("percentHeight", "setPercentHeight")):
        if values.get(key_):
            out.append(f"    layout.{setter}({values[key_]});")
    if size and (size[0] or size[1]):
        out.append(f"    layout.setSize({size[0] or '0.0000'}, {size[1] or '0.0000'});")
    for key_, setter in (("left", "setLeftMargin"), ("right", "setRightMargin"),
                         ("top", "setTopMargin"), ("bottom", "setBottomMargin")):
        if values.get(key_):
            out.append(f"    layout.{setter}({values[key_]});")
    if node["image"]:
        src, dst = BLENDS[os.path.splitext(node["image"])[1]]
        out.append(f"    {ref}.setBlendFunc({src}, {dst});")
    parent = scene.nodes[node["parent"]]
    out.append(f"    result.attach({identifier(parent['name'])}, {key});")
    return out


def write_module(scene, sources):
    keys = list(dict.fromkeys(n["name"] for n in scene.nodes))
    seen = {}
    for n in scene.nodes:
        other = seen.setdefault(identifier(n["name"]), n["name"])
        if other != n["name"]:
            raise DescriptionError(n["where"], f"names '{other}' and '{n['name']}' map to one key")
    out = [
        "// Created by the scene editor (tools/scenegen/scenegen.py) from "
        + ", ".join(sources) + ".",
        "// Do not change this file: every change to it is lost when it is generated again.",
        "#include \"scenes/module_frame.h\"",
        "",
        "namespace {",
        "",
        "// The scene extension module, loaded by its bare name when this module is loaded.",
        "const scenes::Extension* SceneExtension = nullptr;",
        "",
        "// The layout record of the node being built; one variable serves every node, which",
        "// keeps the count of variables down however many nodes the scene has.",
        "scenes::LayoutRef layout;",
        "// The editor's other module-level variables; this scene never sets them.",
        "[[maybe_unused]] engine::NodePtr innerNode;",
        "[[maybe_unused]] engine::NodePtr innerScene;",
        "[[maybe_unused]] std::shared_ptr<engine::Timeline> innerTimeline;",
        "[[maybe_unused]] std::string localFileName;",
        "",
        "// Keys of the result table, one per node name.",
        "enum Key : int {",
    ]
    out += [f"    {identifier(k)}," for k in keys]
    out += [
        "};",
        "",
        "// callBackProvider(fileName, node, callbackName) hands out the callback that a",
        "// control's event is registered to while the scene is built. No node of this scene",
        "// names a callback, so it is never called and any value serves, none included.",
        "scenes::ResultTable create(const scenes::SceneModule& Result,",
        "                           [[maybe_unused]] const scenes::CallbackProvider& callBackProvider) {",
        "    scenes::ResultTable result = Result.newTable();",
        "    // The node being built, from its make statement to its attach.",
        "    scenes::NodeRef node;",
    ]
    for node in scene.nodes:
        out += node_statements(scene, node)
    out += [
        "",
        "    // Animation",
        "    result.makeAnimation();",
        "    result.setAnimationDuration(0);",
        "    result.setAnimationTimeSpeed(1.0000);",
        "    // Animation list",
        f"    result.storeRoot({identifier(scene.root)});",
        "    return result;",
        "}",
        "",
        "}  // namespace",
        "",
        "// Loading the module: the scene extension module first, then the module table",
        "// `Result` with `create` stored in it; `Result` is the module's value.",
        f"const scenes::SceneModule& {module_identifier(scene.name)}() {{",
        "    static const scenes::Extension& extension =",
        "        *(SceneExtension = &scenes::requireExtension(\"SceneExtension\"));",
        "    static const scenes::SceneModule Result(",
        f"        {cpp_string(scene.path)}, extension,",
        "        {",
    ]
    for i in range(0, len(keys), 8):
        out.append("            " + ", ".join(cpp_string(k) for k in keys[i:i + 8]) + ",")
    out += [
        "        },",
        "        // The images an image statement names by index, in the order first shown.",
        "        {",
    ]
    out += [f"            {cpp_string(image)},  // {index}" for image, index in scene.shown.items()]
    out += [
        "        },",
        f"        {len(scene.nodes)}, &create);",
        "    return Result;",
        "}",
        "",
    ]
    return "\n".join(out)


def write_registry(names):
    out = [
        "// Created by tools/scenegen/scenegen.py: the scene modules of this build.",
        "// Do not change this file: every change to it is lost when it is generated again.",
        "#include \"scenes/module_frame.h\"",
        "",
    ]
    out += [f"const scenes::SceneModule& {module_identifier(n)}();" for n in names]
    out += ["", "namespace scenes::detail {", "", "const std::vector<ModuleEntry>& moduleEntries() {",
            "    static const std::vector<ModuleEntry> entries{"]
    out += [f"        {{{cpp_string('stu/res/' + n)}, &{module_identifier(n)}}}," for n in names]
    out += ["    };", "    return entries;", "}", "", "}  // namespace scenes::detail", ""]
    return "\n".join(out)


def write_file(path, text):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    parser = argparse.ArgumentParser(description="scene module generator")
    sub = parser.add_subparsers(dest="command", required=True)
    m = sub.add_parser("module")
    m.add_argument("--name", required=True)
    m.add_argument("--images", required=True)
    m.add_argument("--out", required=True)
    m.add_argument("descriptions", nargs="+")
    r = sub.add_parser("registry")
    r.add_argument("--out", required=True)
    r.add_argument("names", nargs="*")
    args = parser.parse_args(argv)
    try:
        if args.command == "module":
            images = read_manifests(args.images)
            scene = parse_scene(args.name, args.descriptions, images)
            text = write_module(scene, [os.path.basename(p) for p in
                                        sorted(args.descriptions, key=part_number)])
        else:
            text = write_registry(args.names)
        write_file(args.out, text)
    except DescriptionError as e:
        print(f"scenegen: error: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"scenegen: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
