#include "splashctl.h"

#include <android/log.h>

#include <cstdint>

#include "platform_ipc.h"

namespace {

const char kLogTag[] = "PFC_SPLASHCTL";

// Selects the platform service that takes request records such as this one.
constexpr int kIpcFunctionId = 1;
// Request code the boot-animation service knows as "stop the animation".
constexpr uint32_t kAnimationStopRequest = 0x304D;

// Request record as the service reads it: the request code, then 16 bytes
// this request leaves unused (sent as zeros).
struct SplashRequest {
  uint32_t eAPIType;
  uint8_t unused[16];
};
static_assert(sizeof(SplashRequest) == 20, "the service reads a 20-byte record");

}  // namespace

extern "C" int anm_logo_stop_pe(void) {
  SplashRequest stDS{};
  stDS.eAPIType = kAnimationStopRequest;
  __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "%s: stDS.eAPIType = 0x%x\n", __func__,
                      static_cast<unsigned>(stDS.eAPIType));

  const int ipc_result = IPC_FunctionCall(kIpcFunctionId, &stDS, sizeof stDS);
  // Only the sign of the IPC result carries meaning.
  const int result = ipc_result < 0 ? -1 : 0;

  __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "%s: anm_logo_stop_pe = %d\n", __func__,
                      result);
  return result;
}
