#!/usr/bin/env python3
"""removal_tree.py TREE DIRECTORIES FILES: makes TREE anew, natively, with
FILES small files spread evenly over DIRECTORIES directories: the tree that
./tarqen bench removes before each timed run of its removal rows."""
import os
import shutil
import sys

tree, directories, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
shutil.rmtree(tree, ignore_errors=True)
for d in range(directories):
    folder = os.path.join(tree, "d%03d" % d)
    os.makedirs(folder)
    for i in range(files // directories):
        with open(os.path.join(folder, "f%05d.txt" % i), "w") as f:
            f.write("x")
