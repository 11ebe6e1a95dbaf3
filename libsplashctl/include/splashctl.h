/* Stopping the boot animation that runs while the unit starts. */
#ifndef SPLASHCTL_H
#define SPLASHCTL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Asks the platform's boot-animation service to stop the animation.
 * Returns 0 when the request was accepted, -1 when it failed; keeps no
 * state, so a caller may simply call again. Safe from any thread. */
__attribute__((visibility("default"))) int anm_logo_stop_pe(void);

#ifdef __cplusplus
}
#endif

#endif
