/*
 * Collects the process's Android log lines in one list shared by the whole process, emptied when a
 * LogCapture starts, until its destructor puts the stderr logger back.
 */
#include "log_capture.h"

#include <android/log.h>

namespace {

std::vector<CapturedLogLine> captured;

void captureLine(const __android_logger_data *data, const char *message) {
  // Null becomes an empty string, since std::string cannot be built from a null pointer.
  captured.push_back({data->priority, data->tag ? data->tag : "", message ? message : ""});
}

}  // namespace

LogCapture::LogCapture()
    : previous_minimum_priority_(__android_log_set_minimum_priority(ANDROID_LOG_VERBOSE)) {
  captured.clear();
  __android_log_set_logger(captureLine);
}

LogCapture::~LogCapture() {
  __android_log_set_logger(__android_log_stderr_logger);
  __android_log_set_minimum_priority(previous_minimum_priority_);
}

const std::vector<CapturedLogLine> &LogCapture::lines() const { return captured; }
