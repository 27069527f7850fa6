#!/usr/bin/env python3
"""An independent viewer for the host tests, on python3-cryptography and the standard library.

Joins a running share over UDP with its own implementation of the wire format: sends a sealed
Hello, reads the host's sealed Config, sends a Ping and reads the Pong, then collects Video
datagrams until FRAMES frames are whole, rebuilds the first data shard of every frame that
carries parity from the first parity shard (and checks it against the one received), and
prints each frame as hex.
It says goodbye with two Byes at the end.

usage: python_viewer.py HOST_IP HOST_PORT TOKEN_HEX FRAMES
Prints "config ...", "pong ..." and one "frame N LENGTH KEYFRAME REBUILT HEX" line per frame.
Exit code 3 when python3-cryptography is missing, 1 on a protocol failure (message on stderr).
"""
import os
import socket
import struct
import sys
import time

try:
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
    from cryptography.hazmat.primitives.kdf.hkdf import HKDF
    from cryptography.exceptions import InvalidTag
except ImportError:
    sys.exit(3)

SALT = b"glintway salt v1"
SHARD = 1176

# GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1.
EXP = [0] * 512
LOG = [0] * 256
x = 1
for i in range(255):
    EXP[i] = x
    LOG[x] = i
    x <<= 1
    if x & 0x100:
        x ^= 0x11D
for i in range(255, 512):
    EXP[i] = EXP[i - 255]


def mul(a, b):
    return 0 if a == 0 or b == 0 else EXP[LOG[a] + LOG[b]]


def inv(a):
    return EXP[255 - LOG[a]]


def scale(c, data):
    return data.translate(bytes(mul(c, v) for v in range(256)))


def xor(a, b):
    return (int.from_bytes(a, "little") ^ int.from_bytes(b, "little")).to_bytes(len(a), "little")


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def hkdf(token, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=SALT, info=info).derive(token)


def main():
    host = (sys.argv[1], int(sys.argv[2]))
    token = bytes.fromhex(sys.argv[3])
    wanted = int(sys.argv[4])
    instance = int.from_bytes(os.urandom(8), "little")
    viewer = ChaCha20Poly1305(hkdf(token, b"glw viewer1" + struct.pack("<Q", instance)))
    hostkey = ChaCha20Poly1305(hkdf(token, b"glw host1"))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(0.2)
    counter = [0]

    def send(plain):
        header = b"gl\x02\x81" + struct.pack("<QI", instance, counter[0])
        nonce = struct.pack("<Q", counter[0]) + bytes(4)
        counter[0] += 1
        sock.sendto(header + viewer.encrypt(nonce, plain, header), host)

    def receive(deadline):
        while time.monotonic() < deadline:
            try:
                data, _ = sock.recvfrom(2048)
            except socket.timeout:
                continue
            if len(data) < 28 or data[:4] != b"gl\x02\x80":
                continue
            header = data[:12]
            try:
                yield hostkey.decrypt(header[4:12] + bytes(4), data[12:], header)
            except InvalidTag:
                fail("a host datagram did not open")

    hello = bytearray(1200)
    hello[0:4] = b"gl\x02\x01"
    hello[4:20] = token
    struct.pack_into("<HHHHIH", hello, 20, 0, 1, 0, 0, 1, 2)  # app 0.1.0, flags, wants parity, HEVC
    struct.pack_into("<HH", hello, 38, 4096, 2160)
    struct.pack_into("<HHHII", hello, 46, 1920, 1080, 6000, 0, 4242)
    hello[60:66] = b"python"
    # Repeated every 250 ms, as a viewer does: a Hello that comes before the host has a picture
    # is admitted without a Config.
    config = None
    for _ in range(40):
        send(bytes(hello))
        for inner in receive(time.monotonic() + 0.25):
            if inner[3] == 3:
                config = inner
                break
        if config is not None:
            break
    if config is None:
        fail("no Config")
    codec, chroma, depth = config[5], config[6], config[7]
    epoch = config[9]
    width, height = struct.unpack_from("<HH", config, 12)
    cap, = struct.unpack_from("<I", config, 20)
    interval, = struct.unpack_from("<H", config, 32)
    print("config", codec, chroma, depth, epoch, width, height, cap, interval)

    ping = bytearray(48)
    ping[0:4] = b"gl\x02\x04"
    struct.pack_into("<I", ping, 4, 0xC0FFEE)
    ping[41] = 1
    ping[44] = epoch
    send(bytes(ping))

    frames = {}
    pong = None
    for inner in receive(time.monotonic() + 20):
        kind = inner[3]
        if kind == 5 and pong is None:
            pong = struct.unpack_from("<IHBBIIIBB", inner, 4)
            print("pong", pong[0], pong[2], pong[7], pong[8])
        elif kind == 64:
            frame, length, index, flags = struct.unpack_from("<IIHB", inner, 4)
            frames.setdefault(frame, [length, flags, {}])[2][index] = inner[24:]
            done = sorted(f for f in frames if complete(frames[f]))
            if len(done) >= wanted and pong is not None:
                break
    done = sorted(f for f in frames if complete(frames[f]))[:wanted]
    if len(done) < wanted or pong is None:
        fail("only %d whole frames" % len(done))
    for f in done:
        length, flags, shards = frames[f]
        data, rebuilt = rebuild(length, shards)
        print("frame", f, length, flags & 1, rebuilt, data.hex())
    bye = b"gl\x02\x07" + bytes([1, 0]) + bytes(2)
    send(bye)
    send(bye)


def shards_of(length):
    k = (length + SHARD - 1) // SHARD
    p = min(128, 256 - k, max(2, (k * 20 + 99) // 100)) if k <= 254 else 0
    return k, p


def complete(entry):
    length, _, shards = entry
    k, p = shards_of(length)
    return len(shards) == k + p


def rebuild(length, shards):
    k, p = shards_of(length)
    data = [shards[j].ljust(SHARD, b"\0") for j in range(k)]
    rebuilt = 0
    if p:
        # Shard 0 counts as lost: parity 0 = sum over j of c(k, j) * data_j, with c(i, j) = 1 / (i ^ j).
        acc = shards[k]
        for j in range(1, k):
            acc = xor(acc, scale(inv(k ^ j), data[j]))
        restored = scale(k, acc)  # 1 / c(k, 0) = k
        if restored != data[0]:
            fail("parity did not rebuild shard 0")
        rebuilt = 1
    return b"".join(data)[:length], rebuilt


if __name__ == "__main__":
    main()
