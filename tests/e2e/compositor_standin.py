"""A stand-in for a Wayland compositor's socket, for tests that need the
program to take the session for Wayland without a real compositor: it
answers each client's round trip (wl_display.sync) and nothing else.

    with CompositorStandIn(Path(runtime, "wayland-0")):
        ...
"""

import select
import socket
import struct
import threading

# A message: object id, size << 16 | opcode, arguments; in the host's byte order.
HEADER = struct.Struct("=II")
DISPLAY, SYNC, CALLBACK_DONE, DISPLAY_DELETE_ID = 1, 0, 0, 1


def _event(object_id, opcode, argument):
    return HEADER.pack(object_id, 12 << 16 | opcode) + struct.pack("=I", argument)


class CompositorStandIn:
    def __init__(self, path):
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(str(path))
        self._listener.listen(64)
        self._wake, self._stop = socket.socketpair()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self._stop.send(b"x")
        self._thread.join()
        for end in (self._listener, self._wake, self._stop):
            end.close()

    def _serve(self):
        clients = {}  # socket -> bytes not yet read as a whole message
        try:
            while True:
                readable, _, _ = select.select([self._listener, self._wake, *clients], [], [])
                if self._wake in readable:
                    return
                for ready in readable:
                    if ready is self._listener:
                        clients[self._listener.accept()[0]] = b""
                        continue
                    try:
                        data = ready.recv(4096)
                        if data:
                            clients[ready] = self._answer(ready, clients[ready] + data)
                            continue
                    except OSError:  # the client left while being answered
                        pass
                    del clients[ready]
                    ready.close()
        finally:
            for client in clients:
                client.close()

    @staticmethod
    def _answer(client, data):
        """Answers the whole messages in `data`; returns what is left of it."""
        while len(data) >= HEADER.size:
            object_id, size_opcode = HEADER.unpack_from(data)
            size = size_opcode >> 16
            if size < HEADER.size or len(data) < size:
                break
            if object_id == DISPLAY and size_opcode & 0xFFFF == SYNC and size == 12:
                (callback,) = struct.unpack_from("=I", data, HEADER.size)
                client.sendall(_event(callback, CALLBACK_DONE, 0) + _event(DISPLAY, DISPLAY_DELETE_ID, callback))
            data = data[size:]
        return data
