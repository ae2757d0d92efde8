#!/usr/bin/env python3
# Time from starting the program to a listening agent port, measured from outside.
#   bench/start_time.py PROGRAM_FOLDER PORT RUNS
#   bench/start_time.py PROGRAM_FOLDER PORT RUNS --history
# PROGRAM_FOLDER holds zelkserver and its Server_config.ini (with that PORT), and home/ and tmp/
# folders that become its private HOME and TMPDIR. The program is ended with SIGTERM after each run.
# With --history it is ended only once its log (home/Documents/ZelkServer.log) tells that the
# call history of the start is read, and the times of its first rows and of all rows are printed
# too (the log gives them from the query's start, which follows the listening port at once).
import os, re, socket, subprocess, sys, time

folder, port, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
history = "--history" in sys.argv[4:]
log = os.path.join(folder, "home", "Documents", "ZelkServer.log")
pattern = re.compile(r"RunHistoryQuery: (\d+) rows, the first shown after (\d+) ms, all after (\d+) ms")
firsts, alls = [], []
env = dict(os.environ, HOME=os.path.join(folder, "home"), TMPDIR=os.path.join(folder, "tmp"),
           XDG_RUNTIME_DIR=os.path.join(folder, "tmp"), QT_QPA_PLATFORM="offscreen")
times = []
for _ in range(runs):
    seen = len(pattern.findall(open(log, encoding="utf-8", errors="replace").read())) if os.path.exists(log) else 0
    start = time.monotonic()
    p = subprocess.Popen([os.path.join(folder, "zelkserver")], cwd=folder, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), 0.05).close()
            break
        except OSError:
            if p.poll() is not None:
                sys.exit("the program ended without listening")
            time.sleep(0.002)
    times.append(time.monotonic() - start)
    while history:
        found = pattern.findall(open(log, encoding="utf-8", errors="replace").read()) if os.path.exists(log) else []
        if len(found) > seen:
            rows, first, every = found[seen]
            firsts.append(times[-1] + int(first) / 1000.0)
            alls.append(time.monotonic() - start)
            break
        if p.poll() is not None:
            sys.exit("the program ended before its history was read")
        time.sleep(0.05)
    p.terminate()
    p.wait()
print(" ".join("%.3f" % t for t in times), "median %.3f" % sorted(times)[len(times) // 2])
if history:
    print("history's first rows:", " ".join("%.3f" % t for t in firsts), "median %.3f" % sorted(firsts)[len(firsts) // 2])
    print("history's last row:", " ".join("%.3f" % t for t in alls), "median %.3f" % sorted(alls)[len(alls) // 2])
