"""The chips the rig emulates, with what each case needs to know about them: how to make one, its
identity, the inputs its driver reports, how many data bytes a latch puts on the wire, and how to
read the port settings back out of the requests its driver sent. One entry per chip; the cases
are tables over CHIPS."""
import re
import struct

import cp210x
import ftdi

REQUEST = re.compile(r"rt=(\w+) req=(\w+) value=(\w+) index=(\w+) len=\d+(?: data=(\w+))?")


def parsed(requests):
    for text in requests:
        m = REQUEST.match(text)
        if m:
            rt, req, value, index = (int(g, 16) for g in m.groups()[:4])
            yield rt, req, value, index, bytes.fromhex(m.group(5) or "")


class Info:
    answer_lines = ("cts", "dsr", "dcd", "ri")
    bytes_per_latch = 0  # data bytes a latch puts on the wire (a simulated break sends one)

    def __init__(self, cls, **facts):
        self.cls = cls
        self.vid, self.pid, self.product = cls.vid, cls.pid, cls.product
        for key, value in facts.items():
            setattr(self, key, value)

    def make(self, **kw):
        return self.cls(**kw)

    def check_outcome(self, line, registers):
        """(exit code, a text the output holds) that check gives on a board answering on `line`."""
        return 0, "antwortet auf %s: %d Register in der Kette" % (line.upper() if line != "dcd" else "DCD", registers)

    def settings_states(self, requests):
        """Every (baud, format, flow) state the driver's requests put the chip in, in turn."""
        state, states = [None, None, None], []
        for rt, req, value, index, data in parsed(requests):
            if self.decode(state, rt, req, value, index, data):
                states.append(tuple(state))
        return states

    def settings_seen(self, requests):
        states = self.settings_states(requests)
        return ("300", "8N1", "none") if ("300", "8N1", "none") in states else (states[-1] if states else None)


def ftdi_settings(state, rt, req, value, index, data):
    if rt != 0x40:
        return False
    if req == 3:
        # 3 MHz / (value + fraction): 300 baud is 10000 with no fraction
        state[0] = str(3000000 // (value & 0x3FFF)) if value & 0x3FFF else "?"
    elif req == 4:
        bits, parity, stop = value & 0xFF, (value >> 8) & 7, (value >> 11) & 3
        state[1] = "%d%s%s" % (bits, "NOEMS"[parity] if parity < 5 else "?", "1" if stop == 0 else "2")
    elif req == 2:
        state[2] = {0: "none", 1: "rts/cts", 2: "dtr/dsr", 4: "xon/xoff"}.get(index >> 8, "?")
    else:
        return False
    return True


def cp210x_settings(state, rt, req, value, index, data):
    if rt != 0x41:
        return False
    if req == 0x1E and len(data) == 4:
        state[0] = str(struct.unpack("<I", data)[0])
    elif req == 0x03:
        stop, parity, bits = value & 0xF, (value >> 4) & 0xF, value >> 8
        state[1] = "%d%s%s" % (bits, "NOEMS"[parity] if parity < 5 else "?", "1" if stop == 0 else "2")
    elif req == 0x13 and len(data) == 16:
        handshake, replace = struct.unpack("<II", data[:8])
        state[2] = "rts/cts" if handshake & 0x08 or (replace & 0xC0) == 0x80 else \
            "xon/xoff" if replace & 0x03 else "none"
    else:
        return False
    return True


CHIPS = {
    "ft232r": Info(ftdi.FT232R, decode=staticmethod(ftdi_settings), status_path="GET_MODEM_STATUS"),
    "cp2102": Info(cp210x.CP2102, decode=staticmethod(cp210x_settings), status_path="GET_MDMSTS"),
}
