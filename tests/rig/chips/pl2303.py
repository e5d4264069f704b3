"""PL2303 HX as pl2303 drives it: class requests to the interface as CDC has them
(SET_LINE 0x20 with seven bytes, GET_LINE 0x21, SET_CONTROL 0x22 with DTR bit 0 and RTS bit 1,
BREAK 0x23 with 0xFFFF / 0), vendor register reads and writes (request 1) for the rest, flow
control in register 0 (0x60 RTS/CTS, 0xC0 XON/XOFF). The status inputs come in on the interrupt
endpoint, byte 8 (DCD 0x01, DSR 0x02, RI 0x08, CTS 0x80); the driver answers TIOCMGET from what
that endpoint last said. The clone stalls the break request."""
from cdc_acm import class_request
from usbip import BULK, INTERRUPT, Chip


class PL2303(Chip):
    vid, pid, bcd_device, bcd_usb = 0x067B, 0x2303, 0x0300, 0x0110
    manufacturer, product, serial = "Prolific Technology Inc.", "USB-Serial Controller", ""
    has_break = True

    def __init__(self, board="", latency=0.001, serial=None):
        super().__init__(board, latency, serial)
        self.line = bytes([0x80, 0x25, 0, 0, 0, 0, 8])
        self.reg = {}

    def interfaces(self):
        return [(0xFF, 0x00, 0x00, b"", [(0x81, INTERRUPT, 10, 1), (0x02, BULK, 64, 0), (0x83, BULK, 64, 0)])]

    def status_byte(self):
        levels = self.inputs()
        return (0x01 if levels["dcd"] else 0) | (0x02 if levels["dsr"] else 0) \
            | (0x08 if levels["ri"] else 0) | (0x80 if levels["cts"] else 0)

    def vendor(self, s):
        if s.rt & 0x60 == 0x20:
            return class_request(self, s, self.has_break)
        if s.rt == 0x40 and s.req in (0x01, 0x80):
            self.reg[s.value] = s.index
            return b""
        if s.rt == 0xC0 and s.req in (0x01, 0x81):
            return bytes([self.reg.get(s.value & 0x7F, 0)])[:s.length]
        return None

    def fill_in(self, ep, now):
        if ep == 0x81:
            if not self.status_changed():
                return None
            return bytes([0xA1, 0x20, 0, 0, 0, 0, 0x02, 0, self.status_byte(), 0])
        return None


class PL2303Clone(PL2303):
    has_break = False
