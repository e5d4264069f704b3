// The exact KERNEL32 calls the Windows serial backend makes, through the link, against the
// recording stand-in: every argument of every call, for connect, each line operation, the failure
// paths and disconnect. Wine accepts many of these arguments whatever they are (it takes no share
// lock, and a pty has no queues), so only here does a wrong one show.
#include "link/board_answer.h"
#include "link/frame_shifter.h"
#include "link/register_link.h"
#include "tests/platform/kernel32_stand_in.h"
#include "tests/platform/setupapi_stand_in.h"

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

const std::vector<std::string> ConnectSequence = {"CreateFileA",        "SetupComm",          "GetCommState",
                                                  "GetCommTimeouts",    "SetCommState",       "SetCommTimeouts",
                                                  "EscapeCommFunction", "EscapeCommFunction", "EscapeCommFunction"};
// What every close of a port whose settings were read does: the settings and the time-outs as
// they were found, then the close.
const std::vector<std::string> CloseSequence = {"SetCommState", "SetCommTimeouts", "CloseHandle"};

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

class Kernel32Calls : public ::testing::Test {
protected:
    void SetUp() override {
        listPortDevices({});
        beginRecording(driverReport());
    }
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
        const DCB& applied = calls[4].dcb;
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

        const COMMTIMEOUTS& timeouts = calls[5].timeouts;
        EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
        EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
        EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);

        // Rest: Clock, then Latch, then Data.
        EXPECT_EQ(escapeCodes(calls), (std::vector<DWORD>{CLRRTS, CLRBREAK, CLRDTR}));

        // Disconnect changes no line first: it writes back the settings and the time-outs the
        // driver reported, then closes the handle.
        standIn.calls.clear();
        disconnect();
        ASSERT_EQ(functions(standIn.calls), CloseSequence);
        for (const Kernel32Call& call : standIn.calls) EXPECT_EQ(call.handle, StandInHandle) << call.function;
        expectSameDcb(standIn.calls[0].dcb, reportWith(kept), "SetCommState on close");
        const COMMTIMEOUTS& back = standIn.calls[1].timeouts;
        const COMMTIMEOUTS& found = standIn.reportedTimeouts;
        EXPECT_EQ(back.ReadIntervalTimeout, found.ReadIntervalTimeout);
        EXPECT_EQ(back.ReadTotalTimeoutMultiplier, found.ReadTotalTimeoutMultiplier);
        EXPECT_EQ(back.ReadTotalTimeoutConstant, found.ReadTotalTimeoutConstant);
        EXPECT_EQ(back.WriteTotalTimeoutMultiplier, found.WriteTotalTimeoutMultiplier);
        EXPECT_EQ(back.WriteTotalTimeoutConstant, found.WriteTotalTimeoutConstant);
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
        // Time-outs that can't be read are not written back; the settings still are.
        {"GetCommTimeouts", true, ConnectSequence},
        {"SetCommState", false,
         joined({"CreateFileA", "SetupComm", "GetCommState", "GetCommTimeouts", "SetCommState"}, CloseSequence)},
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
        {"a tty that ended under Wine (EIO)", ERROR_NOT_READY},
        {"a tty whose device has gone under Wine (ENXIO)", 433 /* ERROR_NO_SUCH_DEVICE */},
        {"a tty whose device has gone under Wine (ENODEV)", ERROR_GEN_FAILURE},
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
        // The port is still put back as far as it takes it, whatever it refuses, and closed.
        standIn.calls.clear();
        standIn.failing = {"EscapeCommFunction", "SetCommState", "SetCommTimeouts"};
        disconnect();
        EXPECT_EQ(functions(standIn.calls), CloseSequence);
        standIn.failing.clear();
    }
}

