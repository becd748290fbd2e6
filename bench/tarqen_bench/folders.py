"""Folders of the rows that are no payload of real files: many small files,
incompressible content, a small EXE with the large payload's files. Each is
made where it is missing (the first two once, they never change)."""
import os
import random
import shutil

from .tools import APP, BENCH, TOOL_DIR

# The folder of the start rows: the bench application and this many bytes
# of incompressible files (an application's media and archives), so that
# the packed image is about as large as the folder.
START_PAYLOAD_BYTES = 150_000_000


def many_files_folder(folders):
    """100 small files in each of folders folders beside the bench
    application, as an application with a large library tree ships (10,000
    files: thousands, as many real applications ship; 100,000: about
    85 MB). Each count has a folder of its own, made once."""
    folder = os.path.join(BENCH, "payload-many-%d" % (folders * 100))
    if not os.path.exists(os.path.join(folder, "done")):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(APP, os.path.join(folder, "bench_app.dll"))
        for d in range(folders):
            sub = os.path.join(folder, "lib%03d" % d)
            os.makedirs(sub)
            for f in range(100):
                with open(os.path.join(sub, "m%03d.py" % f), "wb") as out:
                    out.write((b"# module %d %d\n" % (d, f)) * (20 + (d * f) % 60))
        open(os.path.join(folder, "done"), "w").close()
    return folder


def incompressible_folder():
    """The bench application and START_PAYLOAD_BYTES of pseudo-random bytes
    from a fixed seed in ten files, the same on every run: content that no
    codec shrinks, as an application's media and archives are. Made once."""
    folder = os.path.join(BENCH, "payload-incompressible")
    if not os.path.exists(os.path.join(folder, "done")):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "media"))
        shutil.copy(APP, os.path.join(folder, "bench_app.dll"))
        generator = random.Random(START_PAYLOAD_BYTES)
        for index in range(10):
            with open(os.path.join(folder, "media", "clip%02d.bin" % index), "wb") as out:
                out.write(generator.randbytes(START_PAYLOAD_BYTES // 10))
        open(os.path.join(folder, "done"), "w").close()
    return folder


def exe_payload_folder(payload):
    """A small EXE (the sample tool and its DLL) that ships the files of
    payload (a Payload record)."""
    folder = os.path.join(BENCH, "payload-exe-" + payload.name)
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(payload.folder, folder)
    for name in os.listdir(TOOL_DIR):
        shutil.copy(os.path.join(TOOL_DIR, name), os.path.join(folder, name))
    return folder
