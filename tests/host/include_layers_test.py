#!/usr/bin/env python3
"""The launcher's layers, read from the #include lines of its sources.

Layers run one way: contracts/ < paths/ < launcher/ < image/, and no file
includes a header of a higher folder. Within launcher/ no two units (a
header and its source) include each other, directly or round a longer loop.
The stop is a leaf: stop.h and stop.cpp include no launcher header but
their own and run_state.h. Prints every breach, one a line, and exits 1 when
there is one.
"""
import os
import re
import sys

LAYERS = ["contracts", "paths", "launcher", "image"]
STOP_MAY_INCLUDE = {"stop", "run_state"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def sources(root, folder):
    directory = os.path.join(root, folder)
    return sorted(name for name in os.listdir(directory) if name.endswith((".h", ".cpp")))


def includes(root, folder, name):
    with open(os.path.join(root, folder, name), encoding="utf-8") as text:
        for line in text:
            found = INCLUDE.match(line)
            if found:
                yield os.path.basename(found.group(1))


def unit(name):
    return os.path.splitext(name)[0]


def loops(graph):
    """Every loop of the unit graph, each once, from its smallest unit."""
    found = set()

    def walk(path):
        for following in sorted(graph.get(path[-1], ())):
            if following == path[0]:
                found.add(tuple(path))
            elif following not in path and following > path[0]:
                walk(path + [following])

    for start in sorted(graph):
        walk([start])
    return sorted(found)


def breaches(root):
    home = {}
    for folder in LAYERS:
        for name in sources(root, folder):
            if name.endswith(".h") and home.setdefault(name, folder) != folder:
                yield f"{name} is in both {home[name]}/ and {folder}/"
    graph = {}
    for level, folder in enumerate(LAYERS):
        for name in sources(root, folder):
            for header in includes(root, folder, name):
                target = home.get(header)
                if target is None:
                    continue
                if LAYERS.index(target) > level:
                    yield f"{folder}/{name} includes {target}/{header}, a higher layer"
                if folder == "launcher" and target == "launcher" and unit(header) != unit(name):
                    graph.setdefault(unit(name), set()).add(unit(header))
                    if unit(name) == "stop" and unit(header) not in STOP_MAY_INCLUDE:
                        yield f"launcher/{name} includes {header}: the stop is a leaf of the launcher"
    for loop in loops(graph):
        yield "launcher/ units include each other: " + " -> ".join(list(loop) + [loop[0]])


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    found = list(breaches(root))
    for breach in found:
        print(breach)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
