"""./tarqen bench: the launcher's performance against references measured in
the same run, and the long robustness runs. Prints one table, every goal
marked met or missed, and writes the same figures to out/bench/results.json
(hyperfine's own exports beside it). Run through ./tarqen bench, which sets
up the tools and keeps one wineserver alive.

harness.py runs and times commands and keeps the rows; payloads.py makes the
records the groups take; layout.py reads where the attached data's parts lie
from the inspector; groups/ holds one module per group of rows and
robustness/ the long robustness steps."""
