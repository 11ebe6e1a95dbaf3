// The two ways a command can go wrong in the model.
//
// A command that the real boot loader would run and that fails on the unit
// (a partition that does not fit, a failed sanity check) returns 1, and the
// script goes on with $? set, as on the unit.  A script fault that the real
// boot loader would refuse (unknown command, wrong argument count, a number
// that is not one, an address outside RAM, a missing file) throws a
// model_rejection, which ends the run with status 2 and names the line.
#pragma once

#include <stdexcept>
#include <string>

struct model_rejection : std::runtime_error {
    explicit model_rejection(const std::string &what) : std::runtime_error(what) {}
    std::string where;  // "<script name>, line N", filled in by the interpreter
};

// "exit N" in a script: ends every script of the run.
struct script_exit {
    int code;
    std::string where;  // "<script name>, line N"
};

// Prints "ERROR: <message>" on the console and returns 1, the status of a
// failed command.
int command_failed(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Throws a model_rejection with a formatted message.
[[noreturn]] void reject(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
