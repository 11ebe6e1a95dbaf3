/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Kernel interfaces that changed between the unit's Linux 4.9 and the
 * kernels the module is tested on.
 */
#ifndef TALLIS_COMPAT_H
#define TALLIS_COMPAT_H

#include <linux/version.h>
#include <linux/i2c.h>
#include <linux/device.h>
#include <linux/err.h>

/* Creates the I2C device; returns an ERR_PTR on failure on every kernel. */
static inline struct i2c_client *
tallis_new_client(struct i2c_adapter *adap, const struct i2c_board_info *info)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 5, 0)
	return i2c_new_client_device(adap, info);
#else
	struct i2c_client *client = i2c_new_device(adap, info);

	return client ? client : ERR_PTR(-ENODEV);
#endif
}

static inline struct class *tallis_class_create(const char *name)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
	return class_create(name);
#else
	return class_create(THIS_MODULE, name);
#endif
}

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
#define TALLIS_PROBE_ARGS	struct i2c_client *client
#else
#define TALLIS_PROBE_ARGS	struct i2c_client *client, \
				const struct i2c_device_id *id
#endif

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 1, 0)
#define TALLIS_REMOVE_RET	void
#define TALLIS_REMOVE_DONE	return
#else
#define TALLIS_REMOVE_RET	int
#define TALLIS_REMOVE_DONE	return 0
#endif

#endif /* TALLIS_COMPAT_H */
