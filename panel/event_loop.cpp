#include "panel/event_loop.h"

#include "link/frame_shifter.h"
#include "link/register_link.h"
#include "wording/messages.h"
#include "panel/operator_window.h"
#include "panel/port_offer.h"

#include <cstdio>

namespace {

gui::WindowId theWindow = gui::NoWindow;
bool quit = false;
std::string thePortName;

void releaseToggle() {
    gui::setTicked(theWindow, ConnectToggle, false);
    gui::setText(theWindow, ConnectToggle, Captions::Connect);
}

// A frame found the device gone: the boxes stay as they were, the port is closed, the operator
// is told, and the toggle pops up.
void reportLostPort() {
    const LinkFailure failure = linkFailure();
    disconnect();
    const Message message = lostPortMessage(thePortName, failure);
    gui::showMessage(theWindow, MessageText::Title, message.text, message.detail);
    releaseToggle();
}

}  // namespace

const std::string& portName() { return thePortName; }
bool quitRequested() { return quit; }

void onApply() {
    if (!isConnected()) return;
    BitFrame frame;
    // All eight are read before the first line changes.
    for (int bit = 1; bit <= 8; ++bit) frame[bit] = gui::isTicked(theWindow, BitBox1 + bit - 1) ? 1 : 0;
    shiftOutFrame(frame);
    if (isLost()) reportLostPort();
}

void onAllOutputs(int value) {
    if (!isConnected()) return;
    shiftOutFrame(uniformFrame(value));
    if (isLost()) {
        reportLostPort();
        return;
    }
    // The boxes follow only once the board has the frame.
    for (int box = BitBox1; box <= BitBox8; ++box) gui::setTicked(theWindow, box, value == 1);
}

void onConnectToggle() {
    if (gui::isTicked(theWindow, ConnectToggle)) {
        // Pressed while connected already (the toggle was set from code in between): the
        // connection stays, and nothing is wrong.
        if (isConnected()) {
            gui::setText(theWindow, ConnectToggle, Captions::Disconnect);
            return;
        }
        thePortName = gui::getText(theWindow, PortEntry);
        if (connect(thePortName)) {
            gui::setText(theWindow, ConnectToggle, Captions::Disconnect);
            if (isLost()) reportLostPort();  // gone while the lines were brought to rest
            return;
        }
        // The toggle stays pressed while the message is up and pops up only once it is dismissed.
        // A name that leads nowhere: the ports there are, read now, so the operator can pick one.
        const LinkFailure& failure = linkFailure();
        const std::string existing =
            failure.cause.kind == serial::FailureKind::NotFound ? existingPortsNow() : std::string();
        const Message message = connectFailureMessage(thePortName, failure, existing);
        gui::showMessage(theWindow, MessageText::Title, message.text, message.detail);
        releaseToggle();
        return;
    }
    if (isConnected()) {
        disconnect();
        gui::setText(theWindow, ConnectToggle, Captions::Connect);
        gui::setTicked(theWindow, ConnectToggle, false);  // after the click it already is
    }
}

void handleEvent(const gui::Event& event) {
    if (event.kind == gui::EventKind::CloseRequest) {
        quit = true;
        return;
    }
    if (event.kind != gui::EventKind::Activation) return;
    switch (event.control) {
    case ApplyButton: onApply(); break;
    case AllOnButton: onAllOutputs(1); break;
    case AllOffButton: onAllOutputs(0); break;
    case ConnectToggle: onConnectToggle(); break;
    default: break;  // ticking a box sends nothing; labels and the entry have no command
    }
}

int runProgram() {
    if (!gui::initialize()) {
        std::fputs("klemmbit: there is no display to open the window on\n", stderr);
        return 1;
    }
    theWindow = buildWindow();
    if (theWindow == gui::NoWindow) {
        // Without a window no event could ever end the loop.
        std::fputs("klemmbit: the window could not be created\n", stderr);
        gui::shutdown();
        return 1;
    }
    offerPorts(theWindow, PortEntry);
    quit = false;
    while (!quit) handleEvent(gui::waitEvent());

    if (isConnected()) disconnect();
    gui::destroyWindow(theWindow);
    theWindow = gui::NoWindow;
    gui::shutdown();
    return 0;
}
