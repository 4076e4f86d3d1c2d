"""Tests of the scene module generator: number writing, the geometry rule, run expansion and
the errors that stop the build."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenegen  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenegen.py")
MANIFEST = "\n".join([
    "# path\twidth\theight",
    "Default/Sprite.png\t46\t46",
    "a/box.png\t103\t103",
    "a/bg.jpg\t2250\t1001",
    "a/b.png\t234\t150",
    "a/1.png\t10\t20",
    "a/2.png\t10\t20",
    "a/10.png\t10\t20",
]) + "\n"


class Fixture(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        os.makedirs(os.path.join(self.dir.name, "images"))
        with open(os.path.join(self.dir.name, "images", "t.tsv"), "w") as f:
            f.write(MANIFEST)

    def describe(self, text, name="t"):
        path = os.path.join(self.dir.name, name + ".scene")
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))
        return path

    def scene(self, body, root="Scene"):
        path = self.describe(f"module stu/res/t\nroot {root}\n" + textwrap.dedent(body))
        images = scenegen.read_manifests(os.path.join(self.dir.name, "images"))
        return scenegen.parse_scene("t", [path], images)

    def statements(self, body, root="Scene"):
        scene = self.scene(body, root)
        return {n["name"]: "\n".join(scenegen.node_statements(scene, n)) for n in scene.nodes}

    def run_script(self, *paths):
        out = os.path.join(self.dir.name, "out.cpp")
        return subprocess.run([sys.executable, SCRIPT, "module", "--name", "t", "--images",
                               os.path.join(self.dir.name, "images"), "--out", out, *paths],
                              capture_output=True, text=True)


class NumberWriting(unittest.TestCase):
    def test_seven_significant_digits_then_four_decimals(self):
        cases = [
            (101.1729, "101.1729"),
            (-301.7924 - 1125, "-1426.7920"),   # 1000 or more ends in 0
            (-1019.7007, "-1019.7010"),
            (136.7924, "136.7924"),
            (2250 / 960, "2.3438"),
            (234 / 960, "0.2438"),              # a half goes away from zero
            (1001 / 640, "1.5641"),
            (-0.0146, "-0.0146"),
            (1.0, "1.0000"),
            (12345678.9, "12345680.0000"),
            (0.0, None),
            (1e-9, None),                       # writes as 0: not written
        ]
        for value, written in cases:
            with self.subTest(value=value):
                self.assertEqual(scenegen.write_number(value), written)


class GeometryRule(Fixture):
    def test_group_under_scene_root(self):
        s = self.statements("group trade parent=Scene tag=219 pos=101.1729,238.1051\n")["trade"]
        self.assertIn("setPosition(101.1729, 238.1051)", s)
        for v in ("PercentPositionX(0.1054)", "PercentPositionY(0.3720)", "LeftMargin(101.1729)",
                  "RightMargin(858.8271)", "TopMargin(401.8949)", "BottomMargin(238.1051)"):
            self.assertIn(v, s)
        self.assertNotIn("setSize", s)
        self.assertNotIn("Blend", s)

    def test_group_at_origin_under_scene_root_and_under_group(self):
        s = self.statements("group g parent=Scene tag=1\ngroup h parent=g tag=2\n")
        self.assertNotIn("setPosition", s["g"])
        self.assertEqual([l.strip() for l in s["g"].splitlines() if "layout." in l],
                         ["layout.setRightMargin(960.0000);", "layout.setTopMargin(640.0000);"])
        self.assertIn("layout = node.bindLayout();", s["h"])
        self.assertNotIn("layout.", s["h"].replace("layout = ", ""))

    def test_image_under_scene_root_writes_all_percent_values(self):
        s = self.statements("image s parent=Scene tag=1 file=a/b.png pos=-1565.4810,-560.0150\n")
        lines = [l.strip() for l in s["s"].splitlines()]
        self.assertEqual(lines[lines.index("layout = node.bindLayout();") + 1:], [
            "layout.setPercentPositionX(-1.6307);", "layout.setPercentPositionY(-0.8750);",
            "layout.setPercentWidth(0.2438);", "layout.setPercentHeight(0.2344);",
            "layout.setSize(234.0000, 150.0000);", "layout.setLeftMargin(-1682.4810);",
            "layout.setRightMargin(2408.4810);", "layout.setTopMargin(1125.0150);",
            "layout.setBottomMargin(-635.0150);", "node.setBlendFunc(1, 771);",
            "result.attach(k_Scene, k_s);"])

    def test_images_under_a_group_and_under_a_node_root(self):
        body = ("group g parent={root} tag=1 pos=-68.1555,112.8278\n"
                "image i parent=g tag=2 file=a/box.png pos=189.2537,76.6804 skew=2.4032,-1.5\n"
                "run parent=g folder=a/ pos=-31.4642,131.1734 files=@ names=Sprite_9 tags=3\n")
        for root in ("Scene", "Node"):
            s = self.statements(body.format(root=root), root)
            self.assertIn("setRotationSkewX(2.4032);", s["i"])
            self.assertIn("setRotationSkewY(-1.5000);", s["i"])
            for v in ("Size(103.0000, 103.0000)", "LeftMargin(137.7537)",
                      "RightMargin(-240.7537)", "TopMargin(-128.1804)", "BottomMargin(25.1804)"):
                self.assertIn(v, s["i"])
            self.assertNotIn("Percent", s["i"])
            for v in ("makeImage(k_Sprite_9, 1);  // Default/Sprite.png", "Size(46.0000, 46.0000)",
                      "LeftMargin(-54.4642)", "RightMargin(8.4642)", "TopMargin(-154.1734)",
                      "BottomMargin(108.1734)", "setBlendFunc(1, 771)"):
                self.assertIn(v, s["Sprite_9"])
        node_root = self.statements(body.format(root="Node"), "Node")["g"]
        for v in ("LeftMargin(-68.1555)", "RightMargin(68.1555)", "TopMargin(-112.8278)",
                  "BottomMargin(112.8278)"):
            self.assertIn(v, node_root)
        self.assertNotIn("Percent", node_root)

    def test_statements_of_a_node_in_their_fixed_order(self):
        s = self.statements("group g parent=Node tag=7 pos=-68.1555,0\n"
                            "image i parent=g tag=8 file=a/box.png pos=0,76.6804 skew=2.4032,0\n",
                            "Node")
        self.assertEqual(s["g"].splitlines(), [
            "", "    // g", "    node = result.makeGroup(k_g, 1);", '    node.setName(result.keyName(k_g));',
            "    node.setTag(7);", "    node.setCascadeColorEnabled(true);",
            "    node.setCascadeOpacityEnabled(true);", "    node.setPosition(-68.1555, 0.0000);",
            "    layout = node.bindLayout();", "    layout.setLeftMargin(-68.1555);",
            "    layout.setRightMargin(68.1555);", "    result.attach(k_Node, k_g);"])
        self.assertEqual(s["i"].splitlines(), [
            "", "    // i", "    node = result.makeImage(k_i, 0);  // a/box.png",
            '    node.setName(result.keyName(k_i));', "    node.setTag(8);", "    node.setCascadeColorEnabled(true);",
            "    node.setCascadeOpacityEnabled(true);", "    node.setPosition(0.0000, 76.6804);",
            "    node.setRotationSkewX(2.4032);", "    layout = node.bindLayout();",
            "    layout.setSize(103.0000, 103.0000);", "    layout.setLeftMargin(-51.5000);",
            "    layout.setRightMargin(-51.5000);", "    layout.setTopMargin(-128.1804);",
            "    layout.setBottomMargin(25.1804);", "    node.setBlendFunc(1, 771);",
            "    result.attach(k_g, k_i);"])
        self.assertEqual(s["Node"].splitlines(), [
            "", "    // Node", "    node = result.makeGroup(k_Node, 1);",
            '    node.setName(result.keyName(k_Node));'])

    def test_blend_by_extension_and_written_override(self):
        s = self.statements("image bg parent=Scene tag=1 file=a/bg.jpg pos=-301.7924,-141.8424\n"
                            "written bg left=950.6823 top=0\n")
        self.assertIn("setBlendFunc(770, 771)", s["bg"])
        self.assertIn("setLeftMargin(950.6823)", s["bg"])
        self.assertNotIn("setTopMargin", s["bg"])
        self.assertIn("setRightMargin(136.7924)", s["bg"])


class Runs(Fixture):
    def test_string_order_names_tags_and_placeholders(self):
        scene = self.scene("group g parent=Scene tag=1\n"
                           "run parent=g folder=a/ files=1..2.png,10.png order=rstring "
                           "names={base}_{3..1} tags=9..7\n"
                           "run parent=g folder=a/ files=box.png,@ names=x_{1..2} tags=5,6\n")
        got = [(n["name"], n["image"], n["tag"]) for n in scene.nodes[2:]]
        self.assertEqual(got, [("2_3", "a/2.png", 9), ("10_2", "a/10.png", 8),
                               ("1_1", "a/1.png", 7), ("x_1", "a/box.png", 5),
                               ("x_2", "Default/Sprite.png", 6)])

    def test_self_named_group_and_repeated_names(self):
        scene = self.scene("group plat parent=Scene tag=1\ngroup plat parent=plat tag=2\n"
                           "group x parent=plat tag=3\n")
        self.assertEqual([n["parent"] for n in scene.nodes[1:]], [0, 1, 2])


class ModuleTables(Fixture):
    def test_image_table_in_first_shown_order_and_room_for_children(self):
        path = self.describe("module stu/res/t\nroot Scene\ngroup g parent=Scene tag=1\n"
                             "run parent=g folder=a/ files=1.png,box.png,1.png names=x_{1..3} "
                             "tags=1..3\n"
                             "group g parent=g tag=4\nimage y parent=g tag=5 file=a/box.png\n")
        self.assertEqual(self.run_script(path).returncode, 0)
        with open(os.path.join(self.dir.name, "out.cpp")) as f:
            lines = [l.strip() for l in f.read().splitlines()]
        makes = [l for l in lines if l.startswith("node = result.make")]
        self.assertEqual(makes, [
            "node = result.makeGroup(k_Scene, 1);", "node = result.makeGroup(k_g, 4);",
            "node = result.makeImage(k_x_1, 0);  // a/1.png",
            "node = result.makeImage(k_x_2, 1);  // a/box.png",
            "node = result.makeImage(k_x_3, 0);  // a/1.png",
            "node = result.makeGroup(k_g, 1);", "node = result.makeImage(k_y, 1);  // a/box.png"])
        table = lines.index("// The images an image statement names by index, in the order "
                            "first shown.")
        self.assertEqual(lines[table + 1:table + 5],
                         ["{", '"a/1.png",  // 0', '"a/box.png",  // 1', "},"])


class Errors(Fixture):
    def test_bad_descriptions_name_file_and_line(self):
        cases = [
            ("image i parent=Scene tag=1 file=a/missing.png\n", "a/missing.png"),
            ("group g parent=nowhere tag=1\n", "unknown parent 'nowhere'"),
            ("group g parent=g tag=1\n", "unknown parent 'g'"),
            ("run parent=Scene folder=a/ files=1..2.png names=s_{1..3} tags=1..2\n",
             "2 files, 3 names, 2 tags"),
            ("group g parent=Scene tag=1 pos=1.2.3,4\n", "bad number '1.2.3'"),
            ("group g parent=Scene tag=x\n", "bad tag 'x'"),
            ("group g parent=Scene tag=1 size=3\n", "unknown key 'size'"),
            ("image i parent=Scene tag=1 file=a/box.png\nimage j parent=i tag=2 file=a/box.png\n",
             "parent 'i' is an image node"),
            ("run parent=Scene folder=a/ files=@,1.png order=string names=a,b tags=1,2\n",
             "order= cannot sort"),
            ("written nobody left=1\n", "no node made so far"),
            ("group root parent=Scene tag=1\n", "key of the result table"),
            ("group Scene parent=Scene tag=1\n", "the root's name"),
            ("frobnicate\n", "unknown statement"),
        ]
        for body, message in cases:
            with self.subTest(message=message):
                path = self.describe("module stu/res/t\nroot Scene\n" + body)
                r = self.run_script(path)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)
                self.assertIn(f"{path}:{2 + body.count(chr(10))}:", r.stderr)

    def test_parts_are_read_in_numeric_order(self):
        p1 = self.describe("module stu/res/t\nroot Scene\ngroup g parent=Scene tag=1\n", "t.1")
        p2 = self.describe("group h parent=g tag=2\n", "t.2")
        p10 = self.describe("group i parent=h tag=3\n", "t.10")
        self.assertEqual(self.run_script(p10, p2, p1).returncode, 0)
        r = self.run_script(p2, p1, self.describe("group i parent=x tag=3\n", "t.10"))
        self.assertIn("t.10.scene:1: unknown parent 'x'", r.stderr)

    def test_module_frame_in_order(self):
        self.assertEqual(self.run_script(self.describe(
            "module stu/res/t\nroot Scene\ngroup g parent=Scene tag=1\n")).returncode, 0)
        with open(os.path.join(self.dir.name, "out.cpp")) as f:
            lines = f.read().splitlines()
        self.assertIn("scene editor", lines[0])
        self.assertIn("every change to it is lost", lines[1])
        # The extension module by its bare name, the five module-level variables with
        # `layout` first, the provider's description, create, and last the module's value.
        marks = ["SceneExtension = nullptr", "scenes::LayoutRef layout;", "innerNode;",
                 "innerScene;", "innerTimeline;", "localFileName;", "callBackProvider(fileName",
                 "scenes::ResultTable create(", "requireExtension(\"SceneExtension\")",
                 "static const scenes::SceneModule Result(", "return Result;"]
        places = [next(i for i, l in enumerate(lines) if m in l) for m in marks]
        self.assertEqual(places, sorted(places))
        # The timeline closes create: an empty line and a comment before its statements,
        # and a comment for the empty animation list after the time speed.
        end = lines.index("    result.makeAnimation();")
        self.assertEqual([l.strip() for l in lines[end - 2:end + 5]], [
            "", "// Animation", "result.makeAnimation();", "result.setAnimationDuration(0);",
            "result.setAnimationTimeSpeed(1.0000);", "// Animation list",
            "result.storeRoot(k_Scene);"])


if __name__ == "__main__":
    unittest.main()
