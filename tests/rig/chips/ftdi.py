"""FT232R as ftdi_sio drives it. Vendor requests to the device: MODEM_CTRL (1) carries DTR and RTS
with a write mask in the high byte, SET_DATA (4) the frame format with the break in bit 14,
SET_BAUD_RATE (3) a divisor, GET_MODEM_STATUS (5) two status bytes read afresh for every
TIOCMGET. The same two bytes head every bulk-in packet, one packet per latency timer (16 ms)
when there is no data."""
import struct

from usbip import BULK, Chip


class FT232R(Chip):
    vid, pid, bcd_device = 0x0403, 0x6001, 0x0600
    manufacturer, product, serial = "FTDI", "FT232R USB UART", "A50285BI"

    def __init__(self, board="", latency=0.001, serial=None):
        super().__init__(board, latency, serial)
        self.latency_timer_ms = 16
        self.next_packet = 0.0
        self.data_format = 0x0008

    def interfaces(self):
        return [(0xFF, 0xFF, 0xFF, b"", [(0x81, BULK, 64, 0), (0x02, BULK, 64, 0)])]

    def status(self):
        levels = self.inputs()
        modem = 0x01 | (0x10 if levels["cts"] else 0) | (0x20 if levels["dsr"] else 0) \
            | (0x40 if levels["ri"] else 0) | (0x80 if levels["dcd"] else 0)
        return bytes([modem, 0x60])

    def vendor(self, s):
        if s.rt == 0x40 and s.req == 1:
            mask, level = s.value >> 8, s.value & 0xFF
            self.set_lines(dtr=bool(level & 1) if mask & 1 else None, rts=bool(level & 2) if mask & 2 else None)
            return b""
        if s.rt == 0x40 and s.req == 4:
            self.data_format = s.value & ~0x4000
            self.set_break(bool(s.value & 0x4000))
            return b""
        if s.rt == 0x40 and s.req == 9:
            self.latency_timer_ms = max(1, s.value & 0xFF)
            return b""
        if s.rt == 0x40:
            return b""  # reset, flow control, baud rate, event char
        if s.rt == 0xC0 and s.req == 5:
            return self.status()[:s.length]
        if s.rt == 0xC0 and s.req == 10:
            return bytes([self.latency_timer_ms])[:s.length]
        if s.rt == 0xC0 and s.req == 0x90:
            return b"\0\0"[:s.length]
        return None

    def next_fill(self, now):
        return self.next_packet

    def fill_in(self, ep, now):
        if now < self.next_packet:
            return None
        self.next_packet = now + self.latency_timer_ms / 1000.0
        return self.status()
