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

/*
 * Creates the I2C device; returns an ERR_PTR on failure on every kernel,
 * -EBUSY when another client already sits at its address.
 */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 5, 0)
static inline struct i2c_client *
tallis_new_client(struct i2c_adapter *adap, const struct i2c_board_info *info)
{
	return i2c_new_client_device(adap, info);
}
#else
/* device_for_each_child() test: a client with the 7-bit address *data. */
static inline int tallis_client_at(struct device *dev, void *data)
{
	struct i2c_client *client = i2c_verify_client(dev);

	return client && !(client->flags & I2C_CLIENT_TEN) &&
	       client->addr == *(unsigned short *)data;
}

/* i2c_new_device() gives NULL for every failure: the reason is looked up. */
static inline struct i2c_client *
tallis_new_client(struct i2c_adapter *adap, const struct i2c_board_info *info)
{
	struct i2c_client *client = i2c_new_device(adap, info);
	unsigned short addr = info->addr;

	if (client)
		return client;
	if (device_for_each_child(&adap->dev, &addr, tallis_client_at))
		return ERR_PTR(-EBUSY);
	return ERR_PTR(-ENODEV);
}
#endif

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
