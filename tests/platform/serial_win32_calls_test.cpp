// The exact KERNEL32 calls the Windows serial backend makes, through the link, against the
// recording stand-in: every argument of every call, for connect, each line operation, the failure
// paths and disconnect. Wine accepts many of these arguments whatever they are (it takes no share
// lock, and a pty has no queues), so only here does a wrong one show.
#include "link/frame_shifter.h"
#include "link/register_link.h"
#include "tests/platform/kernel32_stand_in.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> functions(const std::vector<Kernel32Call>& calls) {
    std::vector<std::string> names;
    for (const Kernel32Call& call : calls) names.push_back(call.function);
    return names;
}

std::vector<DWORD> escapeCodes(const std::vector<Kernel32Call>& calls, std::size_t from = 0) {
    std::vector<DWORD> codes;
    for (std::size_t i = from; i < calls.size(); ++i)
        if (calls[i].function == "EscapeCommFunction") codes.push_back(calls[i].code);
    return codes;
}

// Every field of the DCB, so that a field changed by mistake is named.
void expectSameDcb(const DCB& actual, const DCB& expected, const std::string& where) {
    SCOPED_TRACE(where);
#define KLEMMBIT_DCB_FIELD(field) EXPECT_EQ(static_cast<unsigned long>(actual.field), static_cast<unsigned long>(expected.field)) << #field
    KLEMMBIT_DCB_FIELD(DCBlength);
    KLEMMBIT_DCB_FIELD(BaudRate);
    KLEMMBIT_DCB_FIELD(fBinary);
    KLEMMBIT_DCB_FIELD(fParity);
    KLEMMBIT_DCB_FIELD(fOutxCtsFlow);
    KLEMMBIT_DCB_FIELD(fOutxDsrFlow);
    KLEMMBIT_DCB_FIELD(fDtrControl);
    KLEMMBIT_DCB_FIELD(fDsrSensitivity);
    KLEMMBIT_DCB_FIELD(fTXContinueOnXoff);
    KLEMMBIT_DCB_FIELD(fOutX);
    KLEMMBIT_DCB_FIELD(fInX);
    KLEMMBIT_DCB_FIELD(fErrorChar);
    KLEMMBIT_DCB_FIELD(fNull);
    KLEMMBIT_DCB_FIELD(fRtsControl);
    KLEMMBIT_DCB_FIELD(fAbortOnError);
    KLEMMBIT_DCB_FIELD(fDummy2);
    KLEMMBIT_DCB_FIELD(wReserved);
    KLEMMBIT_DCB_FIELD(XonLim);
    KLEMMBIT_DCB_FIELD(XoffLim);
    KLEMMBIT_DCB_FIELD(ByteSize);
    KLEMMBIT_DCB_FIELD(Parity);
    KLEMMBIT_DCB_FIELD(StopBits);
    KLEMMBIT_DCB_FIELD(XonChar);
    KLEMMBIT_DCB_FIELD(XoffChar);
    KLEMMBIT_DCB_FIELD(ErrorChar);
    KLEMMBIT_DCB_FIELD(EofChar);
    KLEMMBIT_DCB_FIELD(EvtChar);
    KLEMMBIT_DCB_FIELD(wReserved1);
#undef KLEMMBIT_DCB_FIELD
}

// A driver's report, far from what the link wants wherever the link sets a field.
DCB driverReport() {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 1;
    dcb.fTXContinueOnXoff = 1;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fAbortOnError = 1;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = '?';
    dcb.EofChar = 0x1A;
    dcb.EvtChar = '\n';
    return dcb;
}

