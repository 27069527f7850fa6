#!/usr/bin/env python3
"""An independent peer for the sealing tests, on python3-cryptography.

Derives a share's keys from a token, seals datagrams of both forms and one signalling
envelope, and prints each case with its plaintext so that the C++ side can check that it
seals to the same bytes and opens what this peer sealed.

usage: python_peer.py TOKEN_HEX INSTANCE_ID [NONCE_HEX]
Exit code 3 when python3-cryptography is missing.
"""
import os
import struct
import sys

try:
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
    from cryptography.hazmat.primitives.kdf.hkdf import HKDF
except ImportError:
    sys.exit(3)

SALT = b"glintway salt v1"
ROOM, SIGNAL, HOST, VIEWER = b"glw room1", b"glw signal1", b"glw host1", b"glw viewer1"


def hkdf(token, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=SALT, info=info).derive(token)


def inner(n, seed):
    # A plain datagram: prefix "gl", version 2, kind Ping, then filler.
    body = bytes((seed + 31 * i) & 0xFF for i in range(n - 4))
    return b"gl\x02\x04" + body


def seal_host(key, selector, packet, plain):
    header = b"gl\x02\x80" + struct.pack("<Q", packet | selector << 56)
    nonce = header[4:12] + bytes(4)
    return header + ChaCha20Poly1305(key).encrypt(nonce, plain, header)


def seal_viewer(key, instance_id, counter, plain):
    header = b"gl\x02\x81" + struct.pack("<QI", instance_id, counter)
    nonce = struct.pack("<Q", counter) + bytes(4)
    return header + ChaCha20Poly1305(key).encrypt(nonce, plain, header)


def candidate_list(sender):
    entries = [
        (4, 1, bytes([192, 168, 1, 5]), 47777),
        (6, 2, bytes.fromhex("20010db8000000000000000000000001"), 40000),
        (4, 3, bytes([100, 101, 2, 3]), 47777),
    ]
    out = struct.pack("<QB", sender, len(entries))
    for family, kind, addr, port in entries:
        out += bytes([family, kind]) + addr + struct.pack("<H", port)
    return out


def seal_envelope(key, role, version, plain, nonce):
    header = b"gw\x01" + bytes([role, 2]) + struct.pack("<HHH", *version) + nonce
    return header + ChaCha20Poly1305(key).encrypt(nonce, plain, header)


def main():
    token = bytes.fromhex(sys.argv[1])
    instance_id = int(sys.argv[2])
    nonce = bytes.fromhex(sys.argv[3]) if len(sys.argv) > 3 else os.urandom(12)
    prk_room = hkdf(token, ROOM, 16)
    signal_key = hkdf(token, SIGNAL, 32)
    host_key = hkdf(token, HOST, 32)
    viewer_key = hkdf(token, VIEWER + struct.pack("<Q", instance_id), 32)
    print("room", prk_room.hex())
    seed = 0
    for selector, packet in [(0, 0), (1, 0), (0, 1), (1, 0x00FFFFFFFFFFFFFF), (0, 0x0012345678ABCDEF)]:
        for n in (4, 100, 1200):
            seed += 1
            plain = inner(n, seed)
            print("host", selector, packet, plain.hex(), seal_host(host_key, selector, packet, plain).hex())
    for counter in (0, 1, 0xFFFFFFFF):
        for n in (4, 1200):
            seed += 1
            plain = inner(n, seed)
            print("viewer", instance_id, counter, plain.hex(), seal_viewer(viewer_key, instance_id, counter, plain).hex())
    for role, sender in ((1, 0), (2, instance_id)):
        plain = candidate_list(sender)
        print("envelope", role, nonce.hex(), plain.hex(), seal_envelope(signal_key, role, (0, 1, 0), plain, nonce).hex())


if __name__ == "__main__":
    main()
