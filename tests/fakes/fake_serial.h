#pragma once
// A recording stand-in for platform/serial/serial.h: every call is written down in order, and any
// driver step can be told to fail.

#include "platform/serial/serial.h"

#include <functional>
#include <string>
#include <vector>

namespace fake_serial {

enum class Step { Open, QueueSizes, ReadSettings, ApplySettings, Timeouts, Escape, Status };

void reset();
// The step fails from now on, and lastFailure() reports it with this kind and system error.
void failStep(Step step, serial::FailureKind kind = serial::FailureKind::Other, long systemError = 0);

// Only these line operations fail from now on (an adapter that lacks a line), with this kind
// and system error; the others are taken.
void refuseLineOps(std::vector<serial::LineOp> ops, serial::FailureKind kind = serial::FailureKind::Unsupported,
                   long systemError = 25);

// Ports opened from now on stand with the lock files as this note says (empty: a lock was taken);
// lockNote() reports it after an open that succeeds, as the real backends do.
void setLockNote(serial::LockNote note);

// Every call, one readable line each: "open(dev:COM1)", "escape(SetDtr)", "close", ...
const std::vector<std::string>& calls();
// Only the line changes, in order.
std::vector<serial::LineOp> lineOps();
int openPortCount();
const serial::LineFormat& lastAppliedFormat();

const char* name(serial::LineOp op);
const char* name(serial::StatusLine line);

// Time as the fake keeps it: every escape and every status read take StepMicroseconds, pauseFor
// adds what it is asked to wait. No real time passes.
inline constexpr unsigned long long StepMicroseconds = 10;
unsigned long long now();
// An escape (a line request) takes this long from now on, as on a slow USB adapter; reset() puts
// StepMicroseconds back.
void setEscapeMicroseconds(unsigned long long microseconds);

// What is on the other end: told every line operation the fake takes, at the fake's time, and
// asked for a status input's level at that time (a board model). Without them every input is off.
void onLineOp(std::function<void(serial::LineOp, unsigned long long)> listener);
void answerStatus(std::function<bool(serial::StatusLine, unsigned long long)> source);

}  // namespace fake_serial