// What the driver may report for the fields the link keeps.
struct Kept {
    DWORD dtrControl;
    DWORD outxDsrFlow;
    DWORD dsrSensitivity;
    DWORD outX;
    DWORD inX;
    DWORD rtsControl;  // reported; always replaced
    BYTE parity;       // reported; always replaced
};
const std::vector<Kept> Reports = {
    {DTR_CONTROL_ENABLE, 0, 0, 0, 0, RTS_CONTROL_HANDSHAKE, EVENPARITY},
    {DTR_CONTROL_DISABLE, 1, 1, 1, 1, RTS_CONTROL_ENABLE, ODDPARITY},
    {DTR_CONTROL_HANDSHAKE, 1, 0, 1, 0, RTS_CONTROL_TOGGLE, MARKPARITY},
    {DTR_CONTROL_ENABLE, 0, 1, 0, 1, RTS_CONTROL_DISABLE, NOPARITY},
};

DCB reportWith(const Kept& kept) {
    DCB dcb = driverReport();
    dcb.fDtrControl = kept.dtrControl & 3u;
    dcb.fOutxDsrFlow = kept.outxDsrFlow & 1u;
    dcb.fDsrSensitivity = kept.dsrSensitivity & 1u;
    dcb.fOutX = kept.outX & 1u;
    dcb.fInX = kept.inX & 1u;
    dcb.fRtsControl = kept.rtsControl & 3u;
    dcb.Parity = kept.parity;
    return dcb;
}

const std::vector<std::string> ConnectSequence = {"CreateFileA",     "SetupComm",          "GetCommState",
                                                  "SetCommState",    "SetCommTimeouts",    "EscapeCommFunction",
                                                  "EscapeCommFunction", "EscapeCommFunction"};

class Kernel32Calls : public ::testing::Test {
protected:
    void SetUp() override { beginRecording(driverReport()); }
    void TearDown() override {
        disconnect();
        endRecording();
    }
    // Connects to COM5 and clears the record; false if the connect failed.
    bool connectedAndCleared() {
        if (!connect("COM5")) return false;
        standIn.calls.clear();
        return true;
    }
};

TEST_F(Kernel32Calls, ConnectOpensConfiguresAndRestsWithExactArguments) {
    for (const Kept& kept : Reports) {
        SCOPED_TRACE("fDtrControl " + std::to_string(kept.dtrControl) + ", DSR " + std::to_string(kept.outxDsrFlow) +
                     "/" + std::to_string(kept.dsrSensitivity) + ", XON/XOFF " + std::to_string(kept.outX) + "/" +
                     std::to_string(kept.inX));
        beginRecording(reportWith(kept));
        ASSERT_TRUE(connect("COM5"));
        const std::vector<Kernel32Call>& calls = standIn.calls;
        ASSERT_EQ(functions(calls), ConnectSequence);
        for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].handle, StandInHandle) << calls[i].function;

        const Kernel32Call& open = calls[0];
        EXPECT_EQ(open.path, "\\\\.\\COM5");
        EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
        EXPECT_EQ(open.shareMode, 0u) << "the port is shared with no one";
        EXPECT_FALSE(open.securityGiven);
        EXPECT_EQ(open.creation, static_cast<DWORD>(OPEN_EXISTING));
        EXPECT_EQ(open.flags, 0u);
        EXPECT_FALSE(open.templateGiven);

        EXPECT_EQ(calls[1].inQueue, 1024u);
        EXPECT_EQ(calls[1].outQueue, 1024u);

        EXPECT_EQ(calls[2].dcb.DCBlength, sizeof(DCB)) << "GetCommState needs the DCB's length filled in";

        // What the link sets, each named; the rest exactly as the driver reported it.
        const DCB& applied = calls[3].dcb;
        EXPECT_EQ(applied.BaudRate, 300u);
        EXPECT_EQ(applied.ByteSize, 8);
        EXPECT_EQ(applied.Parity, NOPARITY);
        EXPECT_EQ(applied.StopBits, ONESTOPBIT);
        EXPECT_EQ(applied.fOutxCtsFlow, 0u);
        EXPECT_EQ(applied.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
        EXPECT_EQ(applied.fDtrControl, kept.dtrControl);
        EXPECT_EQ(applied.fOutxDsrFlow, kept.outxDsrFlow);
        EXPECT_EQ(applied.fDsrSensitivity, kept.dsrSensitivity);
        EXPECT_EQ(applied.fOutX, kept.outX);
        EXPECT_EQ(applied.fInX, kept.inX);
        DCB expected = reportWith(kept);
        expected.BaudRate = 300;
        expected.ByteSize = 8;
        expected.Parity = NOPARITY;
        expected.StopBits = ONESTOPBIT;
        expected.fOutxCtsFlow = 0;
        expected.fRtsControl = RTS_CONTROL_DISABLE;
        expectSameDcb(applied, expected, "SetCommState");

        const COMMTIMEOUTS& timeouts = calls[4].timeouts;
        EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
        EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
        EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);

        // Rest: Clock, then Latch, then Data.
        EXPECT_EQ(escapeCodes(calls), (std::vector<DWORD>{CLRRTS, CLRBREAK, CLRDTR}));

        // Disconnect closes the handle and changes no line first.
        standIn.calls.clear();
        disconnect();
        ASSERT_EQ(functions(standIn.calls), std::vector<std::string>{"CloseHandle"});
        EXPECT_EQ(standIn.calls[0].handle, StandInHandle);
    }
}

