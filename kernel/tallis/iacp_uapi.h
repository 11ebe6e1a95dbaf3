/* SPDX-License-Identifier: GPL-2.0 WITH Linux-syscall-note */
/*
 * User-space interface of the character device /dev/iacp.
 *
 * read(), write() and ioctl() take a pointer to struct iacp_xfer, whose
 * members point at the register number, the number of data bytes (0 to 255)
 * and the data bytes. A register write carries at most IACP_MAX_WRITE_LEN
 * data bytes. Calls return 0 on success; a failed transfer fails with
 * error number 1 (EPERM), and with ENODEV once the driver has let go of the
 * chip (unbound, or its I2C bus removed). IACP_IOC_WRITE on a descriptor not
 * open for writing fails with EBADF, as write() does. A 32-bit process on a
 * 64-bit kernel uses the same record with its own 32-bit pointers.
 */
#ifndef IACP_UAPI_H
#define IACP_UAPI_H

#include <linux/ioctl.h>
#include <linux/types.h>

#ifndef __user
#define __user
#endif

#define IACP_MAX_WRITE_LEN	29

struct iacp_xfer {
	__u8 __user *reg;
	__u8 __user *len;
	__u8 __user *data;
};

/* The size field stays 4 on every target: user space was built that way. */
#define IACP_IOC_READ		_IOR('I', 1, int)	/* 0x80044901 */
#define IACP_IOC_WRITE		_IOW('I', 2, int)	/* 0x40044902 */

#endif /* IACP_UAPI_H */
