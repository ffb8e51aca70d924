#!/usr/bin/env python3
"""Checks that includes between src/ folders follow the folder order (lower first).

A folder may include itself and the folders before it. A `<folder>/ui/` may also include
the ui folders of its own and lower folders; code outside a ui folder never includes one.
Exits 1, listing each offending include (file:line and the edge) and each folder cycle.
"""

import re
import sys
from pathlib import Path

ORDER = ("platform foundation capture mixer audio encoding transport cloud destinations "
         "overlays replay scoreboard ocr ads captions remote social app").split()
RANK = {name: i for i, name in enumerate(ORDER)}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def node_of(path_in_src):
    """The graph node of a path below src/: "mixer" or "mixer/ui"."""
    parts = path_in_src.split("/")
    if len(parts) > 2 and parts[1] == "ui":
        return parts[0] + "/ui"
    return parts[0]


def folder_of(node):
    return node.split("/")[0]


def is_ui(node):
    return node.endswith("/ui")


def edge_problem(src, dst):
    """Why the edge src -> dst breaks the order, or None when it is allowed."""
    if src == dst:
        return None
    for node in (src, dst):
        if folder_of(node) not in RANK:
            return "folder '%s' is not in the folder order" % folder_of(node)
    if is_ui(dst) and not is_ui(src):
        return "code outside a ui folder includes a ui folder"
    if RANK[folder_of(dst)] > RANK[folder_of(src)]:
        return "'%s' comes after '%s'" % (folder_of(dst), folder_of(src))
    return None


def strip_block_comments(text):
    # Keeps line breaks so that line numbers stay right.
    return re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)


def scan(src_root):
    """Yields (file, line, source node, target node) for each include of a src/ folder."""
    folders = {p.name for p in src_root.iterdir() if p.is_dir()}
    files = sorted(p for p in src_root.rglob("*") if p.suffix in (".h", ".cpp") and p.is_file())
    for path in files:
        rel = path.relative_to(src_root).as_posix()
        if "/" not in rel:
            continue
        src = node_of(rel)
        text = strip_block_comments(path.read_text(encoding="utf-8", errors="replace"))
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target.split("/")[0] not in folders or "/" not in target:
                continue
            yield path, number, src, node_of(target)


def find_cycles(edges):
    """Strongly connected components with more than one node (Tarjan)."""
    graph = {}
    for a, b in edges:
        if a != b:
            graph.setdefault(a, set()).add(b)
            graph.setdefault(b, set())
    index, low, stack, on_stack, cycles = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                cycles.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return cycles


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    src_root = root / "src"
    problems, edges, count = [], set(), 0
    for path, number, src, dst in scan(src_root):
        count += 1
        edges.add((src, dst))
        why = edge_problem(src, dst)
        if why:
            problems.append("%s:%d: %s -> %s: %s" % (path.relative_to(root), number, src, dst, why))
    cycles = find_cycles(edges)
    for line in problems:
        print(line)
    for component in cycles:
        print("include cycle between folders: %s" % " ".join(component))
    if problems or cycles:
        print("check_includes: %d include(s) against the folder order, %d cycle(s)"
              % (len(problems), len(cycles)))
        return 1
    print("check_includes: %d includes between src/ folders follow the folder order" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
