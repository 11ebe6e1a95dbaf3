// The bounds check of every RAM access.
#include "model/ram.h"

#include "base/model_error.h"

// Turns a bus address into a pointer into the buffer. Size is tested before RAM_SIZE - size is
// formed, so neither subtraction can wrap around.
uint8_t *ram::at(uint64_t address, uint64_t size, const char *what)
{
    if (address < RAM_BASE || size > RAM_SIZE || address - RAM_BASE > RAM_SIZE - size)
        reject("%s 0x%llx..0x%llx lies outside the modelled RAM 0x%llx..0x%llx", what,
               (unsigned long long)address, (unsigned long long)(address + size),
               (unsigned long long)RAM_BASE, (unsigned long long)(RAM_BASE + RAM_SIZE));
    return bytes_.get() + (address - RAM_BASE);
}
