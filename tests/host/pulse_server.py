#!/usr/bin/env python3
"""A private PulseAudio daemon for the sound tests: its own runtime folder and socket, two null
sinks (the first is the default), no other modules. `start` waits until it answers; `stop` ends
it. Runs as root too (the daemon then only warns)."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import time


def start(state):
    stop(state)
    os.makedirs(os.path.join(state, "run"), exist_ok=True)
    socket_path = os.path.join(state, "native")
    env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(state, "run"), HOME=state)
    env.pop("PULSE_SERVER", None)
    log = open(os.path.join(state, "daemon.log"), "w")
    proc = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
         "--disable-shm=yes", "--log-target=stderr",
         "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket_path}",
         "-L", "module-null-sink sink_name=glw_null rate=48000 channels=2",
         "-L", "module-null-sink sink_name=glw_null_second rate=48000 channels=2"],
        env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL, start_new_session=True)
    with open(os.path.join(state, "pid"), "w") as f:
        f.write(str(proc.pid))
    client_env = dict(os.environ, PULSE_SERVER=f"unix:{socket_path}")
    for _ in range(100):
        if proc.poll() is not None:
            break
        ok = subprocess.run(["pactl", "set-default-sink", "glw_null"], env=client_env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        if ok:
            print(f"PulseAudio on unix:{socket_path}")
            return 0
        time.sleep(0.1)
    print(open(os.path.join(state, "daemon.log")).read(), file=sys.stderr)
    return 1


def stop(state):
    pid_file = os.path.join(state, "pid")
    if os.path.exists(pid_file):
        try:
            pid = int(open(pid_file).read())
            os.kill(pid, signal.SIGTERM)
            for _ in range(50):
                os.kill(pid, 0)
                time.sleep(0.1)
            os.kill(pid, signal.SIGKILL)
        except (OSError, ValueError):
            pass
        os.remove(pid_file)
    shutil.rmtree(os.path.join(state, "run"), ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["start", "stop"])
    parser.add_argument("--state", required=True)
    args = parser.parse_args()
    os.makedirs(args.state, exist_ok=True)
    return start(args.state) if args.action == "start" else stop(args.state)


if __name__ == "__main__":
    sys.exit(main())
