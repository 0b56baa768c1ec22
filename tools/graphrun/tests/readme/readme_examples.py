#!/usr/bin/env python3
"""Runs one example of the top-level README as a user would after scripts/run.

The README marks each example with a comment line `<!-- example: NAME -->` before its ```sh
block. The block is run word for word by bash in a folder of its own, as a user's shell runs what
is pasted into it (without -e: a loop in the background goes on after one command in it fails; the
expected output and files say whether each step did its part), after the lines a
user's shell would already have from the README's setup block: PLATFORM_REGISTRY_DIR naming a
registry store with every built filter library registered (as scripts/run does, but private to
this test), `top` and `bin` naming the checkout and the build's bin folder, and the working folder. Examples that need a
display get an Xvfb of their own; examples that send multicast run inside a network namespace of
their own. Whatever the example leaves running in the background is ended when it is done.

  readme_examples.py --readme README.md --bin BUILD/bin NAME
  readme_examples.py --readme README.md --check-rows NAME...
      every example in the README has a row here and a test in the build (NAME...), and no more
"""
import argparse
import glob
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# One row per example: what it needs and what its output must show.
#   x11     an X display (an Xvfb of the test's own)
#   netns   a network namespace of its own, with multicast routed over loopback
#   expect  regular expressions its output must match
#   files   files (globs, in the working folder or given absolute) it must leave behind, not empty
#   needs   a program of the build it runs that not every build makes: skipped without it
#   attempts  runs from the start allowed: a client of a multicast stream on a loaded machine may
#           miss what it probes for once; twice in a row is a failure
ROWS = {
    "pattern": dict(expect=[r"Platform Sample Writer/In: 90 samples, 27648000 bytes, end of stream"],
                    files=["pattern.rgb", "pattern-000089.png"]),
    "desktop": dict(x11=True, expect=[r"stopped after the duration asked for",
                                      r"Platform Sample Writer/In: [1-9][0-9]* samples"],
                    files=["desktop.yuy2"]),
    "renderer": dict(x11=True, expect=[r"Tarrowmede Direct2D Video Renderer/In: [1-9][0-9]* samples, [1-9][0-9]* bytes"]),
    "camera": dict(netns=True, expect=[r"Platform Sample Writer/In: [1-9][0-9]+ samples, [0-9]+ bytes"],
                   files=["cam.rgb", "cam-000009.png"]),
    "camera-sound": dict(netns=True, expect=[r"Platform Sample Writer/In: [1-9][0-9]* samples",
                                             r"Platform Sample Writer 0001/In: [1-9][0-9]* samples",
                                             r"codec_name=pcm_s16le", r"sample_rate=8000"],
                         files=["video.rgb", "video-000000.png", "audio.wav"]),
    "rtsp": dict(netns=True, attempts=2, expect=[r"Stream #0:0.*Video: h264", r"Stream #0:1.*Audio: aac"]),
    "vcam": dict(x11=True, expect=[r"Platform Sample Writer/In: [1-9][0-9]* samples"],
                 files=["camera.yuy2", "camera-001.png"]),
    "card": dict(expect=[r"Platform Sample Writer/In: [1-9][0-9]* samples",
                         r"Platform Sample Writer 0001/In: [1-9][0-9]* samples",
                         r"codec_name=pcm_s16le", r"channels=2", r"sample_rate=48000"],
                 files=["video.raw", "audio.wav"]),
    "mp3": dict(expect=[r"Platform Sample Writer/In: [1-9][0-9]* samples, [0-9]+ bytes, end of stream",
                        r"(?m)^same$"],
                files=["frames.mp3"]),
    "wave": dict(expect=[r"Platform Sample Writer/In: 20 samples, 705600 bytes, end of stream",
                         r"codec_name=pcm_s16le", r"channels=4",
                         r"Platform Sample Writer/In: 20 samples, 352800 bytes, end of stream", r"(?m)^swapped$"],
                 files=["out.wav", "swapped.wav"]),
    "gpufx": dict(needs="gpufx_bench", expect=[r"BM_BrightnessPass/w:1920/h:1080/process_time/real_time +[0-9.]+ ms"]),
    "gpufxrun": dict(expect=[r"gpufxrun: 25 frames of 640x360 into 640x360", r"(?m)^same$",
                             r"gpufxrun: 25 frames of 640x360 into 320x180"],
                     files=["inverted.bgr", "view.bgr", "view-25.png"]),
    # The tool writes its log beside itself: it runs as a copy in a folder of the test's own, beside
    # links to the build's libraries, so that the log holds this run's lines alone and the build's
    # bin/ is left as it was.
    "setupctl": dict(own_bin=["setupctl"], expect=[r"Register COM - .*chanroute\.ax Done", r"Finish"]),
}

MARKER = re.compile(r"^<!-- example: ([a-z0-9-]+) -->\s*$")


def examples(readme):
    found = {}
    lines = open(readme, encoding="utf-8").read().splitlines()
    i = 0
    while i < len(lines):
        m = MARKER.match(lines[i])
        i += 1
        if not m:
            continue
        while i < len(lines) and not lines[i].startswith("```"):
            i += 1
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        found[m.group(1)] = "\n".join(body) + "\n"
    return found


