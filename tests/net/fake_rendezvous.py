#!/usr/bin/env python3
"""A stand-in for the rendezvous service on loopback, for tests.

Routes of the real service:
  GET    /api/stun          the STUN list given at start
  POST   /api/host/<room>   opens the room with the host's offer and holds the poll until a
                            join arrives (or --hold seconds pass); answers the joins as
                            records of a u16 little-endian length and the join's bytes
  POST   /api/join/<room>   404 for a room that is not open; else queues the join for the
                            host's poll and answers with the host's offer
  DELETE /api/host/<room>   closes the room (404 when it is not open); held polls end empty
Routes for tests only:
  *      /echo...           answers with the request line, the headers and the body received
  GET    /big/<n>           answers with n bytes
  GET    /_held/<room>      the number of host polls held now for the room
  GET    /_seen             every request of the real routes received so far, as received
                            (request line, headers, empty line, body), one after another
  POST   /_join_status/<room>
                            the body (a status such as 500) answers every later join of the
                            room, with an empty body, instead of the host's offer
  POST   /_drip/<room>      every later answer on the room's routes (/api/host/<room>,
                            /api/join/<room>) comes one byte every 0.5 s and never ends: from
                            its status line on (body "head") or after its headers (body
                            "body"); a slow service, for the clients' time limits. The body
                            "off" ends the room's drips (their connections close)
"""
import argparse
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


DRIP_SECONDS = 0.5
DRIP_LENGTH = 1_000_000   # the body a dripping answer announces: far more than it ever sends
DRIP_GIVE_UP = 120.0      # seconds after which a drip nobody stopped reading ends


class Rooms:
    def __init__(self, hold_seconds):
        self.hold_seconds = hold_seconds
        self.cond = threading.Condition()
        self.offers = {}   # room -> the host's latest offer
        self.joins = {}    # room -> joins waiting for the host's next poll
        self.held = {}     # room -> host polls waiting now
        self.seen = []     # the real routes' requests as received, for tests that look for leaks
        self.join_status = {}  # room -> the status its joins get instead of the offer
        self.drip = {}     # room -> "head" or "body": where its answers start to drip

    def host_poll(self, room, offer):
        with self.cond:
            self.offers[room] = offer
            self.joins.setdefault(room, [])
            self.held[room] = self.held.get(room, 0) + 1
            self.cond.notify_all()
            deadline = time.monotonic() + self.hold_seconds
            try:
                while room in self.offers and not self.joins[room]:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    self.cond.wait(left)
                pending = self.joins.get(room, [])
                self.joins[room] = [] if room in self.offers else pending
                return b"".join(struct.pack("<H", len(j)) + j for j in pending)
            finally:
                self.held[room] -= 1

    def join(self, room, body):
        """The host's offer, or a status: 404 for a room that is not open, or the one set for it."""
        with self.cond:
            if room in self.join_status:
                return self.join_status[room]
            if room not in self.offers:
                return 404
            self.joins[room].append(body)
            self.cond.notify_all()
            return self.offers[room]

    def set_join_status(self, room, status):
        with self.cond:
            self.join_status[room] = status

    def set_drip(self, room, where):
        with self.cond:
            if where == "off":
                self.drip.pop(room, None)
            else:
                self.drip[room] = where

    def drip_of(self, room):
        with self.cond:
            return self.drip.get(room)

    def delete(self, room):
        with self.cond:
            known = self.offers.pop(room, None) is not None
            self.joins.pop(room, None)
            self.cond.notify_all()
            return known

    def record(self, request):
        with self.cond:
            self.seen.append(request)

    def all_seen(self):
        with self.cond:
            return b"".join(self.seen)

    def held_polls(self, room):
        with self.cond:
            return self.held.get(room, 0)


def make_handler(rooms, stun_list):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def answer(self, status, body=b"", content_type="application/octet-stream"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def drip(self, room, where):
            """A 200 answer one byte at a time until the client goes away or the room's drip
            is turned off."""
            head = (b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                    b"Content-Length: %d\r\n\r\n" % DRIP_LENGTH)
            self.close_connection = True
            give_up = time.monotonic() + DRIP_GIVE_UP
            try:
                if where == "body":
                    self.wfile.write(head)
                    head = b""
                for i in range(len(head) + DRIP_LENGTH):
                    if time.monotonic() > give_up or rooms.drip_of(room) is None:
                        return
                    self.wfile.write(head[i:i + 1] if i < len(head) else b"\0")
                    time.sleep(DRIP_SECONDS)
            except OSError:
                pass  # the client gave up

        def read_body(self):
            return self.rfile.read(int(self.headers.get("Content-Length", "0")))

        def route(self, method):
            body = self.read_body()
            path = self.path
            if path.startswith("/echo"):
                head = self.raw_requestline.decode("latin-1")
                head += "".join(f"{k}: {v}\r\n" for k, v in self.headers.items())
                return self.answer(200, head.encode("latin-1") + b"\r\n" + body, "text/plain")
            if path.startswith("/api/"):
                head = self.raw_requestline
                head += "".join(f"{k}: {v}\r\n" for k, v in self.headers.items()).encode("latin-1")
                rooms.record(head + b"\r\n" + body)
            for prefix in ("/api/host/", "/api/join/"):
                where = rooms.drip_of(path[len(prefix):]) if path.startswith(prefix) else None
                if where is not None:
                    return self.drip(path[len(prefix):], where)
            if method == "GET" and path == "/api/stun":
                return self.answer(200, stun_list.encode(), "text/plain")
            if method == "GET" and path.startswith("/big/"):
                return self.answer(200, bytes(i % 251 for i in range(int(path[5:]))))
            if method == "GET" and path.startswith("/_held/"):
                return self.answer(200, str(rooms.held_polls(path[7:])).encode(), "text/plain")
            if method == "GET" and path == "/_seen":
                return self.answer(200, rooms.all_seen())
            if path.startswith("/api/host/") and len(path) > 10:
                room = path[10:]
                if method == "POST":
                    return self.answer(200, rooms.host_poll(room, body))
                if method == "DELETE":
                    return self.answer(200 if rooms.delete(room) else 404)
            if method == "POST" and path.startswith("/_join_status/") and body.strip().isdigit():
                rooms.set_join_status(path[14:], int(body))
                return self.answer(200)
            if method == "POST" and path.startswith("/_drip/") and body in (b"head", b"body", b"off"):
                rooms.set_drip(path[7:], body.decode())
                return self.answer(200)
            if method == "POST" and path.startswith("/api/join/") and len(path) > 10:
                offer = rooms.join(path[10:], body)
                return self.answer(offer) if isinstance(offer, int) else self.answer(200, offer)
            return self.answer(404)

        def do_GET(self):
            self.route("GET")

        def do_POST(self):
            self.route("POST")

        def do_DELETE(self):
            self.route("DELETE")

    return Handler


def start(stun_list="", hold_seconds=30.0, port=0, tls=None):
    """Starts the service on a thread (over TLS with an ssl.SSLContext); returns the server
    (server_address has the port)."""
    server = ThreadingHTTPServer(("127.0.0.1", port), make_handler(Rooms(hold_seconds), stun_list))
    if tls is not None:
        server.socket = tls.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, name="fake_rendezvous", daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--stun-list", default="", help="the /api/stun body; \\n separates lines")
    parser.add_argument("--hold", type=float, default=30.0, help="seconds a host poll is held")
    args = parser.parse_args()
    server = start(args.stun_list.replace("\\n", "\n"), args.hold, args.port)
    print(server.server_address[1], flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
