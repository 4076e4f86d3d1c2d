#!/usr/bin/env python3
"""Writes the design-table files of skin/auto (base set) and skin/auto2 (variant set).

Run it by hand after changing a rule below; its output is committed and the build does not
run it:

    python3 tools/designtables/gen_tables.py [--check] [SKIN_DIR]   (default: skin/ of this repo)

With --check it writes nothing and fails when a committed file differs from what the rules
give (a test runs it so that hand edits and rule changes cannot drift apart unnoticed).

Each file is <set>/<subject>.json: one root map from names to design tables (lists of rows)
and design-table indexes ("id_N" -> _id). Every row carries its position as `_id`. Rows fixed
by the game design (first and last stages, chapter bosses, ranks, skills, tasks, story lines)
are written as they stand in FIXED_* below; the rows between them follow the rules written
next to each table. Whole numbers are written as JSON integers so that values above 2^31 read
back exactly; a field that does not apply to a row is left out of it.

The script checks its own output (row counts, fixed rows, monotone values, index rule) and
stops with an error instead of writing files that break them.
"""

import json
import math
import os
import sys
from fractions import Fraction

FORMULA = "$e2*0.12497+1000"


def rhu(x):
    """Rounds half up; exact for Fractions."""
    return math.floor(x + Fraction(1, 2)) if isinstance(x, Fraction) else math.floor(x + 0.5)


def rows_with_ids(rows):
    """Puts `_id` (the 0-based position) first in every row."""
    return [{"_id": i, **row} for i, row in enumerate(rows)]


def build_index(rows, key="id"):
    """The index rule: for each row in order, "id_N" takes the row's _id; later rows win."""
    index = {}
    for row in rows:
        index[f"id_{row[key]}"] = row["_id"]
    return index


def check(cond, what):
    if not cond:
        raise SystemExit(f"gen_tables: check failed: {what}")


def check_rising(values, what, strict=True):
    for a, b in zip(values, values[1:]):
        check(b > a if strict else b >= a, f"{what} must rise ({a} then {b})")


# ---------------------------------------------------------------------------------------------
# pve: 200 chapters x 5 sections x 8 stages, and one boss per chapter.
#
# Stage n (m = n - 1): bmap = m // 40 + 1, mmap = m // 8 + 1, sindex = m % 8 + 1.
# npc number: (sindex - 1 + mmap - 1 + bmap - 1) % 4 + 1, i.e. the look shifts by one with every
# stage, section and chapter; the stage label follows the npc number (STAGE_LABEL).
# army (base) = 800 + 8m + 16,589,208 * (m / 7999)^3, rounded half up: +8 a stage at first,
#   ending at 16,654,000.
# ep1 (base) = 80 + 1.8m + K * (m / 7999)^3 with K making the last stage 1,798,632.
# Variant set: base value * R^(t^2), t = m / 7999, R = last variant value / last base value:
#   equal to the base on the first stages, steeper the later the stage.
# guan 0; rwd: item 2 by the amount formula, item 5 x 5.
# ---------------------------------------------------------------------------------------------
STAGES = 8000
CHAPTERS = 200
STAGE_LABEL = {1: "刺客", 2: "家仆", 3: "伙计", 4: "官兵"}
ARMY_LAST = {"auto": 16654000, "auto2": 174687810000}
EP1_LAST = {"auto": 1798632, "auto2": 17196533314}
FIXED_STAGES = {  # id: (bmap, mmap, sindex, name, index, action, army, ep1) of the base set
    1: (1, 1, 1, "刺客", 1, "npc1", 800, 80),
    2: (1, 1, 2, "家仆", 2, "npc2", 808, 82),
    3: (1, 1, 3, "伙计", 3, "npc3", 816, 84),
    4: (1, 1, 4, "官兵", 4, "npc4", 824, 85),
    8000: (200, 1000, 8, "家仆", 2, "npc2", 16654000, 1798632),
}


def stage_rwd():
    return [{"itemid": 2, "type": FORMULA}, {"itemid": 5, "count": 5}]


def steeper(base_value, t, ratio):
    """Variant value: the base value times ratio^(t^2)."""
    return rhu(base_value * ratio ** (t * t))


