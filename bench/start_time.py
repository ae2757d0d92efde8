#!/usr/bin/env python3
# Time from starting the program to a listening agent port, measured from outside.
#   bench/start_time.py PROGRAM_FOLDER PORT RUNS
# PROGRAM_FOLDER holds zelkserver and its Server_config.ini (with that PORT), and home/ and tmp/
# folders that become its private HOME and TMPDIR. The program is ended with SIGTERM after each run.
import os, socket, subprocess, sys, time

folder, port, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
env = dict(os.environ, HOME=os.path.join(folder, "home"), TMPDIR=os.path.join(folder, "tmp"),
           XDG_RUNTIME_DIR=os.path.join(folder, "tmp"), QT_QPA_PLATFORM="offscreen")
times = []
for _ in range(runs):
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
    p.terminate()
    p.wait()
print(" ".join("%.3f" % t for t in times), "median %.3f" % sorted(times)[len(times) // 2])
