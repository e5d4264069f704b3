#include "link/frame_shifter.h"

#include "link/register_link.h"

BitFrame uniformFrame(int value) {
    BitFrame frame;
    frame.slots.fill(value);
    return frame;
}

int shiftOutFrame(const BitFrame& frame) {
    // Work on a copy taken at entry, so the whole frame is fixed before the first edge.
    const BitFrame bits = frame;
    for (int i = 1; i <= 8; ++i) {
        if (bits[i] == 1) setLine(ControlLine::Data, true);
        setLine(ControlLine::Clock, true);
        setLine(ControlLine::Clock, false);
        // Dropped after every bit, raised or not, so Data is at rest between bits and at the end.
        setLine(ControlLine::Data, false);
    }
    setLine(ControlLine::Latch, true);
    setLine(ControlLine::Latch, false);
    return 0;
}
