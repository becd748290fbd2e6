"""make_many_files.py FOLDER COUNT: COUNT small files below FOLDER/many, 200
to a folder (Wine looks a name up by scanning its folder, so a folder of
many thousands would make the test's own extraction quadratic)."""
import os
import sys

folder, count = sys.argv[1], int(sys.argv[2])
per_folder = 200
for index in range(count):
    level = os.path.join(folder, "many", "%03d" % (index // per_folder))
    if index % per_folder == 0:
        os.makedirs(level)
    with open(os.path.join(level, "%03d.txt" % (index % per_folder)), "w") as file:
        file.write("%d\n" % index)
