"""The same frame through pyserial: DTR data, RTS clock, break as latch, Bit1 first.

    pyserial_frames.py PORT COUNT [BITS]

Times only the loop of COUNT frames and prints
    frames COUNT loop_s SECONDS us_per_frame MICROSECONDS
"""
import sys
import time

import serial


def main():
    if len(sys.argv) < 3:
        print("usage: pyserial_frames.py PORT COUNT [BITS]", file=sys.stderr)
        return 2
    count = int(sys.argv[2])
    bits = [c == "1" for c in (sys.argv[3] if len(sys.argv) > 3 else "11111111")]

    port = serial.Serial(sys.argv[1], baudrate=300, bytesize=8, parity="N", stopbits=1,
                         rtscts=False, dsrdtr=False, xonxoff=False, timeout=0)
    # Lines at rest, as the link leaves them after connecting.
    port.rts = False
    port.break_condition = False
    port.dtr = False

    start = time.perf_counter()
    for _ in range(count):
        for bit in bits:
            if bit:
                port.dtr = True
            port.rts = True
            port.rts = False
            port.dtr = False
        port.break_condition = True
        port.break_condition = False
    seconds = time.perf_counter() - start
    port.close()

    per_frame = seconds * 1e6 / count if count else 0.0
    print(f"frames {count} loop_s {seconds:.6f} us_per_frame {per_frame:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
