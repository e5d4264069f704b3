"""One emulated USB device on vhci-hcd: a socketpair, one end handed to the kernel through
vhci_hcd.N/attach, the other served here as USB/IP (CMD_SUBMIT, CMD_UNLINK). The chip (a Chip
subclass, one file per chip under chips/) supplies descriptors, answers control requests and
fills IN transfers; this core does the framing, the per-request latency, the request log, and the
lines-to-board decoding every chip shares.

A chip file defines a subclass with:
  vid, pid, bcd_device, bcd_usb, device_class, manufacturer, product, serial
  interfaces()            -> [(class, subclass, protocol, extra_descriptors, [(ep_addr, type, maxp, interval)])]
  vendor(setup)           -> bytes (IN data), b"" (OUT done) or None (stall); any non-standard request
  fill_in(ep, now)        -> bytes to complete a pending IN transfer on ep, or None to keep it pending
  bulk_out(ep, data)      the bytes the driver sends: call self.wire(data) for what reaches TXD
and calls self.set_lines(dtr=, rts=) and self.set_break(on) as it decodes requests; inputs() gives
the board's CTS/DSR/DCD/RI levels to report; status_changed() tells whether they changed since
the chip last reported them (for interrupt-endpoint chips)."""
import glob
import os
import socket
import struct
import threading
import time

from board import Board

CMD_SUBMIT, CMD_UNLINK, RET_SUBMIT, RET_UNLINK = 1, 2, 3, 4
EPIPE, ECONNRESET = -32, -104
CONTROL, ISO, BULK, INTERRUPT = 0, 1, 2, 3


class Setup:
    def __init__(self, raw, data):
        self.rt, self.req, self.value, self.index, self.length = struct.unpack("<BBHHH", raw)
        self.data = data

    def __str__(self):
        text = "rt=%02x req=%02x value=%04x index=%04x len=%d" % (self.rt, self.req, self.value, self.index, self.length)
        return text + (" data=" + self.data.hex() if self.data else "")


def string_descriptor(text):
    raw = text.encode("utf-16-le")
    return bytes([2 + len(raw), 3]) + raw


class Chip:
    vid = pid = 0
    bcd_device = 0x0100
    bcd_usb = 0x0200
    device_class = 0
    manufacturer = product = serial = ""
    interval_ms = 1

    def __init__(self, board="", latency=0.001, serial=None):
        if serial and self.serial:  # a chip that has a serial number at all takes the one given
            self.serial = serial
        self.board = Board(board)
        self.latency = latency
        self.dtr = self.rts = self.brk = False
        self.requests = []   # (time, text) of every request seen
        self.events = []     # (time, text): line changes, break edges, bytes on the wire
        self.wire_bytes = 0
        self.reported = None
        self.lock = threading.Lock()

    # --- what the chip files call
    def set_lines(self, dtr=None, rts=None):
        if dtr is not None and dtr != self.dtr:
            self.dtr = dtr
            self.event("DTR %d" % dtr)
        if rts is not None and rts != self.rts:
            self.rts = rts
            self.event("RTS %d" % rts)
            if rts:
                self.board.clock(self.dtr)

    def set_break(self, on):
        if on != self.brk:
            self.brk = on
            self.event("BRK %d" % on)
            if on:
                self.board.latch()

    def wire(self, data):
        """Bytes leaving on TXD: each start bit pulls the line low, which the board takes as a
        latch strobe, as it takes a break."""
        if not data:
            return
        self.wire_bytes += len(data)
        self.event("TXD %s" % data.hex())
        if not self.brk:
            self.board.latch()

    def inputs(self):
        return self.board.inputs()

    def status_changed(self):
        now = self.inputs()
        if now == self.reported:
            return False
        self.reported = now
        return True

    def event(self, text):
        self.events.append((time.monotonic(), text))

    # --- what chips override
    def interfaces(self):
        raise NotImplementedError

    def vendor(self, setup):
        return None

    def fill_in(self, ep, now):
        return None

    def next_fill(self, now):
        """When fill_in wants to be asked again without a request in between (None: only after the
        next request)."""
        return None

    def bulk_out(self, ep, data):
        self.wire(data)

    # --- descriptors
    def descriptor(self, kind, index):
        if kind == 1:
            return struct.pack("<BBHBBBBHHHBBBB", 18, 1, self.bcd_usb, self.device_class, 0, 0, 64,
                               self.vid, self.pid, self.bcd_device, 1 if self.manufacturer else 0, 2,
                               3 if self.serial else 0, 1)
        if kind == 2:
            body = b""
            ifaces = self.interfaces()
            for number, (cls, sub, proto, extra, eps) in enumerate(ifaces):
                body += struct.pack("<BBBBBBBBB", 9, 4, number, 0, len(eps), cls, sub, proto, 0) + extra
                for addr, kind_, maxp, interval in eps:
                    body += struct.pack("<BBBBHB", 7, 5, addr, kind_, maxp, interval)
            return struct.pack("<BBHBBBBB", 9, 2, 9 + len(body), len(ifaces), 1, 0, 0x80, 50) + body
        if kind == 3:
            if index == 0:
                return bytes([4, 3, 0x09, 0x04])
            text = {1: self.manufacturer, 2: self.product, 3: self.serial}.get(index)
            return string_descriptor(text) if text else None
        return None

    def control(self, setup):
        if setup.rt == 0x80 and setup.req == 6:
            found = self.descriptor(setup.value >> 8, setup.value & 0xFF)
            return None if found is None else found[:setup.length]
        if setup.rt == 0x80 and setup.req == 0:
            return b"\x00\x00"[:setup.length]
        if setup.rt in (0x00, 0x01, 0x02) and setup.req in (1, 3, 9, 11):
            return b""  # CLEAR_FEATURE, SET_FEATURE, SET_CONFIGURATION, SET_INTERFACE
        return self.vendor(setup)


