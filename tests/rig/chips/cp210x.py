"""CP2102 as cp210x drives it: vendor requests to the interface (0x41 out, 0xC1 in). SET_MHS (7)
carries DTR and RTS with write-enable bits 8 and 9, SET_BREAK (5) the break, GET_MDMSTS (8) one
status byte read afresh for every TIOCMGET (CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80). The part
number comes from the device-level vendor request 0xFF, value 0x370B."""
import struct

from usbip import BULK, Chip


class CP2102(Chip):
    vid, pid, bcd_device = 0x10C4, 0xEA60, 0x0100
    manufacturer, product, serial = "Silicon Labs", "CP2102 USB to UART Bridge Controller", "0001"

    def __init__(self, board="", latency=0.001, serial=None):
        super().__init__(board, latency, serial)
        self.registers = {0x04: struct.pack("<H", 0x0800), 0x14: bytes(16), 0x1D: struct.pack("<I", 9600),
                          0x02: struct.pack("<H", 384), 0x0C: bytes(2), 0x0E: bytes(6)}

    def interfaces(self):
        return [(0xFF, 0x00, 0x00, b"", [(0x81, BULK, 64, 0), (0x01, BULK, 64, 0)])]

    def status(self):
        levels = self.inputs()
        return (0x01 if self.dtr else 0) | (0x02 if self.rts else 0) | (0x10 if levels["cts"] else 0) \
            | (0x20 if levels["dsr"] else 0) | (0x40 if levels["ri"] else 0) | (0x80 if levels["dcd"] else 0)

    def vendor(self, s):
        if s.rt == 0xC0 and s.req == 0xFF:
            return (b"\x02\x00" if s.value == 0x370B else bytes(s.length))[:s.length]
        if s.rt == 0x41 and s.req == 7:
            self.set_lines(dtr=bool(s.value & 1) if s.value & 0x100 else None,
                           rts=bool(s.value & 2) if s.value & 0x200 else None)
            return b""
        if s.rt == 0x41 and s.req == 5:
            self.set_break(s.value != 0)
            return b""
        if s.rt == 0x41:
            # set requests with a block: keep it, so the matching get reads it back
            if s.data and s.req in (0x13, 0x1E, 0x03, 0x01):
                self.registers[s.req + 1 if s.req in (0x13, 0x03, 0x01) else 0x1D] = s.data
            elif s.req in (0x03, 0x01):
                self.registers[s.req + 1] = struct.pack("<H", s.value)
            return b""
        if s.rt == 0xC1 and s.req == 8:
            return bytes([self.status()])[:s.length]
        if s.rt == 0xC1 and s.req == 0x10:
            return bytes(19)[:s.length]
        if s.rt == 0xC1:
            return self.registers.get(s.req, bytes(s.length))[:s.length]
        return None

    def fill_in(self, ep, now):
        return None  # no data comes in: the bulk-in transfer waits