// What drivers answer for a line their device lacks or a break it can't hold, and what Wine
// makes of a tty's refusal (seen on Wine 8 with the test board's personalities): each is a
// refusal of that line, never a lost device. Refused while the lines are brought to rest, the
// connect fails with the lines named and the handle closed; refused later, the link is lost with
// the line named, and each operation is still issued once.
TEST_F(Kernel32Calls, ALineTheDriverRefusesIsNamedAndNeverTakenForALostDevice) {
    const unsigned data = lineBit(ControlLine::Data);
    const unsigned clock = lineBit(ControlLine::Clock);
    const unsigned latch = lineBit(ControlLine::Latch);
    struct Case {
        const char* situation;
        DWORD error;
        std::vector<DWORD> refused;
        unsigned lines;
    };
    const std::vector<Case> cases = {
        {"Wine: a tty that can't hold a break (ENOTTY)", ERROR_NOT_SUPPORTED, {SETBREAK, CLRBREAK}, latch},
        {"Wine: a tty without modem lines (ENOTTY)", ERROR_NOT_SUPPORTED, {SETDTR, CLRDTR, SETRTS, CLRRTS}, data | clock},
        {"Wine: a driver that takes no break (EINVAL)", ERROR_INVALID_PARAMETER, {SETBREAK, CLRBREAK}, latch},
        {"Wine: a CDC device that stalls the break request (EPIPE)", ERROR_PIPE_NOT_CONNECTED, {SETBREAK, CLRBREAK}, latch},
        {"a driver without the break request", ERROR_INVALID_FUNCTION, {SETBREAK, CLRBREAK}, latch},
        {"a driver without RTS", ERROR_NOT_SUPPORTED, {SETRTS, CLRRTS}, clock},
        {"a driver that does not implement DTR", ERROR_CALL_NOT_IMPLEMENTED, {SETDTR, CLRDTR}, data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.situation) + ": " + std::to_string(c.error));
        standIn.calls.clear();
        standIn.failingCodes = c.refused;
        standIn.error = c.error;
        EXPECT_FALSE(connect("COM5"));
        EXPECT_FALSE(isConnected());
        EXPECT_EQ(functions(standIn.calls), joined(ConnectSequence, CloseSequence))
            << "every line tried once, then the port put back and closed";
        EXPECT_EQ(linkFailure().cause.kind, serial::FailureKind::Unsupported);
        EXPECT_EQ(linkFailure().cause.systemError, static_cast<long>(c.error));
        EXPECT_EQ(linkFailure().refusedLines, c.lines);

        standIn.failingCodes.clear();
        ASSERT_TRUE(connectedAndCleared());
        standIn.failingCodes = c.refused;
        for (ControlLine line : {ControlLine::Data, ControlLine::Clock, ControlLine::Latch}) {
            setLine(line, true);
            setLine(line, false);
        }
        EXPECT_TRUE(isLost());
        EXPECT_TRUE(isConnected()) << "the port stays open until it is closed on purpose";
        EXPECT_EQ(linkFailure().cause.kind, serial::FailureKind::Unsupported);
        EXPECT_EQ(linkFailure().refusedLines, c.lines);
        EXPECT_EQ(escapeCodes(standIn.calls), (std::vector<DWORD>{SETDTR, CLRDTR, SETRTS, CLRRTS, SETBREAK, CLRBREAK}))
            << "a refused operation is neither retried nor followed by anything";
        standIn.failingCodes.clear();
        disconnect();
    }
}

