// A failed command's "ERROR: ..." line and $? of 1, and the rejection
// that ends the run, both with printf-style messages.
#include "base/model_error.h"

#include <cstdarg>
#include <cstdio>

static std::string format_message(const char *fmt, va_list ap)
{
    char text[1024];
    vsnprintf(text, sizeof text, fmt, ap);
    return text;
}

int command_failed(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string text = format_message(fmt, ap);
    va_end(ap);
    printf("ERROR: %s\n", text.c_str());
    return 1;
}

void reject(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string text = format_message(fmt, ap);
    va_end(ap);
    throw model_rejection(text);
}