class Device:
    """Serves one chip on vhci port `index` (0 to 119): controller index // 15, the USB 2 root
    hub's port index % 15 (a full-speed device can't go on the USB 3 hub)."""

    def __init__(self, chip, index, log_path=None):
        self.chip = chip
        self.hc, rhport = divmod(index, 15)
        self.rhport = rhport
        self.port = self.hc * 30 + rhport
        self.devid = ((self.hc + 1) << 16) | (rhport + 2)
        self.log = open(log_path, "w", buffering=1 << 20) if log_path else None
        self.pending = []  # (seq, ep, length) of IN transfers waiting for data
        self.send_lock = threading.Lock()
        self.wake = threading.Event()
        self.running = True
        self.t0 = time.monotonic()
        self.worst = (0.0, "")
        mine, theirs = socket.socketpair()
        self.sock = mine
        with open("/sys/devices/platform/vhci_hcd.0/attach", "w") as attach:
            attach.write("%d %d %d 2" % (self.port, theirs.fileno(), self.devid))
        theirs.close()
        threading.Thread(target=self.serve, daemon=True).start()
        threading.Thread(target=self.ticker, daemon=True).start()

    def ttys(self):
        """The tty nodes the driver made for this device."""
        base = "/sys/devices/platform/vhci_hcd.%d/usb*/*-%d/*:1.*/" % (self.hc, self.rhport + 1)
        return sorted("/dev/" + os.path.basename(p) for p in glob.glob(base + "ttyUSB*") + glob.glob(base + "tty/ttyACM*"))

    def detach(self):
        """Pulls the cable."""
        with open("/sys/devices/platform/vhci_hcd.0/detach", "w") as detach:
            detach.write("%d" % self.port)

    def note(self, text, stamp):
        """Logs a request once it is answered, stamped with when the chip took it: the answer goes out
        first, and the log is written out when the device goes (its folder may be slow to write)."""
        self.chip.requests.append((stamp, text))
        if self.log:
            self.log.write("%.6f %s\n" % (stamp - self.t0, text))

    def send(self, data):
        with self.send_lock:
            try:
                self.sock.sendall(data)
            except OSError:
                self.running = False

    def ret_submit(self, seq, status, data=b""):
        self.send(struct.pack(">IIIIIiiiii", RET_SUBMIT, seq, 0, 0, 0, status, len(data), 0, 0, 0) + b"\0" * 8 + data)

    def recv(self, n):
        got = b""
        while len(got) < n:
            part = self.sock.recv(n - len(got))
            if not part:
                raise EOFError
            got += part
        return got

    def serve(self):
        try:
            while self.running:
                head = self.recv(48)
                got = time.monotonic()
                cmd, seq, _devid, direction, ep = struct.unpack(">IIIII", head[:20])
                if cmd == CMD_UNLINK:
                    victim = struct.unpack(">I", head[20:24])[0]
                    with self.chip.lock:
                        hit = [p for p in self.pending if p[0] == victim]
                        for p in hit:
                            self.pending.remove(p)
                    self.send(struct.pack(">IIIIIi", RET_UNLINK, seq, 0, 0, 0, ECONNRESET if hit else 0) + b"\0" * 24)
                    continue
                length = struct.unpack(">I", head[24:28])[0]
                data = self.recv(length) if direction == 0 and length else b""
                if ep == 0:
                    setup = Setup(head[40:48], data)
                    time.sleep(self.chip.latency)
                    with self.chip.lock:
                        answer = self.chip.control(setup)
                    seen = time.monotonic()
                    if answer is None:
                        self.ret_submit(seq, EPIPE)
                    else:
                        self.ret_submit(seq, 0, answer if direction == 1 else b"")
                    self.wake.set()
                    took = time.monotonic() - got - self.chip.latency
                    if took > self.worst[0]:
                        self.worst = (took, str(setup))
                    self.note(str(setup) + ("" if answer is not None else " STALL"), seen)
                elif direction == 1:
                    with self.chip.lock:
                        self.pending.append((seq, ep | 0x80, length))
                    self.wake.set()
                else:
                    time.sleep(self.chip.latency)
                    with self.chip.lock:
                        self.chip.bulk_out(ep, data)
                    seen = time.monotonic()
                    self.ret_submit(seq, 0)
                    self.wake.set()
                    self.note("out ep=%d data=%s" % (ep, data.hex()), seen)
        except (EOFError, OSError):
            pass
        if self.log:
            self.log.flush()
        self.running = False
        self.wake.set()

    def ticker(self):
        """Completes pending IN transfers: after a request (a status the chip reports on change
        goes out in the next 1 ms frame), or when the chip asks to be asked (a latency timer)."""
        while self.running:
            with self.chip.lock:
                due = self.chip.next_fill(time.monotonic()) if self.pending else None
            self.wake.wait(None if due is None else max(0.0, due - time.monotonic()))
            if self.wake.is_set():
                self.wake.clear()
                time.sleep(0.001 * self.chip.interval_ms)
            now = time.monotonic()
            done = []
            with self.chip.lock:
                for item in list(self.pending):
                    filled = self.chip.fill_in(item[1], now)
                    if filled is not None:
                        self.pending.remove(item)
                        done.append((item[0], filled[:item[2]]))
            for seq, data in done:
                self.ret_submit(seq, 0, data)
