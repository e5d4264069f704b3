"""CH340 as ch341 drives it: vendor requests to the device (0x40 out, 0xC0 in). MODEM_CTRL (0xA4)
carries the inverted DTR (bit 5) and RTS (bit 6); WRITE_REG (0x9A) and READ_REG (0x95) take two
register numbers in the value and their contents in the index / the answer. The break is bit 0
of register 0x05 (active low). The status inputs come in on the interrupt endpoint, inverted, in
byte 2 (CTS 0x01, DSR 0x02, RI 0x04, DCD 0x08); the driver answers TIOCMGET from what that
endpoint last said. The older CH340 refuses to read register 0x05 (a stall): ch341 then
simulates the break with one NUL byte at 46 baud."""
from usbip import BULK, INTERRUPT, Chip


class CH340(Chip):
    vid, pid, bcd_device, bcd_usb = 0x1A86, 0x7523, 0x0264, 0x0110
    manufacturer, product, serial = "", "USB Serial", ""
    version = 0x31
    has_break = True

    def __init__(self, board="", latency=0.001, serial=None):
        super().__init__(board, latency, serial)
        self.reg = {0x05: 0x01, 0x18: 0xC3, 0x06: 0xFF, 0x07: 0xEE, 0x12: 0x00, 0x13: 0x00, 0x25: 0x00}

    def interfaces(self):
        return [(0xFF, 0x01, 0x02, b"", [(0x82, BULK, 32, 0), (0x02, BULK, 32, 0), (0x81, INTERRUPT, 8, 1)])]

    def status_byte(self):
        levels = self.inputs()
        active = (0x01 if levels["cts"] else 0) | (0x02 if levels["dsr"] else 0) \
            | (0x04 if levels["ri"] else 0) | (0x08 if levels["dcd"] else 0)
        return ~active & 0xFF

    def vendor(self, s):
        if s.rt == 0xC0 and s.req == 0x5F:
            return bytes([self.version, 0])[:s.length]
        if s.rt == 0x40 and s.req in (0xA1,):
            return b""
        if s.rt == 0x40 and s.req == 0xA4:
            self.set_lines(dtr=not s.value & 0x20, rts=not s.value & 0x40)
            return b""
        if s.rt == 0x40 and s.req == 0x9A:
            first, second = s.value & 0xFF, s.value >> 8
            self.reg[first], self.reg[second] = s.index & 0xFF, s.index >> 8
            if 0x05 in (first, second) and self.has_break:
                self.set_break(not self.reg[0x05] & 0x01)
            return b""
        if s.rt == 0xC0 and s.req == 0x95:
            first, second = s.value & 0xFF, s.value >> 8
            if first == 0x05 and not self.has_break:
                return None
            if first == 0x06:
                self.reg[0x06] = self.status_byte()
            return bytes([self.reg.get(first, 0), self.reg.get(second, 0)])[:s.length]
        return None

    def fill_in(self, ep, now):
        if ep == 0x81:
            if not self.status_changed():
                return None
            return bytes([0xE4, 0x00, self.status_byte(), 0x00])
        return None


class CH340NoBreak(CH340):
    bcd_device = 0x0254
    has_break = False
