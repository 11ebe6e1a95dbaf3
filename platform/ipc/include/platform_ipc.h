/* The platform IPC library's call into a platform service. */
#ifndef PLATFORM_IPC_H
#define PLATFORM_IPC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Hands record_size bytes at record to the service selected by function_id.
 * A negative result means the request failed. */
int IPC_FunctionCall(int function_id, void *record, int record_size);

#ifdef __cplusplus
}
#endif

#endif