TEST_F(Kernel32Calls, ThePortNameReachesCreateFileInWindows1252CutTo59Characters) {
    struct Case {
        std::string typed;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"COM10", "\\\\.\\COM10"},
        {"Z\xC3\xA4hler \xE2\x82\xAC", "\\\\.\\Z\xE4hler \x80"},
        {std::string(58, 'x') + "\xC3\xBC" + "yz", "\\\\.\\" + std::string(58, 'x') + "\xFC"},
    };
    for (const Case& c : cases) {
        standIn.calls.clear();
        standIn.failing = {"CreateFileA"};
        EXPECT_FALSE(connect(c.typed));
        ASSERT_EQ(functions(standIn.calls), std::vector<std::string>{"CreateFileA"}) << "a failed open closes nothing";
        EXPECT_EQ(standIn.calls[0].path, c.path);
    }
}

TEST_F(Kernel32Calls, AFailingStepClosesTheHandleWhereConnectFails) {
    struct Case {
        const char* failing;
        bool connects;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"CreateFileA", false, {"CreateFileA"}},
        {"SetupComm", true, ConnectSequence},  // its result is ignored
        {"GetCommState", false, {"CreateFileA", "SetupComm", "GetCommState", "CloseHandle"}},
        {"SetCommState", false, {"CreateFileA", "SetupComm", "GetCommState", "SetCommState", "CloseHandle"}},
        {"SetCommTimeouts", true, ConnectSequence},  // its result is ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        standIn.calls.clear();
        standIn.failing = {c.failing};
        EXPECT_EQ(connect("COM5"), c.connects);
        EXPECT_EQ(isConnected(), c.connects);
        EXPECT_EQ(functions(standIn.calls), c.calls);
        if (standIn.calls.back().function == "CloseHandle") {
            EXPECT_EQ(standIn.calls.back().handle, StandInHandle);
        }

        // Afterwards nothing is held: a failed connect has no line to drive, and the next
        // connect works as usual.
        standIn.calls.clear();
        standIn.failing.clear();
        if (!c.connects) {
            setLine(ControlLine::Data, true);
            EXPECT_TRUE(standIn.calls.empty()) << "a line driven without a port";
        }
        disconnect();
        EXPECT_TRUE(connect("COM5"));
        disconnect();
    }
    // Every slot is free again: as many connects as there are slots and more still succeed.
    for (int i = 0; i < 20; ++i) {
        standIn.failing = {"SetCommState"};
        EXPECT_FALSE(connect("COM5"));
    }
    standIn.failing.clear();
    EXPECT_TRUE(connect("COM5"));
}

