#pragma once
// What the operator reads about the board's answer: the check's finding or its fault, and a
// frame that came back other than it was sent. German, one paragraph each, without the
// program's name.
//
//   statusLineName      "CTS", "DSR", "DCD", "RI"
//   checkFoundSentence  the chain's length, an inverted answer, an adapter whose reads lag
//   checkFaultSentence  why the check found no chain, and what to check
//   chainOtherSentence  the check found another length than --chain gives
//   echoWrongSentence   a verified frame that came back other than it was sent
//   lagGrewSentence     one that came back wrong because the adapter now answers later
//   millisecondsText    "0,3 ms", "16 ms": a wait as the operator reads it
//   answerRefusedSentence  the adapter refused to read the answer's input

#include "link/board_answer.h"
#include "link/register_link.h"

#include <string>

std::string statusLineName(serial::StatusLine line);
std::string checkFoundSentence(const ChainCheck& check, serial::StatusLine line);
std::string checkFaultSentence(const ChainCheck& check, serial::StatusLine line);
std::string chainOtherSentence(int found, int given);
std::string echoWrongSentence(unsigned long long frame, const std::string& sent, const std::string& back);
std::string lagGrewSentence(unsigned long long frame, unsigned lagUs, unsigned settleUs);
std::string millisecondsText(unsigned long microseconds);
std::string answerRefusedSentence(const LinkFailure& failure, serial::StatusLine line);
