#!/usr/bin/env python3
"""The frame comparison: qm-runner on the triangle sample beside the bare
Vulkan program that does the same work (bare_triangle), run in turn, each on
an X server of its own (Xvfb, a 1920 x 1080 screen, on which both windows
are 1848 x 1040), all pinned to the same CPUs. With --draws N both draw N
small triangles per frame instead, each a draw of its own (qm-runner on the
many-draws sample, samples/triangle_draws.bin, whose app0 folder the driver
writes), for --flips frames (300 by default). With --varied as well, both
draw the varied frame instead (qm-runner on samples/triangle_varied.bin,
bare_triangle with "varied"): per draw d another of four pixel programs
(d % 4), its blend state and four user constants of its own. With
--with-repeated the repeated frame of the same draw count (the many-draws
sample, and bare_triangle's one pipeline) takes its turns in the same
rounds, under the names "NAME:repeated", so that each round also gives the
ratios varied / repeated (qm-runner's and the bare program's).

Both programs print "Flip N: T s, CPU C s" after each presented flip
(qm-runner with QM_FLIP_TIMES=1). From those lines and the process's rusage
each run gives:
  frame      wall time per flip from the first flip to the last
  cpu        the process's CPU time (all threads) per flip over the same flips
  startup    from starting the process to its first flip
  rss        the process's maximum resident memory
  faults     the process's minor page faults over its flips
and each round (one run of each program, the order rotated every round) the
ratios qm-runner / bare. The medians over the rounds are printed with their
range.

qm-runner's vblank pacing is set with --vblank-hz (480 by default: a flip
waits at most about 2 ms for its vblank, so both programs run as fast as they
can); settings given with --env NAME=VALUE go to qm-runner only (with
--env RUNNER:NAME=VALUE to one of the runners below). With
--runner NAME=BUILD (repeatable) several qm-runner builds take their turns in
the same rounds, each against the same bare runs.

    bench/frames/frame_driver.py [--build build] [--runner NAME=BUILD ...]
                                 [--rounds 5] [--cpus 0-3] [--draws N] [--flips 300]
                                 [--varied [--with-repeated]]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

FLIP = re.compile(r"^Flip (\d+): ([0-9.]+) s, CPU ([0-9.]+) s$")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Xvfb:
    """An X server of its own with one 1920 x 1080 screen."""

    def __init__(self, cpus):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["taskset", "-c", cpus, "Xvfb", "-displayfd", str(write), "-screen", "0",
             "1920x1080x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait()


def run(argv, env, cpus, log_path):
    """One run: its flip lines, start time and rusage."""
    with open(log_path, "wb") as log:
        start = time.clock_gettime(time.CLOCK_MONOTONIC)
        process = subprocess.Popen(["taskset", "-c", cpus] + argv, env=env,
                                   stdout=subprocess.PIPE, stderr=log)
        flips = []
        for raw in process.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            match = FLIP.match(line)
            if match:
                flips.append((int(match.group(1)), float(match.group(2)), float(match.group(3))))
            else:
                log.write(raw)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0 or len(flips) < 2:
        raise RuntimeError(f"{argv[0]} exited {process.returncode} after {len(flips)} flips; "
                           f"see {log_path}")
    first, last = flips[0], flips[-1]
    count = last[0] - first[0]
    return {
        "frame": (last[1] - first[1]) / count * 1000.0,
        "cpu": (last[2] - first[2]) / count * 1000.0,
        "startup": first[1] - start,
        "rss": usage.ru_maxrss / 1024.0,
        "faults": usage.ru_minflt / last[0],
        "flips": last[0],
    }


def summary(values):
    return f"{statistics.median(values):.3f} [{min(values):.3f}-{max(values):.3f}]"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="the build tree of bare_triangle (and of qm-runner without --runner)")
    parser.add_argument("--runner", action="append", default=[], metavar="NAME=BUILD",
                        help="a qm-runner build tree to run, under a name; repeatable")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cpus", default="0-3")
    parser.add_argument("--vblank-hz", default="480")
    parser.add_argument("--draws", type=int, default=0,
                        help="small triangles per frame, each its own draw (0: the triangle sample)")
    parser.add_argument("--flips", type=int, default=300, help="frames of each run (with --draws)")
    parser.add_argument("--varied", action="store_true",
                        help="the varied frame of --draws draws (four pixel programs in turn)")
    parser.add_argument("--with-repeated", action="store_true",
                        help="with --varied, the repeated frame of as many draws in the same rounds")
    parser.add_argument("--env", action="append", default=[],
                        help="NAME=VALUE for every qm-runner run, RUNNER:NAME=VALUE for one runner's")
    args = parser.parse_args()

    runners = dict(item.split("=", 1) for item in args.runner) or {"qm-runner": args.build}
    if (args.varied or args.with_repeated) and args.draws == 0:
        parser.error("--varied goes with --draws")
    if args.with_repeated and not args.varied:
        parser.error("--with-repeated goes with --varied")
    bare = [os.path.join(args.build, "bench", "bin", "bare_triangle"), str(args.flips)]
    if args.draws > 0:
        bare.append(str(args.draws))
    bare_repeated = list(bare)
    if args.varied:
        bare.append("varied")
    base_env = dict(os.environ)
    for name in ("QM_VK_VALIDATION", "QM_GPU_LOG", "QM_FRAME_DUMP_TRIGGER", "QM_STRICT_HANDLES",
                 "QM_FSR1", "QM_FRAME_GEN", "QM_DRAW_PIPE", "QM_TEXTURE_HELPER"):
        base_env.pop(name, None)
    # NAME=VALUE goes to every qm-runner run, RUNNER:NAME=VALUE to that runner's.
    extra = {name: {} for name in runners}
    for item in args.env:
        setting, value = item.split("=", 1)
        only, _, variable = setting.rpartition(":")
        for name in runners:
            if not only or only == name:
                extra[name][variable] = value

    work = tempfile.mkdtemp(prefix="frame_driver.")
    sample, app0 = "triangle.bin", os.path.join(ROOT, "samples", "triangle", "app0")
    if args.draws == 0 and args.flips != 300:
        parser.error("--flips goes with --draws (the triangle sample flips 300 frames)")
    if args.draws > 0:
        sample, app0 = "triangle_draws.bin", os.path.join(work, "app0")
        if args.varied:
            sample = "triangle_varied.bin"
        os.mkdir(app0)
        with open(os.path.join(app0, "draws.txt"), "w") as counts:
            counts.write(f"{args.draws} {args.flips}\n")
    # Each program run: its name, the runner's (None: the bare program's) and
    # the sample.
    programs = {"bare": (None, sample)}
    programs.update({name: (name, sample) for name in runners})
    if args.with_repeated:
        programs["bare:repeated"] = (None, "triangle_draws.bin")
        programs.update({f"{name}:repeated": (name, "triangle_draws.bin") for name in runners})
    names = list(programs)
    servers = {name: Xvfb(args.cpus) for name in names}
    results = {name: [] for name in names}
    try:
        for round_index in range(args.rounds):
            # Each round starts one program later than the round before.
            shift = round_index % len(names)
            for name in names[shift:] + names[:shift]:
                env = dict(base_env, DISPLAY=servers[name].display)
                runner, run_sample = programs[name]
                argv = bare_repeated if name == "bare:repeated" else bare
                if runner is not None:
                    build = runners[runner]
                    env.update(QM_FLIP_TIMES="1", QM_SKIP_CPU_CHECK="1",
                               QM_VBLANK_HZ=args.vblank_hz, **extra[runner])
                    argv = [os.path.join(build, "bin", "qm-runner"),
                            os.path.join(build, "samples", run_sample), "--app0", app0,
                            "--user", os.path.join(work, f"user.{name}.{round_index}")]
                log = os.path.join(work, f"{name.replace(':', '.')}.{round_index}.log")
                result = run(argv, env, args.cpus, log)
                results[name].append(result)
                print(f"round {round_index + 1} {name:18}: frame {result['frame']:.2f} ms, "
                      f"CPU {result['cpu']:.2f} ms/frame, first flip {result['startup']:.3f} s, "
                      f"max RSS {result['rss']:.0f} MiB ({result['flips']} flips)", flush=True)
    finally:
        for server in servers.values():
            server.stop()

    print()
    what = f"{args.draws} draws per frame, " if args.draws > 0 else ""
    if args.varied:
        what = f"the varied frame of {args.draws} draws, "
    print(f"{what}{args.rounds} rounds on CPUs {args.cpus}, qm-runner at QM_VBLANK_HZ={args.vblank_hz}"
          + (" with " + " ".join(args.env) if args.env else "") + "; median [range]; "
          "ratios of each round's runs")
    labels = {"frame": "frame time (ms)", "cpu": "CPU per frame (ms)",
              "startup": "start-up to first flip (s)", "rss": "max RSS (MiB)",
              "faults": "minor page faults per flip (start-up included)"}
    for key, label in labels.items():
        theirs = [r[key] for r in results["bare"]]
        print(f"{label}: bare {summary(theirs)}")
        for name in runners:
            ours = [r[key] for r in results[name]]
            ratios = [a / b for a, b in zip(ours, theirs)]
            print(f"    {name:18} {summary(ours)}  ratio {summary(ratios)}")
        if not args.with_repeated:
            continue
        # The repeated frame beside the bare program's, and the varied frame
        # over the repeated one of the same program and round.
        repeated = [r[key] for r in results["bare:repeated"]]
        print(f"    {'bare:repeated':18} {summary(repeated)}  varied / repeated "
              f"{summary([a / b for a, b in zip(theirs, repeated)])}")
        for name in runners:
            ours = [r[key] for r in results[name]]
            again = [r[key] for r in results[f"{name}:repeated"]]
            print(f"    {name + ':repeated':18} {summary(again)}  ratio "
                  f"{summary([a / b for a, b in zip(again, repeated)])}, varied / repeated "
                  f"{summary([a / b for a, b in zip(ours, again)])}")
    print(f"logs in {work}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
