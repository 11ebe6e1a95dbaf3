/* Test controls of the IPC stand-in: set the result IPC_FunctionCall answers
 * with and inspect what the last call handed over. */
#ifndef IPC_STANDIN_H
#define IPC_STANDIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Records longer than this are kept only up to this many bytes. */
#define IPC_STANDIN_RECORD_MAX 256

struct ipc_standin_call {
  int function_id;
  int record_size;   /* as passed by the caller */
  int bytes_kept;    /* how many bytes of the record are in record[] */
  unsigned char record[IPC_STANDIN_RECORD_MAX];
};

/* Forgets all calls and sets the result back to 0. */
void ipc_standin_reset(void);
void ipc_standin_set_result(int result);
int ipc_standin_call_count(void);
/* The last call's arguments; all zero when there has been no call. */
struct ipc_standin_call ipc_standin_last_call(void);

#ifdef __cplusplus
}
#endif

#endif
