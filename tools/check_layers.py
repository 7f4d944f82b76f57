#!/usr/bin/env python3
"""Holds the folders of the program to their layers.

The layers are the ombrix_layer(...) lines of CMakeLists.txt, bottom to top,
each with the folders below it that it uses. Fails (exit 1, one line per
fault) when
  - a layer names a folder that is not below it,
  - a source or header of a layer includes a header of another layer that
    its line does not name (an include of a folder above is always one),
  - the README's Layout section does not list the layers in the same order,
  - with --objects BUILD_DIR: an object file of a layer refers to a symbol
    that only a layer above it defines (a declaration written by hand
    instead of an include, or a variable defined in the wrong folder).
Tests, benchmarks and tools are not layers and are not checked.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def layers():
    text = open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8").read()
    order, uses = [], {}
    for m in re.finditer(r"^ombrix_layer\(([^)]*)\)", text, re.M):
        words = m.group(1).split()
        order.append(words[0])
        uses[words[0]] = words[1:]
    return order, uses


def readme_layout():
    """The folders of the README's Layout section in their order, each with
    the folders its line says it uses (None: "every folder")."""
    text = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    m = re.search(r"^## Layout\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not m:
        return None
    rows = []
    for line in re.findall(r"^- `[a-z_]+/`:.*$", m.group(1), re.M):
        name = re.match(r"^- `([a-z_]+)/`", line).group(1)
        u = re.search(r"; uses (.*?)\.$", line)
        said = u.group(1) if u else ""
        if said.startswith("every folder"):
            uses = None
        elif said.startswith("nothing"):
            uses = []
        else:
            uses = [w.strip() for w in said.split(",") if w.strip()]
        rows.append((name, uses))
    return rows


def symbols(path, defined):
    flag = "--defined-only" if defined else "--undefined-only"
    out = subprocess.run(["nm", "-C", flag, path], capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        parts = line.split(None, 2)
        if defined and len(parts) == 3 and parts[1] in "TDBRVWu":
            names.append(parts[2])
        elif not defined and len(parts) == 2 and parts[0] == "U":
            names.append(parts[1])
    return names


def check_objects(build, order, faults):
    place = {name: i for i, name in enumerate(order)}
    owner = {}
    objects = {}
    for name in order:
        folder = os.path.join(build, "CMakeFiles", f"ombrix_{name}.dir", name)
        if not os.path.isdir(folder):
            faults.append(f"{folder}: no objects of layer {name}")
            continue
        objects[name] = [os.path.join(folder, o) for o in sorted(os.listdir(folder))
                         if o.endswith(".o")]
        for o in objects[name]:
            for s in symbols(o, True):
                owner.setdefault(s, (name, os.path.basename(o)))
    for name, files in objects.items():
        for o in files:
            for s in symbols(o, False):
                if s in owner and place[owner[s][0]] > place[name]:
                    faults.append(f"{name}/{os.path.basename(o)}: uses {s}, "
                                  f"defined above in {owner[s][0]}/{owner[s][1]}")


def main():
    order, uses = layers()
    faults = []
    if not order:
        faults.append("CMakeLists.txt: no ombrix_layer(...) lines")
    place = {name: i for i, name in enumerate(order)}
    for name in order:
        for used in uses[name]:
            if used not in place:
                faults.append(f"CMakeLists.txt: {name} uses {used}, which is no layer")
            elif place[used] >= place[name]:
                faults.append(f"CMakeLists.txt: {name} uses {used}, which is not below it")
    include = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+)/[^"]+"', re.M)
    for name in order:
        folder = os.path.join(ROOT, name)
        if not os.path.isdir(folder):
            faults.append(f"{name}/: a layer without a folder")
            continue
        for file in sorted(os.listdir(folder)):
            if not file.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, file)
            text = open(path, encoding="utf-8").read()
            for m in include.finditer(text):
                target = m.group(1)
                if target == name or target not in place:
                    continue
                if target not in uses[name]:
                    line = text.count("\n", 0, m.start()) + 1
                    where = "above" if place[target] > place[name] else "below, not named"
                    faults.append(f"{name}/{file}:{line}: includes {target}/ ({where})")
    rows = readme_layout()
    if rows is None:
        faults.append("README.md: no Layout section")
    else:
        listed = [name for name, _ in rows]
        if listed != order:
            faults.append("README.md: the Layout section lists " + " ".join(listed) +
                          "; the layers are " + " ".join(order))
        for name, said in rows:
            if name not in uses:
                continue
            real = sorted(uses[name])
            if said is None:
                said = order[:place[name]]
            if sorted(said) != real:
                faults.append(f"README.md: {name}/ is said to use {', '.join(said) or 'nothing'}; "
                              f"CMakeLists.txt names {', '.join(real) or 'nothing'}")
    if len(sys.argv) == 3 and sys.argv[1] == "--objects":
        check_objects(sys.argv[2], order, faults)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
