/* SPDX-License-Identifier: GPL-2.0 */
/* The character device "iacp" that gives user space the chip's registers. */
#ifndef IACP_CDEV_H
#define IACP_CDEV_H

int iacp_cdev_create(void);
void iacp_cdev_destroy(void);

#endif /* IACP_CDEV_H */