def small_pve(set_name):
    last = STAGES - 1
    army_k = Fraction(ARMY_LAST["auto"] - 800 - 8 * last)
    ep1_k = Fraction(EP1_LAST["auto"] - 80) - Fraction(9 * last, 5)
    army_ratio = ARMY_LAST["auto2"] / ARMY_LAST["auto"]
    ep1_ratio = EP1_LAST["auto2"] / EP1_LAST["auto"]
    rows = []
    for m in range(STAGES):
        bmap, mmap, sindex = m // 40 + 1, m // 8 + 1, m % 8 + 1
        npc = (sindex - 1 + mmap - 1 + bmap - 1) % 4 + 1
        cube = Fraction(m, last) ** 3
        army = rhu(800 + 8 * m + army_k * cube)
        ep1 = rhu(80 + Fraction(9 * m, 5) + ep1_k * cube)
        if set_name == "auto2":
            t = m / last
            army = steeper(army, t, army_ratio)
            ep1 = steeper(ep1, t, ep1_ratio)
        rows.append({"id": m + 1, "bmap": bmap, "mmap": mmap, "sindex": sindex,
                     "name": STAGE_LABEL[npc], "index": npc, "action": f"npc{npc}",
                     "army": army, "ep1": ep1, "guan": 0, "rwd": stage_rwd()})
    rows = rows_with_ids(rows)
    for sid, (bmap, mmap, sindex, name, index, action, army, ep1) in FIXED_STAGES.items():
        row = rows[sid - 1]
        if set_name == "auto2" and sid == STAGES:
            army, ep1 = ARMY_LAST["auto2"], EP1_LAST["auto2"]
        got = tuple(row[k] for k in ("bmap", "mmap", "sindex", "name", "index", "action",
                                     "army", "ep1"))
        check(got == (bmap, mmap, sindex, name, index, action, army, ep1),
              f"{set_name} stage {sid}: {got}")
    check_rising([r["army"] for r in rows], f"{set_name} stage army")
    check_rising([r["ep1"] for r in rows], f"{set_name} stage ep1", strict=False)
    return rows


# Chapter c: boss npc cycles 2, 1, 3, 4; label from BOSS_LABELS[npc] by (c - 1) // 4.
# back = (c - 1) % 8 + 1, point = BOSS_POINTS[back - 1], poto = index, level 0.
# hp (base) = 15,000 * 220,000^((c - 1) / 199), rounded to a thousand: 3,300,000,000 last.
# hp (variant) = base hp * R^(t^2) with t = (c - 1) / 199, rounded to a thousand.
# bossStoryId: chapters 1 to 113 have a boss story of two lines, the first of id
# 1000 + 10 (c - 1) (see story below); later chapters have none.
BOSS_NPC_CYCLE = [2, 1, 3, 4]
BOSS_LABELS = {
    1: ["江洋大盗", "采花贼", "独行侠", "飞贼头领", "蒙面刺客"],
    2: ["管家", "恶少", "豪绅", "盐商", "钱庄掌柜", "员外"],
    3: ["掌柜", "牙行经纪", "漕帮把头", "镖头"],
    4: ["官兵", "校尉", "都尉", "参将", "游击", "守备", "总兵"],
}
BOSS_POINTS = [[350, 660], [420, 700], [300, 580], [480, 620],
               [380, 540], [260, 690], [520, 560], [450, 650]]
HP_LAST = {"auto": 3300000000, "auto2": 15570000000}
BOSS_STORY_CHAPTERS = 113
CHAPTER_PLACES = ["京郊", "东市", "西市", "城南", "城北", "运河", "盐场", "官道", "山寨", "江畔",
                  "渡口", "边关", "古寺", "书院", "驿站", "集镇", "矿山", "码头", "荒村", "皇陵"]
CHAPTER_DEEDS = ["除暴", "平乱", "查案", "剿匪", "安民", "肃贪", "靖边", "巡察", "赈灾", "锄奸"]
CHAPTER_TROUBLES = ["恶霸横行，百姓苦不堪言", "盗匪出没，商旅不敢夜行", "奸商囤粮，米价一日三涨",
                    "贪吏勒索，民怨沸腾", "流民聚集，恐生变乱", "私盐泛滥，官府屡禁不止"]
FIXED_BOSSES = {  # id: (name, msg, bossname, index, poto, hp, level, back, point, bossStoryId)
    1: ("京郊除暴", "京郊恶霸横行，百姓苦不堪言。大人初入仕途，便要替民做主。",
        "管家", 2, 2, 15000, 0, 1, [350, 660], 1000),
    200: ("皇陵靖边", "【边关告急，敌军压境。大人率众死守皇陵，一战定乾坤！】",
          "官兵", 4, 4, 3300000000, 0, 8, [450, 650], None),
}


