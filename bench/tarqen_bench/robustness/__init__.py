"""The long robustness steps of the bench, apart from the figures: mutations
of real attached data, the soak with its faults and endings, and fuzzing.
Each yields its row of the table and records its details for results.json;
a robustness row that fails makes the bench's exit code 1."""
