// Number texts as the boot loader reads and writes them.
#pragma once

#include <cstdint>
#include <string>

// Hexadecimal with or without "0x"; the whole text must be digits.
bool parse_hex(const std::string &text, uint64_t *value);
// "0x" hexadecimal or decimal, as sizes in mtdparts and the command line.
bool parse_number(const std::string &text, uint64_t *value);

// The same, throwing a model_rejection that names `what` on a bad text.
uint64_t hex_argument(const std::string &text, const char *what);

// Bare hexadecimal digits, the form the boot loader stores in variables.
std::string bare_hex(uint64_t value);
