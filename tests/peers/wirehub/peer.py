#!/usr/bin/env python3
"""A second implementation of the framed transport, written from its wire format alone.

    peer.py server [--dribble]         listens on a free loopback port, prints it, serves one
                                       connection: echoes every frame until the peer hangs up
    peer.py client PORT [--dribble]    connects, sends a few frames, checks the echoes

The key is $WIREHUB_KEY. With --dribble every byte goes out in a send of its own, with a pause,
so that the other end sees its input arrive a byte at a time. Exit status 0 means all went well.
"""

import hashlib
import hmac
import json
import os
import socket
import struct
import sys
import time

CHALLENGE = b"#CHALLENGE#"
WELCOME = b"#WELCOME#"
FAILURE = b"#FAILURE#"
HEADER = 4


class Wire:
    def __init__(self, sock, dribble):
        self.sock = sock
        self.dribble = dribble

    def send(self, data):
        if not self.dribble:
            self.sock.sendall(data)
            return
        for i in range(len(data)):
            self.sock.sendall(data[i:i + 1])
            time.sleep(0.0002)

    def recv_exactly(self, count):
        data = b""
        while len(data) < count:
            got = self.sock.recv(count - len(data))
            if not got:
                raise EOFError(f"stream ended after {len(data)} of {count} bytes")
            data += got
        return data


def digest(key, data):
    return hmac.new(key, data, hashlib.blake2b).digest()


def challenge_send(wire, key, accepting):
    if accepting:
        half = os.urandom(64)
        random = half + digest(key, half)
    else:
        random = os.urandom(128)
    wire.send(CHALLENGE + random)
    answer = wire.recv_exactly(64)
    if hmac.compare_digest(answer, digest(key, random)):
        wire.send(WELCOME)
        return
    wire.send(FAILURE)
    raise PermissionError("digest received didn't verify?")


def challenge_reply(wire, key, accepting):
    message = wire.recv_exactly(len(CHALLENGE) + 128)
    if not message.startswith(CHALLENGE):
        raise ValueError(f"message = {message!r}")
    challenge = message[len(CHALLENGE):]
    if accepting and hmac.compare_digest(challenge[64:], digest(key, challenge[:64])):
        raise PermissionError("refused a challenge of our own making")
    wire.send(digest(key, challenge))
    if wire.recv_exactly(len(WELCOME)) != WELCOME:
        raise PermissionError("digest sent was rejected")


def write_frame(wire, payload):
    wire.send(struct.pack("<I", len(payload)) + payload)


def read_frame(wire):
    header = b""
    while len(header) < HEADER:
        got = wire.sock.recv(HEADER - len(header))
        if not got:
            if header:
                raise EOFError("stream ended inside a header")
            return None
        header += got
    return wire.recv_exactly(struct.unpack("<I", header)[0])


def serve(key, dribble):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    listener.settimeout(30)
    sock, _ = listener.accept()
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    wire = Wire(sock, dribble)
    challenge_reply(wire, key, accepting=True)
    challenge_send(wire, key, accepting=True)
    while (payload := read_frame(wire)) is not None:
        write_frame(wire, payload)


def connect(port, key, dribble):
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    wire = Wire(sock, dribble)
    challenge_send(wire, key, accepting=False)
    challenge_reply(wire, key, accepting=False)
    large = bytes(range(256)) * (12 if dribble else 300)
    sent = [json.dumps({"n": 1, "text": "h\u00e9llo"}).encode(), b"", large]
    for payload in sent:
        write_frame(wire, payload)
    for payload in sent:
        echoed = read_frame(wire)
        if echoed != payload:
            raise AssertionError(f"echo of {len(payload)} bytes came back as {echoed!r:.60}")
    sock.close()


def main():
    key = os.environ["WIREHUB_KEY"].encode()
    dribble = "--dribble" in sys.argv
    args = [a for a in sys.argv[1:] if a != "--dribble"]
    if args[0] == "server":
        serve(key, dribble)
    else:
        connect(int(args[1]), key, dribble)


if __name__ == "__main__":
    main()
