/* Built as C: links only if the library exports the function under its
 * plain C name. */
#include <stdio.h>

#include "ipc_standin.h"
#include "splashctl.h"

static int expect_result(int ipc_result, int expected) {
  ipc_standin_set_result(ipc_result);
  int result = anm_logo_stop_pe();
  if (result != expected) {
    fprintf(stderr, "IPC result %d: anm_logo_stop_pe returned %d, expected %d\n", ipc_result,
            result, expected);
    return 0;
  }
  return 1;
}

int main(void) {
  int ok = expect_result(7, 0) && expect_result(-7, -1);
  if (ok && ipc_standin_call_count() != 2) {
    fprintf(stderr, "expected 2 IPC calls, saw %d\n", ipc_standin_call_count());
    ok = 0;
  }
  return ok ? 0 : 1;
}
