"""A CDC-ACM device (a microcontroller's USB port, CH343/CH9102 on the in-kernel driver) as
cdc_acm drives it: SET_LINE_CODING (0x20), GET_LINE_CODING (0x21), SET_CONTROL_LINE_STATE (0x22,
DTR bit 0, RTS bit 1), SEND_BREAK (0x23, 0xFFFF on, 0 off) to the control interface. The inputs
come as SERIAL_STATE notifications on the interrupt endpoint: DCD bit 0, DSR bit 1, RI bit 3; the
class has no CTS. The ACM functional descriptor declares the break (capability bit 2) or not."""
import struct

from usbip import BULK, INTERRUPT, Chip


def class_request(chip, s, breaks):
    """The CDC class requests to the control interface, which PL2303 takes too: the line coding
    kept in chip.line, the control lines, the break (stalled unless `breaks`). None for any other."""
    if s.rt == 0x21 and s.req == 0x20:
        chip.line = s.data[:7]
        return b""
    if s.rt == 0xA1 and s.req == 0x21:
        return chip.line[:s.length]
    if s.rt == 0x21 and s.req == 0x22:
        chip.set_lines(dtr=bool(s.value & 1), rts=bool(s.value & 2))
        return b""
    if s.rt == 0x21 and s.req == 0x23:
        if not breaks:
            return None
        chip.set_break(s.value != 0)
        return b""
    return None


class CDCACM(Chip):
    vid, pid, bcd_device, bcd_usb = 0x1209, 0x4B42, 0x0100, 0x0200
    manufacturer, product, serial = "Klemmbit Rig", "CDC-ACM with break", "ACM0001"
    device_class = 0x02
    capabilities = 0x06  # line coding and line state, SERIAL_STATE; send break

    def __init__(self, board="", latency=0.001, serial=None):
        super().__init__(board, latency, serial)
        self.line = struct.pack("<IBBB", 9600, 0, 0, 8)

    def interfaces(self):
        functional = bytes([5, 0x24, 0x00, 0x10, 0x01]) + bytes([5, 0x24, 0x01, 0x00, 1]) \
            + bytes([4, 0x24, 0x02, self.capabilities]) + bytes([5, 0x24, 0x06, 0, 1])
        return [(0x02, 0x02, 0x01, functional, [(0x83, INTERRUPT, 16, 1)]),
                (0x0A, 0x00, 0x00, b"", [(0x81, BULK, 64, 0), (0x02, BULK, 64, 0)])]

    def vendor(self, s):
        return class_request(self, s, self.capabilities & 0x04)

    def fill_in(self, ep, now):
        if ep == 0x83:
            if not self.status_changed():
                return None
            levels = self.inputs()
            state = (0x01 if levels["dcd"] else 0) | (0x02 if levels["dsr"] else 0) | (0x08 if levels["ri"] else 0)
            return struct.pack("<BBHHHH", 0xA1, 0x20, 0, 0, 2, state)
        return None


class CDCACMNoBreak(CDCACM):
    product, serial = "CDC-ACM without break", "ACM0002"
    capabilities = 0x02
