/* SPDX-License-Identifier: GPL-2.0 */
/* What the chip's USB host driver exports for the charging-mode switch. */
#ifndef KX_USB_HOST_H
#define KX_USB_HOST_H

#include <linux/semaphore.h>
#include <linux/types.h>

/* Bit p is set when host port p is in use. */
extern u8 kx_port_enabled;
/* One per port; the host driver holds it around a reset of that port. */
extern struct semaphore usb_ic_reset_sem[];
/* Guards the set-up of the ports' PHYs. */
extern struct semaphore uphy_init_sem;

#endif /* KX_USB_HOST_H */
