"""The register board on an emulated chip's lines: tests/support/board_chain.c, loaded through
rig_board.c (built as libklemmbit_rig_board.so), with the personalities the pty board takes:
chain=N, answer=cts|dsr|dcd|ri, inverted, no-answer, stuck-answer, stuck-stage=K,
flip-bit=K (the K-th bit taken in after the first latch), lost-clock=K."""
import ctypes
import os

_lib = None


def _library():
    global _lib
    if _lib is None:
        lib = ctypes.CDLL(os.environ["KLEMMBIT_RIG_BOARD_LIB"])
        lib.rigBoardNew.restype = ctypes.c_void_p
        lib.rigBoardNew.argtypes = [ctypes.c_int]
        for name in ("rigBoardFree", "boardChainLatch"):
            getattr(lib, name).argtypes = [ctypes.c_void_p]
        lib.boardChainClock.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.boardChainAnswer.argtypes = [ctypes.c_void_p]
        lib.rigBoardFault.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_long]
        lib.rigBoardTaken.argtypes = [ctypes.c_void_p]
        lib.rigBoardTaken.restype = ctypes.c_long
        lib.rigBoardRegisters.argtypes = [ctypes.c_void_p]
        lib.rigBoardOutput.argtypes = [ctypes.c_void_p, ctypes.c_int]
        _lib = lib
    return _lib


class Board:
    def __init__(self, personalities=""):
        self.answer_line = "cts"
        registers, self.faults, self.flip_after_latch = 1, [], 0
        for word in filter(None, personalities.replace(" ", ",").split(",")):
            name, _, value = word.partition("=")
            if name == "chain":
                registers = int(value)
            elif name == "answer":
                self.answer_line = value
            elif name == "flip-bit":
                self.flip_after_latch = int(value)
            else:
                self.faults.append((name, int(value) if value else 1))
        lib = _library()
        self.chain = lib.rigBoardNew(registers)
        for name, value in self.faults:
            if not lib.rigBoardFault(self.chain, name.encode(), value):
                raise ValueError("unknown board personality " + name)
        self.latches = 0
        self.clocks = 0
        self.history = []  # the outputs after every latch

    def clock(self, data):
        self.clocks += 1
        _lib.boardChainClock(self.chain, 1 if data else 0)

    def latch(self):
        if self.latches == 0 and self.flip_after_latch:
            _lib.rigBoardFault(self.chain, b"flip-bit", _lib.rigBoardTaken(self.chain) + self.flip_after_latch)
        self.latches += 1
        _lib.boardChainLatch(self.chain)
        self.history.append(self.outputs())

    def answer(self):
        return _lib.boardChainAnswer(self.chain) != 0

    def outputs(self):
        """The latched outputs of the first register, Bit1 first, as a pattern string; for a
        chain, all 8N outputs."""
        n = 8 * _lib.rigBoardRegisters(self.chain)
        return "".join(str(_lib.rigBoardOutput(self.chain, i)) for i in range(1, n + 1))

    def inputs(self):
        """The status inputs as the board drives them: the answer on its line, DSR, DCD and CTS
        otherwise on, RI off."""
        levels = {"cts": True, "dsr": True, "dcd": True, "ri": False}
        levels[self.answer_line] = self.answer()
        return levels

    def close(self):
        if self.chain:
            _lib.rigBoardFree(self.chain)
            self.chain = None
