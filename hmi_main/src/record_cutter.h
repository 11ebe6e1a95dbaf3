// Cuts the byte stream from the MCU service into records. Bytes are kept in
// one fixed 2048-byte buffer; each record is handed on as a zero-filled
// 268-byte copy, so a handler may read a whole long record whatever arrived.
#pragma once

#include "mcu_records.h"

class RecordCutter {
public:
    using Sink = void (*)(void* context, unsigned char* record);
    enum { BufferSize = 2048 };

    RecordCutter(Sink sink, void* context);

    // Appends `count` bytes (at most 268) and hands on every complete record.
    // Bytes that do not fit drop everything buffered before them.
    void append(const unsigned char* bytes, int count);
    // Forgets buffered bytes, e.g. when the connection is replaced.
    void clear();

    int buffered() const { return m_count; }
    const unsigned char* buffer() const { return m_buffer; }

private:
    void cutRecords();
    void dispatch(int length);
    void dropFront(int length);

    Sink m_sink;
    void* m_context;
    unsigned char m_buffer[BufferSize] = {};
    int m_count = 0;
    unsigned char m_record[MCU_INCOMING_LONG_MAX] = {};
};
