#!/usr/bin/env python3
"""Generates the data model module (orvel_data) from its schema files.

usage: datamodel.py --out-dir DIR [--namespace NS] SCHEMA...

Reads the schema files (notation in FORMAT.md), checks them (unknown types and enums, repeated
types and keys, cycles, missing roots) and writes orvel_data.h and orvel_data.cpp into DIR.
Errors are reported as FILE:LINE: message on stderr, with exit status 1.
"""
import argparse
import os
import re
import sys

IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
QNAME = IDENT + r"(?:\." + IDENT + r")*"
FIELD = re.compile(
    r"\s*(?P<key>" + IDENT + r")\s+(?:"
    r"number\s+(?P<number>-?\d+)"
    r'|text\s+"(?P<text>[^"\\]*)"'
    r"|record\s+(?P<record>" + IDENT + r")"
    r"|keyed\s+array\s+of\s+(?P<keyed>" + IDENT + r")"
    r"|array\s+of\s+(?P<array>" + IDENT + r")"
    r"|enum\s+(?P<enum>" + QNAME + r")"
    r")\s*(?P<sep>;|$)"
)
TYPE_HEAD = re.compile(r"(?P<names>" + IDENT + r"(?:\s*,\s*" + IDENT + r")*)\s*:(?P<rest>.*)$")
ENUM_LINE = re.compile(r"enum\s+(?P<name>" + QNAME + r")\s*:(?P<rest>.*)$")
ROOT_LINE = re.compile(r"root\s+(?P<entry>" + IDENT + r")\s*:\s*(?P<type>" + IDENT +
                       r")\s+(?P<flavour>data|lite)\s*$")
ENTRIES = ("sc", "cs")


class SchemaError(Exception):
    pass


class Field:
    def __init__(self, key, kind, value, keyed, where):
        self.key, self.kind, self.value, self.keyed, self.where = key, kind, value, keyed, where


class Type:
    def __init__(self, name, where):
        self.name, self.where, self.fields = name, where, []


class Schema:
    def __init__(self):
        self.types = {}  # name -> Type, in declaration order
        self.enums = {}  # qualified name -> (members, where), in declaration order
        self.roots = {}  # entry -> (type name, flavour, where)
        self.errors = []

    def error(self, where, message):
        self.errors.append(f"{where[0]}:{where[1]}: {message}")


def parse_fields(schema, text, where, types):
    pos = 0
    text = text.rstrip()
    while pos < len(text):
        m = FIELD.match(text, pos)
        if not m:
            schema.error(where, f"cannot read a field at: {text[pos:].strip()!r}")
            return
        for t in types:
            if any(f.key == m["key"] for f in t.fields):
                schema.error(where, f"key '{m['key']}' declared twice in type '{t.name}'")
                continue
            if m["number"] is not None:
                f = Field(m["key"], "number", int(m["number"]), False, where)
            elif m["text"] is not None:
                f = Field(m["key"], "text", m["text"], False, where)
            elif m["record"] is not None:
                f = Field(m["key"], "record", m["record"], False, where)
            elif m["keyed"] is not None:
                f = Field(m["key"], "array", m["keyed"], True, where)
            elif m["array"] is not None:
                f = Field(m["key"], "array", m["array"], False, where)
            else:
                f = Field(m["key"], "enum", m["enum"], False, where)
            t.fields.append(f)
        pos = m.end()


def raw_line_of(path, offset):
    with open(path, "rb") as fh:
        return fh.read(offset).count(b"\n") + 1


