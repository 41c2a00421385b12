#!/usr/bin/env python3
"""Fails when a source includes from a layer that layers.txt does not allow.

Usage: layer_order_test.py SOURCE_DIR

Every `#include "..."` of every source in a layer's folder is resolved the way
the compiler finds it (beside the including file, then from the source root,
include/ and, for tests, tests/) and must land in the same layer, a layer the
table lets it use, or, for a test source, in tests/. The table itself must
name only layers above their uses, so that the layers cannot form a circle.
"""
import pathlib
import re
import sys

SOURCE_SUFFIXES = {".c", ".cc", ".h", ".inc", ".def"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def read_table(root):
    """Layer name -> the set of layers it may use, in table order."""
    table = {}
    for line in (root / "layers.txt").read_text().splitlines():
        match = re.match(r"^([a-z]+):(.*)$", line)
        if match:
            table[match.group(1)] = set(match.group(2).split())
    return table


def table_faults(table):
    faults = []
    seen = set()
    for layer, uses in table.items():
        for used in sorted(uses - seen):
            faults.append(f"layers.txt: {layer} uses {used}, which is not below it")
        seen.add(layer)
    return faults


def layer_of(path, root, layers):
    top = path.relative_to(root).parts[0]
    if top in layers or top == "tests":
        return top
    return None


def resolve(name, including_file, root, is_test):
    folders = [including_file.parent, root, root / "include"]
    if is_test:
        folders.append(root / "tests")
    for folder in folders:
        candidate = (folder / name).resolve()
        if candidate.is_file() and root in candidate.parents:
            return candidate
    return None


def include_faults(root, table):
    faults = []
    for layer, uses in table.items():
        folder = root / layer
        if not folder.is_dir():
            continue
        for source in sorted(folder.rglob("*")):
            if source.suffix not in SOURCE_SUFFIXES or not source.is_file():
                continue
            is_test = source.name.endswith("_test.cc")
            allowed = uses | {layer} | ({"tests"} if is_test else set())
            text = source.read_text(errors="replace")
            for match in INCLUDE.finditer(text):
                name = match.group(1)
                line_number = text.count("\n", 0, match.start()) + 1
                where = f"{source.relative_to(root)}:{line_number}"
                target = resolve(name, source, root, is_test)
                if target is None:
                    faults.append(f'{where}: "{name}" is not a file of the project')
                    continue
                target_layer = layer_of(target, root, table)
                if target_layer not in allowed:
                    faults.append(f'{where}: {layer} includes "{name}" from '
                                  f"{target_layer or 'outside the layers'}, "
                                  f"but may use only {' '.join(sorted(allowed))}")
    return faults


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    table = read_table(root)
    faults = table_faults(table) + include_faults(root, table)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against layers.txt")
        return 1
    print(f"every include follows layers.txt ({len(table)} layers)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
