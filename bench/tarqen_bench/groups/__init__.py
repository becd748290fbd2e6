"""The groups of rows, one module each, in the order the table shows them.

A group module names itself (NAME, what --only takes), says what it takes
(INPUTS: "payloads" for {name: Payload}, "packed" for {name: PackedPayload},
None for nothing: it makes its own folders) and measures in
rows(bench, records), a generator of its rows. Adding a group is adding its
module and its place in ALL."""
from ..robustness import fuzzing, mutations, soak_and_faults
from . import (baseline, cache, cache_one_process, digests, exe_road, extraction, extraction_alone, format,
               host_run, image_start, many_files, memory, named_payload, pack, phases, removal, small_start, sweep)

ALL = (pack, extraction, digests, host_run, cache, exe_road, image_start, baseline, cache_one_process, small_start,
       memory, extraction_alone, phases, named_payload, many_files, format, sweep, removal, mutations,
       soak_and_faults, fuzzing)