def parse_file(schema, path):
    try:
        with open(path, encoding="utf-8") as fh:
            lines = fh.read().split("\n")
    except OSError as e:
        raise SchemaError(f"{path}: cannot read: {e.strerror}")
    except UnicodeDecodeError as e:
        line = raw_line_of(path, e.start)
        raise SchemaError(f"{path}:{line}: not UTF-8 text")
    current = None  # the types the last header declared; continuation lines add fields
    for number, line in enumerate(lines, 1):
        where = (path, number)
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if line[0] in " \t":
            if current is None:
                schema.error(where, "continuation line without a type")
            else:
                parse_fields(schema, line, where, current)
            continue
        current = None
        m = ROOT_LINE.match(line)
        if m:
            if m["entry"] not in ENTRIES:
                schema.error(where, f"unknown entry point '{m['entry']}' (sc or cs)")
            elif m["entry"] in schema.roots:
                schema.error(where, f"root '{m['entry']}' declared twice")
            else:
                schema.roots[m["entry"]] = (m["type"], m["flavour"], where)
            continue
        m = ENUM_LINE.match(line)
        if m:
            members = [x.strip() for x in m["rest"].split(",")]
            if not all(re.fullmatch(IDENT, x) for x in members):
                schema.error(where, f"bad member list of enum '{m['name']}'")
            elif len(set(members)) != len(members):
                schema.error(where, f"repeated member in enum '{m['name']}'")
            elif m["name"] in schema.enums:
                schema.error(where, f"enum '{m['name']}' declared twice")
            else:
                schema.enums[m["name"]] = (members, where)
            continue
        m = TYPE_HEAD.match(line)
        if not m:
            schema.error(where, f"cannot read line: {line.strip()!r}")
            continue
        current = []
        for name in (n.strip() for n in m["names"].split(",")):
            if name in schema.types:
                first = schema.types[name].where
                schema.error(where, f"type '{name}' declared twice (first at {first[0]}:{first[1]})")
                continue
            t = Type(name, where)
            schema.types[name] = t
            current.append(t)
        parse_fields(schema, m["rest"], where, current)


def check(schema):
    for t in schema.types.values():
        for f in t.fields:
            if f.kind in ("record", "array") and f.value not in schema.types:
                schema.error(f.where, f"unknown type '{f.value}' (field '{f.key}' of '{t.name}')")
            if f.kind == "enum" and f.value not in schema.enums:
                schema.error(f.where, f"unknown enum '{f.value}' (field '{f.key}' of '{t.name}')")
    for entry in ENTRIES:
        if entry not in schema.roots:
            schema.errors.append(f"schema: no root '{entry}' declared")
    for entry, (name, _, where) in schema.roots.items():
        if name not in schema.types:
            schema.error(where, f"unknown root type '{name}'")
    if schema.errors:
        return
    # A type that contains itself, through records or array prototypes, would never finish
    # building: depth-first search for a back edge.
    state = {}
    for start in schema.types:
        if start in state:
            continue
        stack = [(start, iter(schema.types[start].fields))]
        path = [start]
        state[start] = "open"
        while stack:
            name, it = stack[-1]
            f = next((f for f in it if f.kind in ("record", "array")), None)
            if f is None:
                state[name] = "done"
                stack.pop()
                path.pop()
                continue
            if state.get(f.value) == "open":
                cycle = path[path.index(f.value):] + [f.value]
                schema.error(f.where, "cycle: " + " -> ".join(cycle))
                return
            if f.value not in state:
                state[f.value] = "open"
                path.append(f.value)
                stack.append((f.value, iter(schema.types[f.value].fields)))


def cpp_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


HEADER = """\
// Generated by tools/datamodel/datamodel.py from the data model schema files.
// Do not edit: changes are lost when the build runs the generator again.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "heskomvc/heskodata.h"

namespace @NS@ {

// A whole tree built by `new` of `sc` or `cs`: the caller owns it and everything in it.
class Tree {
public:
    Tree(std::unique_ptr<heskomvc::Store> store, heskomvc::Record& root)
        : store_(std::move(store)), root_(&root) {}
    heskomvc::Record& root() const { return *root_; }
    heskomvc::Store& store() const { return *store_; }

private:
    std::unique_ptr<heskomvc::Store> store_;
    heskomvc::Record* root_;
};

struct Entry {
    Tree (*new_)();
};

// The module table `orvel`.
struct Module {
    Entry sc;
    Entry cs;
    const heskomvc::MetaType* metaType;
    const heskomvc::TypeNames* TYPE;
};

// Loads the module on first use (registers the constructors, makes the enums, builds each
// root once as the image that `new` copies) and returns its table.
const Module& orvel();

// What the schema declares, for checks and tools; it cannot build anything.
enum class Kind : std::uint8_t { number, text, record, array, enumMember };
struct FieldDecl {
    std::string_view key;
    Kind kind;
    bool keyed;
    double number;           // default of a number
    std::string_view value;  // default of a text; type of a record or an element; enum name
};
struct TypeDecl {
    std::string_view name;
    std::string_view file;  // the schema file (base name) that declares it
    std::span<const FieldDecl> fields;
};
std::span<const TypeDecl> schema();
// The enums' qualified names and members, in the order the module makes them at load.
struct EnumDecl {
    std::string_view name;
    std::span<const std::string_view> members;  // positions 1 to n
};
std::span<const EnumDecl> enumDecls();
// The keys under which the module registers its constructors, in registration order.
std::span<const std::string_view> constructorKeys();

}  // namespace @NS@
"""


