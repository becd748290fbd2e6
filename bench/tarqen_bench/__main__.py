"""python3 -m tarqen_bench [--quick] [--only GROUP[,GROUP...]]

--only runs the groups named (see --list) and makes only the records they
take: a group that starts packed images packs them, one that does not packs
nothing. --quick runs smaller robustness counts."""
import argparse
import os
import sys

from .groups import ALL
from .harness import Bench, row
from .payloads import Inputs
from .tools import PACKER


def group_name(text):
    """A group's name as --only takes it: its own, or with hyphens for its
    spaces ("host-run")."""
    return text.strip().replace("-", " ")


def main(argv):
    parser = argparse.ArgumentParser(prog="./tarqen bench", description=__doc__.split("\n\n")[1],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="smaller robustness counts")
    parser.add_argument("--only", metavar="GROUP[,GROUP...]", help="run only the groups named")
    parser.add_argument("--list", action="store_true", help="list the groups in their order and end")
    options = parser.parse_args(argv)
    names = [group.NAME for group in ALL]
    if options.list:
        print("\n".join(names))
        return 0
    only = None
    if options.only:
        only = {group_name(name) for name in options.only.split(",")}
        unknown = sorted(only - set(names))
        if unknown:
            parser.error("no group %s; the groups: %s" % (", ".join(unknown), ", ".join(names)))
    if not os.path.exists(PACKER):
        sys.exit("bench: the packer is not built (%s)" % PACKER)
    bench = Bench(quick=options.quick)
    inputs = Inputs(bench)
    for group in ALL:
        if only and group.NAME not in only:
            continue
        bench.log("bench: %s" % group.NAME)
        try:
            for a_row in group.rows(bench, inputs.of(group.INPUTS)):
                bench.add(a_row)
        except Exception as error:  # one failing row must not hide the others
            bench.log("bench: %s failed: %s" % (group.NAME, error))
            bench.add(row(group.NAME, group.NAME + " (not measured)", None, None, "", None, "-", False, str(error)))
    return bench.finish(inputs.summary())


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
