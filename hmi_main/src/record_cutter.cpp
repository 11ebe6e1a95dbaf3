/*
 * Collects stream bytes until a whole record lies at the front of the buffer, then copies it out
 * and hands it to the sink. append() drives the work: cutRecords() finds the length, dispatch()
 * copies and delivers, and dropFront() moves the rest down so that the next record starts at
 * offset 0.
 */
#include "record_cutter.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

uint32_t wordAt(const unsigned char* bytes, int offset)
{
    uint32_t word;
    std::memcpy(&word, bytes + offset, sizeof word);
    return word;
}

}  // namespace

RecordCutter::RecordCutter(Sink sink, void* context)
    : m_sink(sink), m_context(context)
{
}

void RecordCutter::append(const unsigned char* bytes, int count)
{
    if (count <= 0)
        return;
    if (count > BufferSize - m_count)
        clear();
    if (count > BufferSize)
        return;  // cannot happen with 268-byte reads; kept in bounds anyway
    std::memcpy(m_buffer + m_count, bytes, size_t(count));
    m_count += count;
    cutRecords();
}

void RecordCutter::clear()
{
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_count = 0;
}

void RecordCutter::cutRecords()
{
    while (m_count >= 8) {
        if (wordAt(m_buffer, 0) == MCU_RECORD_NORMAL) {
            if (m_count < MCU_NORMAL_MSG_SIZE)
                return;
            dispatch(MCU_NORMAL_MSG_SIZE);
            continue;
        }
        if (m_count < 12)
            return;
        uint32_t length = wordAt(m_buffer, 8);
        // The length counts from the record's first byte: with 40 announced and 30 buffered, the
        // bytes stay until a later append() completes them.
        if (length > uint32_t(m_count))
            return;
        // A zero length would drop nothing from the front and loop forever, so the whole buffer is
        // discarded.
        if (length == 0) {
            clear();
            std::printf("=================>>>MainAppProtocolComm over size: %d\n", BufferSize);
            continue;
        }
        if (length > uint32_t(MCU_INCOMING_LONG_MAX)) {
            length = MCU_INCOMING_LONG_MAX;
            std::memcpy(m_buffer + 8, &length, sizeof length);
        }
        dispatch(int(length));
    }
}

void RecordCutter::dispatch(int length)
{
    std::memset(m_record, 0, sizeof m_record);
    std::memcpy(m_record, m_buffer, size_t(length));
    // Dropped before the sink runs, so buffered() no longer counts this record during the call.
    dropFront(length);
    m_sink(m_context, m_record);
}

void RecordCutter::dropFront(int length)
{
    std::memmove(m_buffer, m_buffer + length, size_t(m_count - length));
    m_count -= length;
    std::memset(m_buffer + m_count, 0, size_t(BufferSize - m_count));
}