def emit_constructor(t, flavour):
    """The constructor of one type in one flavour, on the runtime's unchecked way in: the
    checks of this generator stand for those of initSet (keys unique, flavours right)."""
    data = flavour == "data"
    prefix = "SCT_" if data else "CST_"
    fl = "Flavour::data" if data else "Flavour::lite"
    out = [f"Record& {prefix}{t.name}(Store& s) {{",
           f"    Record& r = newRecord(s, {cpp_string(t.name)}, {fl}, {len(t.fields)});"]
    for f in t.fields:
        key = cpp_string(f.key)
        if f.kind == "number":
            value = f"{f.value}.0"
        elif f.kind == "text":
            value = f"std::string_view({cpp_string(f.value)})"
        elif f.kind == "record":
            value = f"&{prefix}{f.value}(s)"
        elif f.kind == "array":
            if data:
                value = f"newArray({fl}, SCT_{f.value}(s), " + ('"id")' if f.keyed else "std::nullopt)")
            else:
                value = f"newArray({fl}, SCT_{f.value}(s), std::nullopt)"
        else:
            value = f"firstMember({ENUM_INDEX[f.value]})"
        out.append(f"    add(r, {key}, {value});")
    out.append("    return r;")
    out.append("}")
    return "\n".join(out)


ENUM_INDEX = {}