def big_pve(set_name):
    hp_ratio = HP_LAST["auto2"] / HP_LAST["auto"]
    rows = []
    for c in range(1, CHAPTERS + 1):
        t = (c - 1) / (CHAPTERS - 1)
        npc = BOSS_NPC_CYCLE[(c - 1) % 4]
        labels = BOSS_LABELS[npc]
        place = CHAPTER_PLACES[(c - 1) % len(CHAPTER_PLACES)]
        deed = CHAPTER_DEEDS[(c - 1) // len(CHAPTER_PLACES) % len(CHAPTER_DEEDS)]
        trouble = CHAPTER_TROUBLES[(c - 1) % len(CHAPTER_TROUBLES)]
        label = labels[(c - 1) // 4 % len(labels)]
        hp = 1000 * rhu(15 * 220000 ** t)
        if set_name == "auto2":
            hp = 1000 * rhu(hp / 1000 * hp_ratio ** (t * t))
        back = (c - 1) % 8 + 1
        row = {"id": c, "name": f"{place}{deed}",
               "msg": f"{place}一带{trouble}。{label}仗势作恶，大人须亲往{deed}。",
               "bossname": label, "index": npc, "poto": npc, "hp": hp, "level": 0,
               "back": back, "point": list(BOSS_POINTS[back - 1])}
        if c <= BOSS_STORY_CHAPTERS:
            row["bossStoryId"] = 1000 + 10 * (c - 1)
        rows.append(row)
    for c, (name, msg, bossname, index, poto, hp, level, back, point, story) in \
            FIXED_BOSSES.items():
        row = rows[c - 1]
        check((row["bossname"], row["index"], row["poto"], row["level"], row["back"],
               row["point"], row.get("bossStoryId")) ==
              (bossname, index, poto, level, back, point, story), f"boss {c}: {row}")
        check(row["hp"] == (HP_LAST[set_name] if c == CHAPTERS else hp), f"boss {c} hp")
        row["name"], row["msg"] = name, msg  # the titles and narratives of these two stand
    check_rising([r["hp"] for r in rows], f"{set_name} boss hp")
    return rows_with_ids(rows)


def pve(set_name):
    return {
        "smallPve": small_pve(set_name),
        "bigPve": big_pve(set_name),
        # Campaign shape and fight pacing read by the campaign screens.
        "pveCfg": {"chapterSections": 5, "sectionStages": 8, "maxChapter": CHAPTERS,
                   "restSeconds": 30 if set_name == "auto" else 20},
    }


# ---------------------------------------------------------------------------------------------
# hero: ranks, servant skills, attribute skills.
# ---------------------------------------------------------------------------------------------
NOBILITY = ["布衣", "男爵", "子爵", "伯爵", "侯爵", "公爵", "王爵"]


def nobility():
    rows = []
    for i, name in enumerate(NOBILITY):
        row = {"id": i + 1, "name": name, "max_level": 100 + 50 * i, "maxeplv": 50 + 50 * i}
        if i + 1 < len(NOBILITY):  # the top rank has no step to a next one
            row["zzexp"] = 200 * (i + 1)
            row["need"] = [160 + 3 * i, 161 + 3 * i, 162 + 3 * i]
        rows.append(row)
    return rows_with_ids(rows)


# Skills 1 and 8 are fixed; 2 to 4 cost skill experience (type 1, empty upItem), 5 to 7 items
# (type 3, one entry whose count is the "/N" of the condition). Variant set: skills 2 to 7 cost
# half again as much (`upgrade`).
PK_SKILLS = [
    ("辩才", "暴击概率", "%d技能经验", 1, None, 100, 35),
    ("统御", "带兵上限", "%d技能经验", 1, None, 100, 40),
    ("坚毅", "伤害减免", "%d技能经验", 1, None, 100, 45),
    ("神速", "先手概率", "%d技能经验", 1, None, 80, 50),
    ("兵法", "武力加成", "兵法残卷(%d/1)", 3, (109, 1), 50, 200),
    ("权谋", "智力加成", "锦囊妙计(%d/2)", 3, (110, 2), 40, 300),
    ("怀柔", "政治加成", "安民告示(%d/3)", 3, (111, 3), 30, 400),
    ("西域霸主", "全属性加成", "匈奴王头颅(%d/1)", 3, (112, 1), 20, 500),
]


def pk_skill(set_name):
    rows = []
    for i, (name, comm, cond, typ, item, max_level, upgrade) in enumerate(PK_SKILLS):
        if set_name == "auto2" and 0 < i < len(PK_SKILLS) - 1:
            upgrade = upgrade * 3 // 2
        up_item = [] if item is None else [{"kind": 1, "count": item[1], "id": item[0]}]
        if item is not None:
            check(cond.endswith(f"/{item[1]})"), f"skill {name} condition and count")
        rows.append({"id": i + 1, "name": name, "comm": comm, "condition": cond, "type": typ,
                     "upItem": up_item, "maxLevel": max_level, "upgrade": upgrade, "up": 1,
                     "base": 0})
    return rows_with_ids(rows)


# 101 attribute skills grouped by star 1..7 (group sizes below); inside a group the attribute
# cycles e1, e2, e3, e4. The name is the attribute's next art from EP_ARTS (with a grade mark
# once a list runs out).
EP_STAR_SIZES = [20, 20, 16, 16, 12, 9, 8]
EP_ARTS = {
    1: ["强身术", "铁布衫", "金刚拳", "破军枪", "开山斧", "追风腿", "百步穿杨", "横扫千军",
        "霸王举鼎", "万夫莫敌", "铜皮铁骨", "力拔山河", "龙骧虎步"],
    2: ["过目不忘", "博览群书", "运筹帷幄", "料事如神", "神机妙算", "洞若观火", "足智多谋",
        "才高八斗", "学富五车", "锦心绣口", "奇谋百出", "深谋远虑", "经天纬地"],
    3: ["清正廉明", "勤政爱民", "明察秋毫", "治国安邦", "赏罚分明", "励精图治", "兴利除弊",
        "宽猛相济", "政通人和", "执法如山", "安邦定国", "知人善任", "抚民以仁"],
    4: ["风度翩翩", "谈吐不凡", "玉树临风", "一笑倾城", "八面玲珑", "温文尔雅", "气宇轩昂",
        "倜傥风流", "彬彬有礼", "仪表堂堂", "红袖添香", "花前月下", "金屋藏娇"],
}
GRADE_MARK = ["", "·贰", "·叁"]


def ep_skill():
    check(sum(EP_STAR_SIZES) == 101, "epSkill count")
    rows, used = [], {1: 0, 2: 0, 3: 0, 4: 0}
    sid = 1
    for star, size in enumerate(EP_STAR_SIZES, start=1):
        for j in range(size):
            ep = j % 4 + 1
            k = used[ep]
            used[ep] += 1
            arts = EP_ARTS[ep]
            if sid == 101:
                name = "金屋藏娇"
            else:
                name = arts[k % (len(arts) - 1)] + GRADE_MARK[k // (len(arts) - 1)]
            rows.append({"sid": sid, "name": name, "ep": ep, "star": star})
            sid += 1
    check(rows[0] == {"sid": 1, "name": "强身术", "ep": 1, "star": 1}, "epSkill 1")
    check(rows[-1] == {"sid": 101, "name": "金屋藏娇", "ep": 4, "star": 7}, "epSkill 101")
    return rows_with_ids(rows)


def hero(set_name):
    return {
        "nobility": nobility(),
        "pkSkill": pk_skill(set_name),
        "epSkill": ep_skill(),
        # Level-up cost of a servant: coins per level, rising by `step` every `every` levels.
        "heroCfg": {"levelCoinBase": 100, "levelCoinStep": 50 if set_name == "auto" else 80,
                    "every": 10, "maxSkillExp": 999999},
    }


# ---------------------------------------------------------------------------------------------
# mainTask: 415 tasks. Tasks 1 to 5 and 415 are fixed. Tasks 6 to 414 cycle the kinds
# 1, 2, 3, 4, 5, 6, 7, 8 (round r = 1, 2, ... of the cycle), with targets that rise by round:
#   1, 2, 3 (commerce, farming, recruiting): 5r + 5 times;  4: servant (r - 1) % 5 + 1 to level
#   10 + 5r;  5: campaign stage 20r won;  6: 5r government affairs;  7: 2r + 3 academy studies;
#   8: influence 2,000,000 (r / 53)^2 rounded to a thousand (task 415 asks for 2,000,000).
# Reward: item TASK_ITEM[kind] x 100,000 (1 + (n - 1) // 40); task 415 gives item 77 x 1.
# ---------------------------------------------------------------------------------------------
TASKS = 415
SERVANTS = {1: "王朝", 2: "马汉", 3: "张龙", 4: "赵虎", 5: "公孙策"}
TASK_KIND = {  # kind: (title, description format, jump type, jump target)
    1: ("经营商产", "经营商产{}次", "view", "game.huaan.HuaanView"),
    2: ("经营农产", "经营农产{}次", "view", "game.huaan.HuaanView"),
    3: ("招募士兵", "招募士兵{}次", "view", "game.huaan.HuaanView"),
    4: ("门客升级", "门客{}等级达到{}级", "command", "game.player.PlayerCommand.servant"),
    5: ("攻城略地", "关卡胜利达到第{}关", "view", "game.pve.PveView"),
    6: ("勤理政务", "处理政务{}次", "view", "game.zhengwu.ZhengWuView"),
    7: ("书院进学", "书院学习{}次", "view", "game.school.SchoolView"),
    8: ("势力渐长", "累计势力达到{}", "command", "game.player.PlayerCommand.servant"),
}
TASK_ITEM = {1: 2, 2: 3, 3: 4, 4: 2, 5: 2, 6: 3, 7: 4, 8: 2}


def task_row(n, kind, params):
    title, fmt, jtype, jval = TASK_KIND[kind]
    if kind == 4:
        msg = fmt.format(SERVANTS[params[0]], params[1])
    else:
        msg = fmt.format(params[0])
    item, count = TASK_ITEM[kind], 100000 * (1 + (n - 1) // 40)
    if n == TASKS:
        item, count = 77, 1
    return {"id": n, "type": kind, "set": list(params), "msg": msg, "name": title,
            "jumpTo": {"type": jtype, "val": jval}, "rwd": [{"id": item, "count": count}]}


def main_task():
    rows = [task_row(1, 1, [3]), task_row(2, 2, [3]), task_row(3, 3, [3]),
            task_row(4, 4, [1, 10]), task_row(5, 4, [2, 10])]
    for n in range(6, TASKS):
        p = n - 6
        kind, r = p % 8 + 1, p // 8 + 1
        params = {1: [5 * r + 5], 2: [5 * r + 5], 3: [5 * r + 5], 4: [(r - 1) % 5 + 1, 10 + 5 * r],
                  5: [20 * r], 6: [5 * r], 7: [2 * r + 3],
                  8: [1000 * rhu(2000 * (r / 53) ** 2)]}[kind]
        rows.append(task_row(n, kind, params))
    rows.append(task_row(TASKS, 8, [2000000]))
    rows = rows_with_ids(rows)
    for kind in range(1, 9):
        check_rising([r["set"][-1] for r in rows if r["type"] == kind and r["id"] > 5],
                     f"task targets of kind {kind}")
    fixed = [(1, 1, [3], 2, 100000, "view"), (2, 2, [3], 3, 100000, "view"),
             (3, 3, [3], 4, 100000, "view"), (4, 4, [1, 10], 2, 100000, "command"),
             (5, 4, [2, 10], 2, 100000, "command"), (415, 8, [2000000], 77, 1, "command")]
    for n, kind, params, item, count, jtype in fixed:
        row = rows[n - 1]
        check((row["type"], row["set"], row["rwd"], row["jumpTo"]["type"]) ==
              (kind, params, [{"id": item, "count": count}], jtype), f"task {n}")
    return rows


def main_task_file():
    rows = main_task()
    return {"mainTask": rows, "mainTask_index": build_index(rows)}


# ---------------------------------------------------------------------------------------------
# achievement: 22 categories, each a ladder of steps.
# need of step s of S (t = (s - 1) / (S - 1)) = a + (b - a) t^p rounded half up, raised to one
# more than the previous step where rounding would repeat it; (a, b, p) per category below.
# Reward of step s: item 65 + (s - 1) // 6 x (1 + 4 (s - 1) // 99), and on steps 1, 6, 11 ...
# one of the next item as well.
# ---------------------------------------------------------------------------------------------
ACHIEVE = [  # (title, steps, a, b, p)
    ("累计登录天数", 30, 1, 30, 1), ("官品等级", 17, 2, 18, 1), ("累计势力", 60, 1000, 50000000, 3),
    ("累计门客数量", 52, 2, 53, 1), ("关卡胜利次数", 200, 10, 8000, 1),
    ("经营商产次数", 40, 10, 20000, 2), ("经营农产次数", 40, 10, 20000, 2),
    ("招募士兵次数", 40, 10, 20000, 2), ("处理政务次数", 40, 10, 10000, 2),
    ("VIP等级", 9, 1, 9, 1), ("衙门出战次数", 40, 5, 5000, 2), ("书院学习次数", 60, 5, 10000, 2),
    ("惩戒犯人次数", 40, 10, 20000, 2), ("累计红颜数量", 25, 2, 26, 1),
    ("随机传唤次数", 40, 10, 10000, 2), ("累计寻访次数", 40, 10, 10000, 2),
    ("累计子嗣数量", 40, 1, 200, 1.5), ("累计联姻次数", 40, 1, 200, 1.5),
    ("匈奴王击杀次数", 16, 1, 100, 1.5), ("帮会建设次数", 30, 5, 3000, 2),
    ("围剿胜利次数", 100, 5, 5000, 2), ("宴会赴宴次数", 100, 5, 750, 1),
]
ACHIEVE_INDEX = [29, 46, 106, 158, 358, 398, 438, 478, 518, 527, 567, 627, 667, 692, 732, 772,
                 812, 852, 868, 898, 998, 1098]


def achieve_rwd(s):
    item = 65 + (s - 1) // 6
    rwd = [{"itemid": item, "kind": 1, "count": 1 + 4 * (s - 1) // 99}]
    if s % 5 == 1:
        rwd.append({"itemid": item + 1, "kind": 1, "count": 1})
    return rwd


def achievement():
    names = rows_with_ids([{"id": c, "title": t} for c, (t, *_) in enumerate(ACHIEVE, start=1)])
    steps = []
    for c, (_, count, a, b, p) in enumerate(ACHIEVE, start=1):
        prev = 0
        for s in range(1, count + 1):
            t = (s - 1) / (count - 1)
            need = max(rhu(a + (b - a) * t ** p), prev + 1)
            steps.append({"id": c, "rid": s, "need": need, "rwd": achieve_rwd(s)})
            prev = need
        check(prev == b, f"category {c} ends at {prev}, not {b}")
    steps = rows_with_ids(steps)
    index = build_index(steps)
    check(len(steps) == 1099, "achieve row count")
    check([index[f"id_{c}"] for c in range(1, 23)] == ACHIEVE_INDEX, "achieve_index")
    check(steps[0]["rwd"] == [{"itemid": 65, "kind": 1, "count": 1},
                              {"itemid": 66, "kind": 1, "count": 1}] and steps[0]["need"] == 1,
          "first step")
    check((steps[-1]["rid"], steps[-1]["need"], steps[-1]["rwd"]) ==
          (100, 750, [{"itemid": 81, "kind": 1, "count": 5}]), "last step")
    return {"achieveName": names, "achieve": steps, "achieveName_index": build_index(names),
            "achieve_index": index}


# ---------------------------------------------------------------------------------------------
# story: 1136 lines in runs of ids:
#   1 .. 812          the main story, rows 0 .. 811, in scenes of 7 lines (narration, then six
#                     speeches alternating the player's side and the other's);
#   1000 + 10 (c - 1), +1   the boss story of chapter c = 1 .. 113: the boss's challenge and
#                     the narration of the fight (rows 812 .. 1037);
#   101075 .. 101099  an event story, rows 1038 .. 1062;
#   102001 .. 102069  the alliance story, rows 1063 .. 1131;
#   200001 .. 200004  advice of the counsellor on screens' rules, rows 1132 .. 1135.
# bg: "assetsRes/res/drama/stage/N.jpg", N from 1 to 12 by scene; speed 0.1; skip 1 on
# narration, 0 on speech; r 1 when the speaker stands on the right; s 1, x 0, eff 0, img2 0.
# ---------------------------------------------------------------------------------------------
STORY_PLACES = ["京城", "府衙", "书院", "集市", "码头", "驿站", "皇宫", "花园", "客栈", "军营",
                "寺庙", "城门"]
STORY_TIMES = ["清晨", "正午", "黄昏", "入夜", "雨后", "大雪之日"]
STORY_SIGHTS = ["人声鼎沸，车马往来不绝", "冷冷清清，只闻风声", "灯火通明，笑语不断",
                "一片狼藉，似有变故", "香烟缭绕，钟声悠扬", "旌旗招展，号角连营"]
STORY_SPEAKERS = ["师爷", "管家", "小厮", "掌柜", "知府", "夫人", "捕头", "书生"]
# Lines are written for the side that speaks them: the others address the player as 大人, the
# player speaks as 本官 (or to his lady, or as a member of the alliance).
STORY_SAYINGS = [
    "大人，此事非同小可，还请三思。", "近日城中流言四起，怕是有人暗中作梗。",
    "银两已经备好，只等大人一声令下。", "此人来历不明，大人不可轻信。",
    "门外有人求见，说是有要事禀报。", "天色已晚，大人不如早些歇息。",
    "大人明鉴，此事另有隐情。", "若能得大人提携，感激不尽。",
]
PLAYER_SAYINGS = [
    "既然如此，本官自当秉公处置。", "好！明日一早便去查个水落石出。",
    "此事本官自有分寸，你且退下。", "你且细细说来，不得有半点隐瞒。",
    "传令下去，今夜加派人手巡查。",
]
EVENT_SAYINGS = [  # the lady's
    "上元佳节，城中张灯结彩，大人可愿同游？", "猜中灯谜者，可得彩头一份。",
    "人多眼杂，大人务必小心。", "这盏花灯真好看，大人可否买与妾身？",
]
EVENT_PLAYER_SAYINGS = [
    "今夜月色正好，不如饮一杯再走。", "这盏花灯送与夫人，聊表心意。", "有本官在，夫人不必担心。",
]
ALLIANCE_SAYINGS = [  # the alliance leader's
    "今日议事，先定下帮会建设之策。", "本盟主有令，各位各司其职。",
    "外敌来犯，我等当同仇敌忾。", "此番立功，本盟主必有重赏。",
]
ALLIANCE_PLAYER_SAYINGS = [
    "盟中兄弟齐心，何愁大事不成？", "库中银两不足，在下愿慷慨解囊。", "在下愿为盟中效犬马之劳。",
]
FIRST_LINE = "京城郊外，一座破败的宅院里，一位落魄书生正对着残烛苦读……"
ADVICE = [
    ("师爷", "大人，每日处理政务可得银两与粮草，切莫荒废。\n详情可点击【规则】按钮查看。", 3),
    ("师爷", "大人，书院学习可增长门客的资质。\n席位有限，可点击【规则】按钮查看加席之法。", 5),
    ("管家", "大人，红颜知己可为府上添丁。\n若有疑问，可点击【规则】按钮查看说明。", 8),
    ("师爷", "大人，围剿匪寇需量力而行，兵力不足时切莫强攻。\n若有不明之处，可点击【规则】按钮查看详细说明。", 12),
]


def story_line(sid, txt, say, bg, right):
    row = {"id": sid, "txt": txt}
    if say is not None:
        row["say"] = say
    row.update({"bg": f"assetsRes/res/drama/stage/{bg}.jpg", "speed": 0.1,
                "skip": 1 if say is None else 0, "r": 1 if right else 0, "s": 1, "x": 0,
                "eff": 0, "img2": 0})
    return row


def story_rows():
    rows = []
    for n in range(1, 813):  # main story
        scene, line = (n - 1) // 7, (n - 1) % 7
        bg = scene % 12 + 1
        if n == 1:
            rows.append(story_line(1, FIRST_LINE, None, 1, False))
        elif line == 0:
            place = STORY_PLACES[scene % len(STORY_PLACES)]
            when = STORY_TIMES[scene % len(STORY_TIMES)]
            sight = STORY_SIGHTS[scene % len(STORY_SIGHTS)]
            rows.append(story_line(n, f"{when}，{place}之中{sight}……", None, bg, False))
        else:
            right = line % 2 == 0
            say = "我" if right else STORY_SPEAKERS[(scene + line) % len(STORY_SPEAKERS)]
            sayings = PLAYER_SAYINGS if right else STORY_SAYINGS
            saying = sayings[(scene * 3 + line) % len(sayings)]
            rows.append(story_line(n, saying, say, bg, right))
    for c in range(1, BOSS_STORY_CHAPTERS + 1):  # boss stories
        npc = BOSS_NPC_CYCLE[(c - 1) % 4]
        label = BOSS_LABELS[npc][(c - 1) // 4 % len(BOSS_LABELS[npc])]
        first, bg = 1000 + 10 * (c - 1), (c - 1) % 12 + 1
        rows.append(story_line(first, f"哼，区区一个小官，也敢管本{'大爷' if npc != 4 else '将'}的闲事？",
                               label, bg, True))
        rows.append(story_line(first + 1, f"{label}恼羞成怒，率众扑来，一场恶战在所难免……",
                               None, bg, False))
    for k, sid in enumerate(range(101075, 101100)):  # event story
        say = None if k % 5 == 0 else ("我" if k % 2 == 0 else "夫人")
        sayings = EVENT_PLAYER_SAYINGS if say == "我" else EVENT_SAYINGS
        txt = "上元之夜，满城灯火如昼……" if say is None else sayings[k % len(sayings)]
        rows.append(story_line(sid, txt, say, 10, say == "我"))
    for k, sid in enumerate(range(102001, 102070)):  # alliance story
        say = None if k % 6 == 0 else ("盟主" if k % 2 else "我")
        sayings = ALLIANCE_PLAYER_SAYINGS if say == "我" else ALLIANCE_SAYINGS
        txt = "议事厅内，众人分列两旁，气氛肃然……" if say is None else sayings[k % len(sayings)]
        rows.append(story_line(sid, txt, say, 11, say == "我"))
    for k, (say, txt, bg) in enumerate(ADVICE):
        rows.append(story_line(200001 + k, txt, say, bg, False))
    rows = rows_with_ids(rows)
    check(len(rows) == 1136, f"story row count {len(rows)}")
    check_rising([r["id"] for r in rows], "story ids")
    check(rows[811]["id"] == 812 and rows[1038]["id"] == 101075 and rows[1062]["id"] == 101099,
          "story runs")
    first, last = rows[0], rows[-1]
    check("say" not in first and first["skip"] == 1 and first["bg"].endswith("/1.jpg"), "line 1")
    check(last["id"] == 200004 and "say" in last and last["skip"] == 0 and
          last["bg"].endswith("/12.jpg") and "\n" in last["txt"] and "【" in last["txt"],
          "last line")
    return rows


def story():
    rows = story_rows()
    runs = [("主线剧情", 1, 812), ("关卡首领", 1000, 2121), ("上元灯会", 101075, 101099),
            ("结盟风云", 102001, 102069), ("师爷指点", 200001, 200004)]
    return {"story": rows, "story_index": build_index(rows),
            # The runs of story ids: where each story starts and ends.
            "storyRuns": rows_with_ids([{"id": i + 1, "name": n, "first": a, "last": b}
                                        for i, (n, a, b) in enumerate(runs)])}


# ---------------------------------------------------------------------------------------------
# The further files: small tables of our own, one rule each.
# ---------------------------------------------------------------------------------------------
def simple_table(items, fields):
    return rows_with_ids([dict(zip(fields, values)) for values in items])


# 18 official ranks, 从九品 (the start) up to 正一品; rank n is the `need` of the official-rank
# achievement steps (2 to 18).
GOV_RANKS = [f"{half}{grade}品" for grade in "九八七六五四三二一" for half in "从正"]


def government(set_name):
    # Official ranks: influence needed and salary; the variant set asks twice the influence
    # from the ninth rank on.
    rows = []
    for i, rank in enumerate(GOV_RANKS):
        need = 0 if i == 0 else rhu(1000 * Fraction(3, 2) ** i) * 10
        if set_name == "auto2" and i >= 8:
            need *= 2
        rows.append({"id": i + 1, "name": rank, "need": need, "salary": 50 * (i + 1) ** 2,
                     "seat": 1 + i // 6})
    check(len(rows) == ACHIEVE[1][3], "one rank for every official-rank step")
    check_rising([r["need"] for r in rows], "rank influence")
    return {"government": rows_with_ids(rows)}


def further_files():
    item_rows = simple_table(
        [(1, "元宝", "用于购买各类物品", 1), (2, "银两", "经营与升级的基本货币", 1),
         (3, "粮草", "养兵与赈灾所需", 1), (4, "士兵", "出征作战的兵力", 1),
         (5, "经验书", "提升门客等级", 2), (65, "礼盒", "打开可得随机奖励", 3),
         (77, "尚方宝剑", "主线任务的最终奖赏", 4), (112, "匈奴王头颅", "升级技能所需", 4)],
        ["id", "name", "explain", "quality"])
    vip_rows = simple_table([(lv, 0 if lv == 0 else 60 * lv * lv, 2 + lv) for lv in range(13)],
                            ["id", "cash", "visitMax"])
    files = {
        "boss": {"boss": simple_table([(1, "匈奴王", 5000000, 112), (2, "山贼王", 800000, 65)],
                                      ["id", "name", "hp", "dropItem"])},
        "child": {"childLevel": simple_table([(lv, 100 * lv, 10 * lv) for lv in range(1, 9)],
                                             ["id", "exp", "epAdd"])},
        "coreLanguage": {"language": {"ui_ok": "确定", "ui_cancel": "取消",
                                      "ui_rule": "规则", "ui_net_error": "网络异常，请稍后再试"}},
        "dailyTask": {"dailyTask": simple_table(
            [(1, "每日经营", 3, 10), (2, "每日政务", 5, 10), (3, "每日寻访", 2, 20)],
            ["id", "name", "num", "score"])},
        "feast": {"feast": simple_table([(1, "家宴", 10, 200), (2, "官宴", 20, 500)],
                                        ["id", "name", "seats", "cost"])},
        "government": government("auto"),
        "guide": {"guide": simple_table([(1, "game.huaan.HuaanView", 1), (2, "game.pve.PveView", 2)],
                                        ["id", "view", "step"])},
        "guidesay": {"guidesay": simple_table([(1, "大人，先去经营商产吧。"), (2, "点击此处出征关卡。")],
                                              ["id", "txt"])},
        "help": {"help": simple_table([(1, "政务", "每日可处理政务，获得银两与粮草。"),
                                       (2, "书院", "门客在书院学习可增长资质。")],
                                      ["id", "title", "txt"])},
        "hunt": {"hunt": simple_table([(1, "狩猎", 10, 300), (2, "围猎", 30, 900)],
                                      ["id", "name", "army", "score"])},
        "item": {"item": item_rows, "item_index": build_index(item_rows)},
        "look": {"look": simple_table([(1, "npc1"), (2, "npc2"), (3, "npc3"), (4, "npc4")],
                                      ["id", "action"])},
        "player": {"playerLevel": simple_table([(lv, 1000 * lv * lv) for lv in range(1, 11)],
                                               ["id", "exp"])},
        "qiandao": {"qiandao": simple_table(
            [(d, [{"id": 2, "count": 10000 * d}]) for d in range(1, 8)], ["id", "rwd"])},
        "school": {"school": simple_table([(1, 2, 3600), (2, 3, 3600), (3, 4, 3600)],
                                          ["id", "desk", "time"])},
        "silkroad": {"silkroad": simple_table([(1, "长安", 100), (2, "敦煌", 300), (3, "西域", 900)],
                                              ["id", "city", "army"])},
        "taofa": {"taofa": simple_table([(1, "山贼", 20000), (2, "海寇", 80000)],
                                        ["id", "name", "army"])},
        "union": {"unionLevel": simple_table([(lv, 10 + 2 * lv, 5000 * lv) for lv in range(1, 6)],
                                             ["id", "maxMember", "exp"])},
        "vip": {"vip": vip_rows},
        "wife": {"wife": simple_table([(1, "柳如烟", 4), (2, "苏婉儿", 2)], ["id", "name", "ep"])},
        "yamen": {"yamen": simple_table([(1, 3, 600), (2, 5, 1200)], ["id", "fight", "time"])},
        "zw": {"zw": simple_table([(1, "断案", 2), (2, "赈灾", 3), (3, "修路", 2)],
                                  ["id", "name", "itemid"])},
    }
    return files


# ---------------------------------------------------------------------------------------------
# Output: one row per line, so designers can edit and review files row by row.
# ---------------------------------------------------------------------------------------------
def dump_value(v):
    return json.dumps(v, ensure_ascii=False, separators=(", ", ": "))


def dump_file(root):
    parts = []
    for name, value in root.items():
        if isinstance(value, list):
            body = ",\n".join(dump_value(row) for row in value)
            parts.append(f"{json.dumps(name)}: [\n{body}\n]" if value else f"{json.dumps(name)}: []")
        elif isinstance(value, dict) and name.endswith("_index"):
            keys = list(value.items())
            lines = [", ".join(f"{json.dumps(k)}: {v}" for k, v in keys[i:i + 8])
                     for i in range(0, len(keys), 8)]
            parts.append(f"{json.dumps(name)}: {{\n" + ",\n".join(lines) + "\n}")
        else:
            parts.append(f"{json.dumps(name)}: {dump_value(value)}")
    return "{\n" + ",\n".join(parts) + "\n}\n"


def check_index_rule(subject, root):
    for name, value in root.items():
        if name.endswith("_index"):
            rows = root[name[: -len("_index")]]
            check(value == build_index(rows), f"{subject}: {name} follows the index rule")


def write(path, root, only_check):
    text = dump_file(root)
    check(json.loads(text) == root, f"{path} reads back as written")
    if only_check:
        try:
            with open(path, encoding="utf-8") as f:
                same = f.read() == text
        except OSError:
            same = False
        if not same:
            print(f"gen_tables: {path} differs from its rules; rerun tools/designtables/gen_tables.py")
        return same
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return True


def main():
    args = sys.argv[1:]
    only_check = "--check" in args
    args = [a for a in args if a != "--check"]
    here = os.path.dirname(os.path.abspath(__file__))
    skin = args[0] if args else os.path.join(here, "..", "..", "skin")
    base = {"achievement": achievement(), "hero": hero("auto"), "mainTask": main_task_file(),
            "pve": pve("auto"), "story": story(), **further_files()}
    variant = {"hero": hero("auto2"), "pve": pve("auto2"), "government": government("auto2")}
    check(len(base) == 27, "27 base files")
    ok = True
    for set_name, files in (("auto", base), ("auto2", variant)):
        for subject, root in files.items():
            check_index_rule(subject, root)
            ok &= write(os.path.join(skin, set_name, f"{subject}.json"), root, only_check)
    if only_check:
        print(f"gen_tables: {'files match their rules' if ok else 'files differ'}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