// Windows' driver for CDC-ACM devices, usbser, sends the line state to the device only when DTR
// is written, so on a port it runs each RTS change is followed by DTR at the level it has; the
// level the driver starts with is the one the port's settings give it.
TEST_F(Kernel32Calls, APortRunByUsbserGetsDtrAgainAtItsLevelAfterEachRtsChange) {
    for (const DWORD dtrControl : {DWORD{DTR_CONTROL_DISABLE}, DWORD{DTR_CONTROL_ENABLE}}) {
        SCOPED_TRACE("fDtrControl " + std::to_string(dtrControl));
        DCB report = driverReport();
        report.fDtrControl = dtrControl & 3u;
        beginRecording(report);
        listPortDevices({{L"COM5", L"usbser"}});
        ASSERT_TRUE(connect("COM5"));
        const DWORD atOpen = dtrControl == DTR_CONTROL_ENABLE ? SETDTR : CLRDTR;
        EXPECT_EQ(escapeCodes(standIn.calls), (std::vector<DWORD>{CLRRTS, atOpen, CLRBREAK, CLRDTR}));

        // Bit1 on, Bit2 off, the rest off: DTR follows the data, each clock edge carries DTR along.
        standIn.calls.clear();
        BitFrame frame = uniformFrame(0);
        frame[1] = 1;
        shiftOutFrame(frame);
        std::vector<DWORD> expected = {SETDTR, SETRTS, SETDTR, CLRRTS, SETDTR, CLRDTR};
        for (int bit = 2; bit <= 8; ++bit) expected.insert(expected.end(), {SETRTS, CLRDTR, CLRRTS, CLRDTR, CLRDTR});
        expected.insert(expected.end(), {SETBREAK, CLRBREAK});
        EXPECT_EQ(escapeCodes(standIn.calls), expected);
        EXPECT_EQ(functions(standIn.calls).size(), expected.size()) << "nothing but line operations";
        EXPECT_FALSE(isLost());
        disconnect();
    }
}

