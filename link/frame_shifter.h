#pragma once
// Moving one 8-bit frame into the board: Bit1 first, one clock pulse per bit, then one latch pulse.
//
//   shiftOutFrame  26 to 34 line operations; always returns 0

#include <array>

// Bit1..Bit8. Exactly 1 switches the output on; every other value means off.
struct BitFrame {
    std::array<int, 8> slots{};

    int& operator[](int bit) { return slots[static_cast<std::size_t>(bit - 1)]; }
    int operator[](int bit) const { return slots[static_cast<std::size_t>(bit - 1)]; }
};

BitFrame uniformFrame(int value);

int shiftOutFrame(const BitFrame& frame);