// What the operator is told depends on the step that failed: while connecting nothing was
// working yet, so no error there reads as a lost device; on a line operation of a working port
// the device has gone (a USB adapter pulled out answers access denied).
TEST_F(Kernel32Calls, AnErrorWhileConnectingIsNeverALostDevice) {
    struct Case {
        const char* situation;
        const char* failing;
        DWORD error;
        serial::FailureKind kind;
    };
    const std::vector<Case> cases = {
        {"no such port", "CreateFileA", ERROR_FILE_NOT_FOUND, serial::FailureKind::NotFound},
        {"another program has the port", "CreateFileA", ERROR_ACCESS_DENIED, serial::FailureKind::InUse},
        {"Wine opening NUL or a console", "CreateFileA", ERROR_INVALID_HANDLE, serial::FailureKind::NotSerial},
        {"a plain file under Wine", "GetCommState", ERROR_INVALID_HANDLE, serial::FailureKind::NotSerial},
        {"a plain file or another device", "GetCommState", ERROR_INVALID_FUNCTION, serial::FailureKind::NotSerial},
        {"a driver without serial settings", "SetCommState", ERROR_NOT_SUPPORTED, serial::FailureKind::NotSerial},
        {"a handle that takes no settings", "SetCommState", ERROR_INVALID_HANDLE, serial::FailureKind::NotSerial},
        {"the format refused", "SetCommState", ERROR_INVALID_PARAMETER, serial::FailureKind::SettingsRefused},
        {"an adapter pulled out while opening", "GetCommState", ERROR_DEVICE_NOT_CONNECTED,
         serial::FailureKind::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.situation) + ": " + c.failing + " fails with " + std::to_string(c.error));
        standIn.failing = {c.failing};
        standIn.error = c.error;
        EXPECT_FALSE(connect("COM5"));
        EXPECT_EQ(linkFailure().cause.kind, c.kind);
        EXPECT_EQ(linkFailure().cause.systemError, static_cast<long>(c.error));
    }

    // Whatever the error, at whichever step.
    const DWORD errors[] = {ERROR_FILE_NOT_FOUND,    ERROR_PATH_NOT_FOUND,    ERROR_ACCESS_DENIED,
                            ERROR_INVALID_HANDLE,    ERROR_SHARING_VIOLATION, ERROR_BUSY,
                            ERROR_BAD_COMMAND,       ERROR_DEVICE_REMOVED,    ERROR_GEN_FAILURE,
                            ERROR_OPERATION_ABORTED, ERROR_NOT_READY,         ERROR_DEVICE_NOT_CONNECTED,
                            ERROR_INVALID_FUNCTION,  ERROR_NOT_SUPPORTED,     ERROR_INVALID_PARAMETER};
    for (const char* failing : {"CreateFileA", "GetCommState", "SetCommState"}) {
        for (DWORD error : errors) {
            standIn.failing = {failing};
            standIn.error = error;
            EXPECT_FALSE(connect("COM5"));
            EXPECT_NE(linkFailure().cause.kind, serial::FailureKind::Gone) << failing << " fails with " << error;
        }
    }
}

TEST_F(Kernel32Calls, ALineOperationThatFailsOnAWorkingPortMeansTheDeviceHasGone) {
    struct Case {
        const char* situation;
        DWORD error;
    };
    const std::vector<Case> cases = {
        {"a USB adapter pulled out", ERROR_ACCESS_DENIED},
        {"a USB adapter pulled out, as some drivers say it", ERROR_SHARING_VIOLATION},
        {"a driver busy with a removed device", ERROR_BUSY},
        {"a device that stopped working", ERROR_GEN_FAILURE},
        {"a device removed", ERROR_DEVICE_REMOVED},
        {"a device no longer connected", ERROR_DEVICE_NOT_CONNECTED},
        {"a tty that ended under Wine", ERROR_NOT_READY},
        {"a handle the removal invalidated", ERROR_INVALID_HANDLE},
        {"a request cut short by the removal", ERROR_OPERATION_ABORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.situation) + ": " + std::to_string(c.error));
        ASSERT_TRUE(connectedAndCleared());
        standIn.failing = {"EscapeCommFunction"};
        standIn.error = c.error;
        setLine(ControlLine::Data, true);
        EXPECT_TRUE(isLost());
        EXPECT_EQ(linkFailure().cause.kind, serial::FailureKind::Gone);
        EXPECT_EQ(linkFailure().cause.systemError, static_cast<long>(c.error));
        EXPECT_EQ(linkFailure().device, "\\\\.\\COM5");
        standIn.failing.clear();
        disconnect();
    }
}