def emit_source(schema, namespace):
    ENUM_INDEX.clear()
    for i, name in enumerate(schema.enums):
        ENUM_INDEX[name] = i
    types = list(schema.types.values())
    kind_names = {"number": "number", "text": "text", "record": "record", "array": "array",
                  "enum": "enumMember"}
    out = ["// Generated by tools/datamodel/datamodel.py from the data model schema files.",
           "// Do not edit: changes are lost when the build runs the generator again.",
           '#include "orvel_data.h"', "", "#include <array>", "#include <string>",
           "#include <string_view>", "#include <vector>", "",
           f"namespace {namespace} {{", "namespace {", "",
           "using heskomvc::Flavour;", "using heskomvc::Record;", "using heskomvc::Store;",
           "using heskomvc::TreeImage;", "using namespace heskomvc::heskoData;",
           "using namespace heskomvc::generated;", "",
           "// The module's private table: the enums, made once at load, never changed.",
           f"std::array<std::unique_ptr<const heskomvc::Enum>, {len(schema.enums)}> enums;", "",
           "[[maybe_unused]] heskomvc::EnumMember firstMember(std::size_t e) { return enums[e]->at(1); }", "",
           "// Each root built once at load; every `new` copies its image. Never destroyed: trees",
           "// read their defaults in it, and a tree may be held by a static that outlives this one.",
           f"std::array<const TreeImage*, {len(ENTRIES)}> images;", ""]
    for flavour in ("data", "lite"):
        for t in types:
            out.append(f"Record& {'SCT_' if flavour == 'data' else 'CST_'}{t.name}(Store& s);")
    out.append("")
    for flavour in ("data", "lite"):
        for t in types:
            out.append(emit_constructor(t, flavour))
            out.append("")
    # registration table
    out.append("struct Constructor {")
    out.append("    std::string_view key;")
    out.append("    Record& (*make)(Store&);")
    out.append("};")
    out.append(f"constexpr std::array<Constructor, {2 * len(types)}> constructors{{{{")
    for t in types:
        out.append(f"    {{\"SCT_{t.name}\", &SCT_{t.name}}}, {{\"CST_{t.name}\", &CST_{t.name}}},")
    out.append("}};")
    out.append("")
    out.append("constexpr std::array<std::string_view, constructors.size()> keys = [] {")
    out.append("    std::array<std::string_view, constructors.size()> k{};")
    out.append("    for (std::size_t i = 0; i < constructors.size(); ++i) k[i] = constructors[i].key;")
    out.append("    return k;")
    out.append("}();")
    out.append("")
    # schema description
    for t in types:
        if not t.fields:
            continue
        items = []
        for f in t.fields:
            num = f"{f.value}.0" if f.kind == "number" else "0.0"
            val = "" if f.kind == "number" else f.value
            items.append(f"    {{{cpp_string(f.key)}, Kind::{kind_names[f.kind]}, "
                         f"{'true' if f.keyed else 'false'}, {num}, {cpp_string(val)}}},")
        out.append(f"constexpr FieldDecl fields_{t.name}[] = {{")
        out.extend(items)
        out.append("};")
    out.append(f"constexpr std::array<TypeDecl, {len(types)}> types{{{{")
    for t in types:
        fields = f"fields_{t.name}" if t.fields else "{}"
        out.append(f"    {{{cpp_string(t.name)}, {cpp_string(os.path.basename(t.where[0]))}, {fields}}},")
    out.append("}};")
    out.append("")
    for i, (name, (members, _)) in enumerate(schema.enums.items()):
        ms = ", ".join(cpp_string(m) for m in members)
        out.append(f"constexpr std::string_view members_{i}[] = {{{ms}}};")
    decls = "".join(f"    {{{cpp_string(name)}, members_{i}}},\n"
                    for i, name in enumerate(schema.enums))
    out.append(f"constexpr std::array<EnumDecl, {len(schema.enums)}> enumTable{{{{\n{decls}}}}};")
    out.append("")
    out.append("const TreeImage* imageOf(Record& (*make)(Store&)) {")
    out.append("    auto store = std::make_unique<Store>();")
    out.append("    Record& root = make(*store);")
    out.append("    return new TreeImage(std::move(store), root);")
    out.append("}")
    out.append("")
    for i, entry in enumerate(ENTRIES):
        out.append(f"Tree new_{entry}() {{")
        out.append("    auto store = std::make_unique<Store>();")
        out.append(f"    Record& root = images[{i}]->copyInto(*store);")
        out.append("    return Tree(std::move(store), root);")
        out.append("}")
        out.append("")
    out.append("Module load() {")
    out.append("    // In declaration order, each once, from the table that enumDecls() shows.")
    out.append("    for (std::size_t i = 0; i < enums.size(); ++i) {")
    out.append("        const EnumDecl& e = enumTable[i];")
    out.append("        enums[i] = heskomvc::heskoData::Enum::new_(")
    out.append("            std::string(e.name), std::vector<std::string>(e.members.begin(), e.members.end()));")
    out.append("    }")
    for i, entry in enumerate(ENTRIES):
        name, flavour, _ = schema.roots[entry]
        prefix = "SCT_" if flavour == "data" else "CST_"
        out.append(f"    images[{i}] = imageOf(&{prefix}{name});")
    out.append("    return Module{{&new_sc}, {&new_cs}, &metaType, &TYPE};")
    out.append("}")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const Module& orvel() {")
    out.append("    static const Module module = load();")
    out.append("    return module;")
    out.append("}")
    out.append("")
    out.append("std::span<const TypeDecl> schema() { return types; }")
    out.append("std::span<const EnumDecl> enumDecls() { return enumTable; }")
    out.append("std::span<const std::string_view> constructorKeys() { return keys; }")
    out.append("")
    out.append(f"}}  // namespace {namespace}")
    return "\n".join(out) + "\n"


def write(path, text):
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(text)


def main(argv):
    ap = argparse.ArgumentParser(description="Generate the data model module from its schema.")
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--namespace", default="orvel::data")
    ap.add_argument("schemas", nargs="+")
    args = ap.parse_args(argv)
    schema = Schema()
    try:
        for path in args.schemas:
            parse_file(schema, path)
    except SchemaError as e:
        print(f"datamodel: {e}", file=sys.stderr)
        return 1
    check(schema)
    if schema.errors:
        for e in schema.errors:
            print(e, file=sys.stderr)
        return 1
    os.makedirs(args.out_dir, exist_ok=True)
    write(os.path.join(args.out_dir, "orvel_data.h"), HEADER.replace("@NS@", args.namespace))
    write(os.path.join(args.out_dir, "orvel_data.cpp"), emit_source(schema, args.namespace))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
