"""The chips the rig emulates, with what each case needs to know about them: how to make one, its
identity, the inputs its driver reports, how many data bytes a latch puts on the wire, and how to
read the port settings back out of the requests its driver sent. One entry per chip; the cases
are tables over CHIPS."""
import re
import struct

import cdc_acm
import ch341
import cp210x
import ftdi
import pl2303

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
    xon_told = True      # the driver puts the chip into XON/XOFF mode when the tty has IXON
    break_refused = False
    simulated_break = False  # the driver sends a NUL byte at its lowest baud rate for a break
    status_request = None    # (rt, req) of the request each status read asks the chip with; None: a cache
    drain_reads = False      # the driver asks for the status to see the transmitter empty (before a break, at the close)

    def __init__(self, cls, **facts):
        self.cls = cls
        self.vid, self.pid, self.product = cls.vid, cls.pid, cls.product
        for key, value in facts.items():
            setattr(self, key, value)

    def make(self, **kw):
        return self.cls(**kw)

    def check_outcome(self, line, registers, tty):
        """(exit code, a text the output holds) that check gives on a board answering on `line`;
        exit 2 with the whole of stderr where the driver can't report that input."""
        if line not in self.answer_lines:
            # cdc_acm reports CTS always on: refused before the port is opened
            return 2, ("klemmbit-cli: Die Antwort der Platine kann an '%s' nicht auf CTS gelesen werden: der Adapter "
                       "ist ein CDC-Ger\u00e4t (Treiber %s), USB CDC \u00fcbertr\u00e4gt CTS nicht, und der Treiber meldet "
                       "es immer als an. QH\u2032 des letzten Registers an DSR, DCD oder RI legen und mit --answer dsr, "
                       "dcd oder ri angeben.\n" % (tty, self.driver))
        return 0, "antwortet auf %s: %d Register in der Kette" % (line.upper() if line != "dcd" else "DCD", registers)

    def settings_states(self, requests):
        """Every (baud, format, flow) state the driver's requests put the chip in, in turn."""
        state, states = [None, None, None if self.xon_told else "none"], []
        for rt, req, value, index, data in parsed(requests):
            if self.decode(state, rt, req, value, index, data):
                states.append(tuple(state))
        return states

    def status_reads(self, requests):
        """How many status reads the driver asked the chip for."""
        return sum(1 for rt, req, _, _, _ in parsed(requests) if (rt, req) == self.status_request)

    def simulated_latches(self, requests):
        """(start, end) of each simulated break: the baud rate away from 300 and back."""
        state, spans, start = [None, None, None], [], None
        for stamp, text in requests:
            m = REQUEST.match(text)
            if not m:
                continue
            rt, req, value, index = (int(g, 16) for g in m.groups()[:4])
            before = state[0]
            if not self.decode(state, rt, req, value, index, bytes.fromhex(m.group(5) or "")) or state[0] == before:
                continue
            if before == "300" and start is None:
                start = stamp
            elif state[0] == "300" and start is not None:
                spans.append((start, stamp))
                start = None
        return spans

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


def format_word(bits, parity, two_stop):
    return "%d%s%s" % (bits, "NOEMS"[parity] if parity < 5 else "?", "2" if two_stop else "1")


def ch341_settings(state, rt, req, value, index, data):
    if rt != 0x40 or req != 0x9A:
        return False
    if value == 0x1312:
        ps, fact, div = index & 3, (index >> 2) & 1, 0x100 - (index >> 8)
        state[0] = str(round(48000000 / ((1 << (12 - 3 * ps - fact)) * div))) if div else "?"
    elif value == 0x2518:
        lcr = index & 0xFF
        state[1] = format_word(5 + (lcr & 3), (1 if not lcr & 0x10 else 2) if lcr & 0x08 else 0, lcr & 0x04)
    else:
        return False
    return True


def line_coding(state, data):
    baud, stop, parity, bits = struct.unpack("<IBBB", data[:7])
    state[0] = str(baud)
    state[1] = format_word(bits, parity, stop == 2)


def pl2303_settings(state, rt, req, value, index, data):
    if rt == 0x21 and req == 0x20 and len(data) >= 7:
        line_coding(state, data)
    elif rt == 0x40 and req == 0x01 and value == 0:
        state[2] = {0x00: "none", 0x60: "rts/cts", 0x40: "rts/cts", 0xC0: "xon/xoff"}.get(index & 0xF0, "?")
    else:
        return False
    return True


def cdc_settings(state, rt, req, value, index, data):
    if rt == 0x21 and req == 0x20 and len(data) >= 7:
        line_coding(state, data)
        return True
    return False


CHIPS = {  # GET_MODEM_STATUS and GET_MDMSTS: the status read afresh, one request for each read
    "ft232r": Info(ftdi.FT232R, decode=staticmethod(ftdi_settings), status_path="GET_MODEM_STATUS", driver="ftdi_sio",
                   status_request=(0xC0, 5), drain_reads=True),
    "cp2102": Info(cp210x.CP2102, decode=staticmethod(cp210x_settings), status_path="GET_MDMSTS", driver="cp210x",
                   status_request=(0xC1, 8)),
    "ch340": Info(ch341.CH340, decode=staticmethod(ch341_settings), status_path="interrupt endpoint",
                  xon_told=False, driver="ch341-uart"),
    "ch340-nobreak": Info(ch341.CH340NoBreak, decode=staticmethod(ch341_settings), status_path="interrupt endpoint",
                          xon_told=False, bytes_per_latch=1, simulated_break=True, driver="ch341-uart"),
    "pl2303": Info(pl2303.PL2303, decode=staticmethod(pl2303_settings), status_path="interrupt endpoint",
                   driver="pl2303"),
    "pl2303-clone": Info(pl2303.PL2303Clone, decode=staticmethod(pl2303_settings), status_path="interrupt endpoint",
                         break_refused="Broken pipe", driver="pl2303"),
    "cdc-acm": Info(cdc_acm.CDCACM, decode=staticmethod(cdc_settings), status_path="SERIAL_STATE",
                    xon_told=False, answer_lines=("dsr", "dcd", "ri"), driver="cdc_acm"),
    "cdc-acm-nobreak": Info(cdc_acm.CDCACMNoBreak, decode=staticmethod(cdc_settings), status_path="SERIAL_STATE",
                            xon_told=False, answer_lines=("dsr", "dcd", "ri"), break_refused="Operation not supported",
                            driver="cdc_acm"),
}