def register(bin_dir, registry):
    libraries = [os.path.join(bin_dir, "libplatform_dshow_runtime.so")]
    libraries += sorted(os.path.join(bin_dir, f) for f in os.listdir(bin_dir)
                        if f.endswith(".ax") and "test" not in f)
    env = dict(os.environ, PLATFORM_REGISTRY_DIR=registry)
    for library in libraries:
        subprocess.run([os.path.join(bin_dir, "regsvr32"), "/s", library], env=env, check=True)


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x720x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.time() + 30
    while b"\n" not in number and time.time() < deadline:
        ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.time()))
        chunk = os.read(read_end, 64) if ready else b""
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def end_group(process):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        time.sleep(0.3)


SKIPPED = 77  # as CTest is told


def private_bin(bin_dir, folder, copied):
    """A folder standing for bin_dir: the programs named in `copied` copied, links to the rest."""
    os.makedirs(folder)
    for entry in os.listdir(bin_dir):
        source = os.path.join(bin_dir, entry)
        if entry in copied:
            shutil.copy2(source, os.path.join(folder, entry))
        else:
            os.symlink(source, os.path.join(folder, entry))
    return folder


def run_example(name, text, bin_dir, checkout, limit):
    row = ROWS[name]
    if row.get("needs") and not os.path.exists(os.path.join(bin_dir, row["needs"])):
        print("skipped: this build has no %s" % row["needs"])
        return SKIPPED
    top = tempfile.mkdtemp(prefix="readme-%s-" % name)
    xvfb = None
    try:
        registry = os.path.join(top, "registry")
        work = os.path.join(top, "work")
        os.makedirs(registry)
        os.makedirs(work)
        register(bin_dir, registry)
        if row.get("own_bin"):
            bin_dir = private_bin(bin_dir, os.path.join(top, "bin"), row["own_bin"])
        # Named shared objects (the virtual camera's) apart from any other run on this machine.
        env = dict(os.environ, PLATFORM_REGISTRY_DIR=registry, bin=bin_dir, HOME=top, top=checkout,
                   PLATFORM_OBJECT_PREFIX="readme-%d-" % os.getpid())
        env.pop("DISPLAY", None)
        if row.get("x11"):
            xvfb, env["DISPLAY"] = start_xvfb()
        script = os.path.join(top, "example.sh")
        with open(script, "w") as f:
            f.write(text)
        command = ["bash", script]
        if row.get("netns"):
            command = ["unshare", "--net", "bash", "-c",
                       "ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec bash \"$0\"", script]
        print("== example %s\n%s" % (name, text), flush=True)
        process = subprocess.Popen(command, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True, text=True)
        try:
            output, _ = process.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            end_group(process)
            output, _ = process.communicate()
            print(output)
            print("FAILED: the example did not end within %d s" % limit)
            return 1
        end_group(process)  # what it left running in the background
        print(output)
        failures = []
        if process.returncode != 0:
            failures.append("exit status %d" % process.returncode)
        for pattern in row.get("expect", []):
            if not re.search(pattern, output):
                failures.append("no output matching %r" % pattern)
        for pattern in row.get("files", []):
            hits = [p for p in glob.glob(os.path.join(work, pattern)) if os.path.getsize(p) > 0]
            if not hits:
                failures.append("no file %s" % pattern)
        for failure in failures:
            print("FAILED: " + failure)
        return 1 if failures else 0
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(top, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--bin")
    parser.add_argument("--limit", type=int, default=90)
    parser.add_argument("--check-rows", action="store_true")
    parser.add_argument("name", nargs="*", help="the example to run; with --check-rows, the build's list")
    args = parser.parse_args()
    found = examples(args.readme)
    if args.check_rows:
        problems = ["README example %s has no row in %s" % (n, __file__) for n in sorted(set(found) - set(ROWS))]
        problems += ["row %s has no example in the README" % n for n in sorted(set(ROWS) - set(found))]
        problems += ["the build runs no test for example %s" % n for n in sorted(set(found) - set(args.name))]
        problems += ["the build runs a test for %s, which the README lacks" % n for n in sorted(set(args.name) - set(found))]
        for p in problems:
            print(p)
        return 1 if problems else 0
    if len(args.name) != 1:
        print("name one example")
        return 1
    args.name = args.name[0]
    if args.name not in ROWS:
        print("no row called %s" % args.name)
        return 1
    if args.name not in found:
        print("the README has no example called %s" % args.name)
        return 1
    checkout = os.path.dirname(os.path.abspath(args.readme))
    attempts = ROWS[args.name].get("attempts", 1)
    for attempt in range(1, attempts + 1):
        status = run_example(args.name, found[args.name], os.path.abspath(args.bin), checkout, args.limit)
        if status != 1 or attempt == attempts:
            return status
        print("== once more, from the start (attempt %d of %d)" % (attempt + 1, attempts), flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main())