// These names reach devices of Windows' own, never a port: nothing is opened, and the reason
// says it is no serial port. Names only like them are ports like any other.
TEST_F(Kernel32Calls, ReservedDeviceNamesAreNoSerialPortsAndAreNotOpened) {
    for (const char* name : {"NUL", "nul", "CON", "Con:", "CONIN$", "conout$"}) {
        SCOPED_TRACE(name);
        standIn.calls.clear();
        EXPECT_FALSE(connect(name));
        EXPECT_TRUE(standIn.calls.empty()) << "opened " << standIn.calls.front().path;
        EXPECT_EQ(linkFailure().cause.kind, serial::FailureKind::NotSerial);
        EXPECT_EQ(linkFailure().device, std::string("\\\\.\\") + name);
    }
    for (const char* name : {"NULL", "CONSOLE", "CON1", "XCON", "COM1"}) {
        SCOPED_TRACE(name);
        standIn.calls.clear();
        EXPECT_TRUE(connect(name));
        ASSERT_FALSE(standIn.calls.empty());
        EXPECT_EQ(standIn.calls.front().path, std::string("\\\\.\\") + name);
        disconnect();
    }
}

TEST_F(Kernel32Calls, EachLineOperationIsOneEscapeCommFunctionWithItsCode) {
    ASSERT_TRUE(connectedAndCleared());
    struct Case {
        ControlLine line;
        bool on;
        DWORD code;
    };
    const std::vector<Case> cases = {
        {ControlLine::Data, true, SETDTR},    {ControlLine::Data, false, CLRDTR},
        {ControlLine::Clock, true, SETRTS},   {ControlLine::Clock, false, CLRRTS},
        {ControlLine::Latch, true, SETBREAK}, {ControlLine::Latch, false, CLRBREAK},
    };
    for (const Case& c : cases) {
        standIn.calls.clear();
        setLine(c.line, c.on);
        ASSERT_EQ(functions(standIn.calls), std::vector<std::string>{"EscapeCommFunction"});
        EXPECT_EQ(standIn.calls[0].handle, StandInHandle);
        EXPECT_EQ(standIn.calls[0].code, c.code) << "line " << static_cast<int>(c.line) << (c.on ? " on" : " off");
    }

    // A failed operation is neither retried nor followed by anything.
    standIn.calls.clear();
    standIn.failing = {"EscapeCommFunction"};
    setLine(ControlLine::Clock, true);
    EXPECT_EQ(escapeCodes(standIn.calls), std::vector<DWORD>{SETRTS});
    EXPECT_TRUE(isConnected());
}

TEST_F(Kernel32Calls, AFrameGoesOutBit1First) {
    ASSERT_TRUE(connectedAndCleared());
    BitFrame frame = uniformFrame(0);
    frame[1] = 1;
    frame[3] = 1;
    frame[5] = 2;  // only exactly 1 is on
    frame[8] = -1;
    shiftOutFrame(frame);
    std::vector<DWORD> expected;
    for (int bit = 1; bit <= 8; ++bit) {
        if (bit == 1 || bit == 3) expected.push_back(SETDTR);
        expected.insert(expected.end(), {SETRTS, CLRRTS, CLRDTR});
    }
    expected.insert(expected.end(), {SETBREAK, CLRBREAK});
    EXPECT_EQ(escapeCodes(standIn.calls), expected);
    EXPECT_EQ(functions(standIn.calls).size(), expected.size()) << "nothing but line operations";
}

}  // namespace