TEST_F(Kernel32Calls, OnlyAPortThatUsbserRunsGetsTheExtraDtrCall) {
    struct Case {
        const char* situation;
        std::vector<PortDevice> devices;
        std::string typed;
        bool cdc;
    };
    const std::vector<Case> cases = {
        {"usbser runs it", {{L"COM5", L"usbser"}}, "COM5", true},
        {"names in another case", {{L"com5", L"UsbSer"}}, "Com5", true},
        {"among other ports", {{L"COM3", L"Serial"}, {L"COM4", L""}, {L"", L"usbser"}, {L"COM5", L"usbser"}}, "COM5", true},
        {"an FTDI adapter", {{L"COM5", L"FTDIBUS"}}, "COM5", false},
        {"a built-in port", {{L"COM5", L"Serial"}}, "COM5", false},
        {"usbser runs another port", {{L"COM6", L"usbser"}, {L"COM5", L"Ser2pl64"}}, "COM5", false},
        {"a name that only begins like it", {{L"COM5", L"usbser"}}, "COM50", false},
        {"a device without a service", {{L"COM5", L""}}, "COM5", false},
        {"no Plug and Play device (a virtual port)", {}, "COM5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        beginRecording(driverReport());
        listPortDevices(c.devices);
        ASSERT_TRUE(connect(c.typed));
        setLine(ControlLine::Clock, true);
        setLine(ControlLine::Data, true);
        setLine(ControlLine::Clock, false);
        const std::vector<DWORD> expected =
            c.cdc ? std::vector<DWORD>{CLRRTS, CLRDTR, CLRBREAK, CLRDTR, SETRTS, CLRDTR, SETDTR, CLRRTS, SETDTR}
                  : std::vector<DWORD>{CLRRTS, CLRBREAK, CLRDTR, SETRTS, SETDTR, CLRRTS};
        EXPECT_EQ(escapeCodes(standIn.calls), expected);
        disconnect();

        // The device manager was asked once, for the present devices of the Ports class, and
        // every list and key it handed out was given back.
        constexpr GUID PortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
        ASSERT_EQ(deviceManager.classes.size(), 1u);
        EXPECT_TRUE(IsEqualGUID(deviceManager.classes[0], PortsClass));
        EXPECT_EQ(deviceManager.flags[0], static_cast<DWORD>(DIGCF_PRESENT));
        for (DWORD property : deviceManager.properties) EXPECT_EQ(property, static_cast<DWORD>(SPDRP_SERVICE));
        EXPECT_EQ(deviceManager.listsOpen, 0);
        EXPECT_EQ(deviceManager.keysOpen, 0);
    }
}

// The extra call belongs to the RTS change: an RTS change the driver refused is followed by
// nothing, and a DTR write that fails leaves the clock edge unsent, so the clock is named.
TEST_F(Kernel32Calls, OnUsbserAFailedDtrWriteAfterRtsFailsTheClock) {
    listPortDevices({{L"COM5", L"usbser"}});
    ASSERT_TRUE(connectedAndCleared());
    standIn.failingCodes = {SETRTS};
    standIn.error = ERROR_NOT_SUPPORTED;
    setLine(ControlLine::Clock, true);
    EXPECT_EQ(escapeCodes(standIn.calls), std::vector<DWORD>{SETRTS});
    disconnect();

    ASSERT_TRUE(connectedAndCleared());
    standIn.failingCodes = {CLRDTR};
    setLine(ControlLine::Clock, true);
    EXPECT_EQ(escapeCodes(standIn.calls), (std::vector<DWORD>{SETRTS, CLRDTR}));
    EXPECT_TRUE(isLost());
    EXPECT_EQ(linkFailure().cause.kind, serial::FailureKind::Unsupported);
    EXPECT_EQ(linkFailure().refusedLines, lineBit(ControlLine::Clock));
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

TEST_F(Kernel32Calls, EachStatusReadIsOneGetCommModemStatusAndPicksItsInput) {
    ASSERT_TRUE(connectedAndCleared());
    struct Case {
        serial::StatusLine line;
        DWORD bit;
    };
    const std::vector<Case> cases = {
        {serial::StatusLine::Cts, MS_CTS_ON},
        {serial::StatusLine::Dsr, MS_DSR_ON},
        {serial::StatusLine::Dcd, MS_RLSD_ON},
        {serial::StatusLine::Ri, MS_RING_ON},
    };
    const DWORD all = MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON | MS_RING_ON;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bit);
        for (DWORD reported : {c.bit, all & ~c.bit}) {
            standIn.calls.clear();
            standIn.modemStatus = reported;
            bool level = reported == c.bit ? false : true;
            ASSERT_TRUE(readAnswer(c.line, level));
            EXPECT_EQ(level, reported == c.bit) << "the other inputs' bits";
            ASSERT_EQ(functions(standIn.calls), std::vector<std::string>{"GetCommModemStatus"});
            EXPECT_EQ(standIn.calls[0].handle, StandInHandle);
            EXPECT_TRUE(standIn.calls[0].statusGiven);
        }
    }

    // A read the driver fails loses the port as a line operation does, and is not retried.
    standIn.calls.clear();
    standIn.failing = {"GetCommModemStatus"};
    standIn.error = ERROR_ACCESS_DENIED;
    bool level = true;
    EXPECT_FALSE(readAnswer(serial::StatusLine::Cts, level));
    EXPECT_EQ(functions(standIn.calls), std::vector<std::string>{"GetCommModemStatus"});
    EXPECT_TRUE(isLost());
    EXPECT_EQ(linkFailure().cause.systemError, static_cast<long>(ERROR_ACCESS_DENIED));
}

TEST_F(Kernel32Calls, AVerifiedFrameReadsOnceBeforeEachClockAndAPlainOneNever) {
    ASSERT_TRUE(connectedAndCleared());
    const std::vector<int> bits = {1, 0, 0, 0, 0, 0, 0, 1};
    std::vector<int> echo;
    ASSERT_TRUE(shiftVerified(bits, true, AnswerSetup{serial::StatusLine::Cts, false, 0}, echo));
    std::vector<std::string> expected;
    for (int bit : bits) {
        if (bit == 1) expected.push_back("EscapeCommFunction");
        expected.insert(expected.end(), {"GetCommModemStatus", "EscapeCommFunction", "EscapeCommFunction", "EscapeCommFunction"});
    }
    expected.insert(expected.end(), {"EscapeCommFunction", "EscapeCommFunction"});
    EXPECT_EQ(functions(standIn.calls), expected);

    standIn.calls.clear();
    shiftOutFrame(uniformFrame(1));
    EXPECT_EQ(functions(standIn.calls), std::vector<std::string>(34, "EscapeCommFunction"));
}

}  // namespace
