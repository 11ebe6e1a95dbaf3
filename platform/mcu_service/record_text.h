// Records written as text, for the command line, files and typed input:
//   normal:MSG:P1:P2        16-byte normal message (type 1)
//   long:TYPE:MSG:HEX       long record; `len` is 12 plus the data bytes
//   long:TYPE:MSG:HEX:LEN   the same with `len` given (to try odd lengths)
//   raw:HEX                 the bytes exactly as given
// Numbers are decimal or 0x-prefixed hexadecimal; HEX is pairs of digits.
#pragma once

#include <string>
#include <vector>

// Fills `bytes` with the record; false with a message in `error` otherwise.
bool parseRecordText(const std::string& text, std::vector<unsigned char>& bytes, std::string& error);

// One line describing a record the application sent (16 or 264 bytes).
std::string describeAppRecord(const unsigned char* record, size_t size);
