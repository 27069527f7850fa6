#!/usr/bin/env python3
"""Starts and stops the loopback servers of the network tests (a CTest fixture).

  net_servers.py start --state DIR   starts the fake rendezvous service and, when coturn is
                                     installed, a STUN server; writes DIR/servers.txt
  net_servers.py stop --state DIR    stops them

servers.txt holds "key=value" lines: rendezvous_port, https_port (the same service over TLS
with a self-signed certificate), stun_port, and <key>_skip with the reason for a server
that is not there. The servers stop by themselves after --lifetime
seconds, so an interrupted test run leaves nothing behind.
"""
import argparse
import os
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_rendezvous  # noqa: E402


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stun_answers(port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.2)
        request = struct.pack("!HHI", 1, 0, 0x2112A442) + os.urandom(12)
        try:
            s.sendto(request, ("127.0.0.1", port))
            reply, _ = s.recvfrom(2048)
            return reply[8:20] == request[8:20]
        except OSError:
            return False


def start_coturn(state_dir):
    """Returns (process, port) or (None, reason)."""
    turnserver = shutil.which("turnserver")
    if turnserver is None:
        return None, "coturn (turnserver) is not installed"
    for _ in range(5):
        port = free_udp_port()
        log = open(os.path.join(state_dir, "turnserver.log"), "w")
        proc = subprocess.Popen(
            [turnserver, "-n", "--stun-only", "--listening-ip=127.0.0.1", f"--listening-port={port}",
             "--no-tls", "--no-dtls", "--no-tcp", "--no-cli", f"--userdb={state_dir}/turndb",
             f"--pidfile={state_dir}/turnserver.pid", "--log-file=stdout", "--simple-log"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and proc.poll() is None:
            if stun_answers(port):
                return proc, port
            time.sleep(0.05)
        proc.kill()
        proc.wait()
    return None, "turnserver did not answer STUN on loopback"


def start_tls_service(state_dir):
    """The service over HTTPS with a self-signed certificate no client trusts: returns
    (server, port) or (None, reason)."""
    openssl = shutil.which("openssl")
    if openssl is None:
        return None, "openssl is not installed"
    key, cert = os.path.join(state_dir, "tls.key"), os.path.join(state_dir, "tls.crt")
    made = subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                           "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if made.returncode != 0:
        return None, "openssl could not make a certificate"
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = fake_rendezvous.start(tls=context)
    return server, server.server_address[1]


def serve(state_dir, lifetime):
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    coturn, stun = start_coturn(state_dir)
    lines = []
    if coturn is None:
        lines.append(f"stun_port_skip={stun}")
        stun_list = ""
    else:
        lines.append(f"stun_port={stun}")
        # Two names for one server: the client must keep only one of them.
        stun_list = f"# loopback STUN\nlocalhost:{stun}\n 127.0.0.1:{stun} \nbad line\n"
    server = fake_rendezvous.start(stun_list=stun_list, hold_seconds=30.0)
    lines.append(f"rendezvous_port={server.server_address[1]}")
    tls_server, tls = start_tls_service(state_dir)
    lines.append(f"https_port={tls}" if tls_server is not None else f"https_port_skip={tls}")
    tmp = os.path.join(state_dir, "servers.txt.tmp")
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, os.path.join(state_dir, "servers.txt"))
    stop.wait(lifetime)
    server.shutdown()
    if tls_server is not None:
        tls_server.shutdown()
    if coturn is not None:
        coturn.terminate()
        try:
            coturn.wait(5)
        except subprocess.TimeoutExpired:
            coturn.kill()
            coturn.wait()


def read_pid(state_dir):
    try:
        with open(os.path.join(state_dir, "servers.pid")) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def wait_gone(pid, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    return False


def stop(state_dir):
    pid = read_pid(state_dir)
    if pid is not None:
        try:
            os.kill(pid, signal.SIGTERM)
            if not wait_gone(pid, 10):
                os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for name in ("servers.pid", "servers.txt"):
        try:
            os.remove(os.path.join(state_dir, name))
        except FileNotFoundError:
            pass


def start(state_dir, lifetime):
    os.makedirs(state_dir, exist_ok=True)
    stop(state_dir)  # a leftover of an interrupted run
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", "--state", state_dir,
                             "--lifetime", str(lifetime)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    with open(os.path.join(state_dir, "servers.pid"), "w") as f:
        f.write(str(proc.pid))
    ready = os.path.join(state_dir, "servers.txt")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if os.path.exists(ready):
            with open(ready) as f:
                sys.stdout.write(f.read())
            return 0
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    print("the test servers did not start", file=sys.stderr)
    stop(state_dir)
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["start", "stop", "serve"])
    parser.add_argument("--state", required=True, help="folder for servers.txt, the pid and logs")
    parser.add_argument("--lifetime", type=float, default=1800.0, help="seconds before the servers stop by themselves")
    args = parser.parse_args()
    if args.command == "start":
        return start(args.state, args.lifetime)
    if args.command == "stop":
        stop(args.state)
        return 0
    serve(args.state, args.lifetime)
    return 0


if __name__ == "__main__":
    sys.exit(main())
