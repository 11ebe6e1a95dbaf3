#include <android/log.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "ipc_standin.h"
#include "log_capture.h"
#include "splashctl.h"

namespace {

// The library formats the code with %x, hence the lower-case d; the newline is part of the
// message.
const char kRequestLine[] = "anm_logo_stop_pe: stDS.eAPIType = 0x304d\n";

std::string resultLine(int result) {
  return "anm_logo_stop_pe: anm_logo_stop_pe = " + std::to_string(result) + "\n";
}

// Fills the stack area the next call's frame will occupy with a pattern, so
// record bytes the library leaves unset cannot happen to read as zero.
__attribute__((noinline)) void dirtyStack() {
  // volatile keeps the compiler from dropping writes to an array that is not read afterwards.
  volatile unsigned char area[8192];
  for (size_t i = 0; i < sizeof area; ++i) area[i] = 0xA5;
}

class SplashctlTest : public ::testing::Test {
 protected:
  void SetUp() override { ipc_standin_reset(); }

  // Checks the captured lines from `first` on: the request line, then the
  // result line, both debug lines under the library's tag.
  void expectCallLogged(size_t first, int result) {
    // Guards the indexing below. A failed ASSERT leaves this helper but not the test that called
    // it.
    ASSERT_GE(log_.lines().size(), first + 2);
    const CapturedLogLine &request = log_.lines()[first];
    const CapturedLogLine &outcome = log_.lines()[first + 1];
    EXPECT_EQ(request.text, kRequestLine);
    EXPECT_EQ(outcome.text, resultLine(result));
    for (const CapturedLogLine *line : {&request, &outcome}) {
      EXPECT_EQ(line->tag, "PFC_SPLASHCTL");
      EXPECT_EQ(line->priority, ANDROID_LOG_DEBUG);
    }
  }

  LogCapture log_;
};

struct IpcResultCase {
  const char *name;
  int ipc_result;
  int expected;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter in failures, instead of dumping the struct's bytes.
void PrintTo(const IpcResultCase &c, std::ostream *out) { *out << "IPC result " << c.ipc_result; }

class SplashctlResultTest : public SplashctlTest,
                            public ::testing::WithParamInterface<IpcResultCase> {};

TEST_P(SplashctlResultTest, OnlyTheSignOfTheIpcResultCountsAndBothLinesAreLogged) {
  ipc_standin_set_result(GetParam().ipc_result);

  EXPECT_EQ(anm_logo_stop_pe(), GetParam().expected);

  EXPECT_EQ(ipc_standin_call_count(), 1);
  EXPECT_EQ(log_.lines().size(), 2u);
  expectCallLogged(0, GetParam().expected);
}

// One and minus two tell a sign test from a result passed straight through: 1 must come back as 0,
// and -2 as -1. The names become test name suffixes, so they must be unique and keep to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(IpcResults, SplashctlResultTest,
                         ::testing::Values(IpcResultCase{"zero", 0, 0},
                                           IpcResultCase{"one", 1, 0},
                                           IpcResultCase{"int_max", INT_MAX, 0},
                                           IpcResultCase{"minus_one", -1, -1},
                                           IpcResultCase{"minus_two", -2, -1},
                                           IpcResultCase{"int_min", INT_MIN, -1}),
                         [](const ::testing::TestParamInfo<IpcResultCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(SplashctlTest, HandsTheStopRecordToFunctionOne) {
  dirtyStack();
  anm_logo_stop_pe();

  ASSERT_EQ(ipc_standin_call_count(), 1);
  const ipc_standin_call call = ipc_standin_last_call();
  EXPECT_EQ(call.function_id, 1);
  EXPECT_EQ(call.record_size, 20);
  // An ASSERT, because the comparisons below read all 20 bytes: 4 of request code and 16 of zeros.
  ASSERT_EQ(call.bytes_kept, 20);

  uint32_t request_code;
  std::memcpy(&request_code, call.record, sizeof request_code);
  EXPECT_EQ(request_code, 0x304Du);
  const unsigned char zeros[16] = {};
  EXPECT_EQ(std::memcmp(call.record + 4, zeros, sizeof zeros), 0)
      << "the 16 bytes after the request code must be zero";
}

TEST_F(SplashctlTest, AFailedCallCanSimplyBeRepeated) {
  ipc_standin_set_result(-5);
  EXPECT_EQ(anm_logo_stop_pe(), -1);
  ipc_standin_set_result(0);
  EXPECT_EQ(anm_logo_stop_pe(), 0);

  EXPECT_EQ(ipc_standin_call_count(), 2);
  EXPECT_EQ(log_.lines().size(), 4u);
  expectCallLogged(0, -1);
  expectCallLogged(2, 0);
}

}  // namespace
