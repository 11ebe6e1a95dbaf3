// SPDX-License-Identifier: GPL-2.0
/*
 * tallis: driver of the I2C coprocessor on bus 0.
 *
 * Load creates the coprocessor's I2C device on bus 0 and registers the
 * driver; binding to that device creates the character device "iacp".
 *
 * The module does not hold bus 0: the bus may go away while it is loaded, as
 * when the I2C controller's driver is unbound. The I2C core then deletes the
 * device (remove runs first, and transfers fail from then on), and a bus
 * notifier tells the module so, which then leaves the device alone at
 * unload.
 *
 * The driver's messages keep the alert level and the texts ("Succedded"
 * among them) that the unit's log readers know them by.
 */
#include <linux/device.h>
#include <linux/i2c.h>
#include <linux/module.h>
#include <linux/sched.h>
#include <linux/string.h>
#include "iacp_cdev.h"
#include "tallis_bus.h"
#include "tallis_compat.h"

#define IACP_ADDR_NRESET_LOW	0x20
#define IACP_ADDR_NRESET_HIGH	0x22
#define IACP_BUS_NR		0

static int iacp_addr = IACP_ADDR_NRESET_HIGH;
module_param(iacp_addr, int, 0644);
MODULE_PARM_DESC(iacp_addr,
		 "iacp r/w addr - 0x20: When nReset is Low; 0x22: When nReset is High");

/* The device made at load, until it is deleted by the I2C core or at unload. */
static struct i2c_client *tallis_client;
/* The task making that device at load, until the core announces it. */
static struct task_struct *tallis_creator;
static DEFINE_MUTEX(tallis_client_lock);	/* guards both */

/*
 * The driver state and /dev/iacp exist once: bind only to the device made
 * at load, not to another "iacp" device someone adds to a bus.
 */
static int tallis_probe(TALLIS_PROBE_ARGS)
{
	bool ours;
	int ret;

	mutex_lock(&tallis_client_lock);
	ours = client == tallis_client;
	mutex_unlock(&tallis_client_lock);
	if (!ours)
		return -ENODEV;
	tallis_bus_attach(client);
	ret = iacp_cdev_create();
	if (ret)
		tallis_bus_detach();
	return ret;
}

/* Transfers stop before the node goes; an open file then gets -ENODEV. */
static TALLIS_REMOVE_RET tallis_remove(struct i2c_client *client)
{
	tallis_bus_detach();
	iacp_cdev_destroy();
	TALLIS_REMOVE_DONE;
}

static const struct i2c_device_id tallis_id[] = {
	{ "iacp", 0 },
	{ }
};
MODULE_DEVICE_TABLE(i2c, tallis_id);

static struct i2c_driver tallis_driver = {
	.driver = {
		.name = "iacp",
	},
	.probe = tallis_probe,
	.remove = tallis_remove,
	.id_table = tallis_id,
};

/*
 * Keeps tallis_client in step with the I2C core. The device made at load is
 * the first one the core announces in the task making it, and it does so
 * before the device is on its adapter's list, where the core's removal of
 * the adapter finds it: so it is stored before anything can delete it. It
 * is forgotten as soon as the core deletes it (its adapter went away): it
 * is freed then, and not the module's to delete.
 */
static int tallis_i2c_notify(struct notifier_block *nb, unsigned long action,
			     void *data)
{
	struct device *dev = data;

	if (action != BUS_NOTIFY_ADD_DEVICE && action != BUS_NOTIFY_DEL_DEVICE)
		return NOTIFY_DONE;
	mutex_lock(&tallis_client_lock);
	if (action == BUS_NOTIFY_ADD_DEVICE) {
		if (current == tallis_creator) {
			tallis_client = i2c_verify_client(dev);
			tallis_creator = NULL;
		}
	} else if (tallis_client && dev == &tallis_client->dev) {
		tallis_client = NULL;
	}
	mutex_unlock(&tallis_client_lock);
	return NOTIFY_OK;
}

static struct notifier_block tallis_i2c_nb = {
	.notifier_call = tallis_i2c_notify,
};

/*
 * Deletes the device made at load if it is still there. An unload at the
 * very moment the bus is being removed can still meet the I2C core deleting
 * the same device: the core has no lock that a client module could take to
 * rule that out.
 */
static void tallis_release_client(void)
{
	struct i2c_client *client;

	mutex_lock(&tallis_client_lock);
	client = tallis_client;
	tallis_client = NULL;
	mutex_unlock(&tallis_client_lock);
	if (client)
		i2c_unregister_device(client);
	bus_unregister_notifier(&i2c_bus_type, &tallis_i2c_nb);
}

/*
 * Makes the device on bus 0; the notifier, registered before, stores it.
 * No lock is held while the core makes it, since the core calls the bus
 * notifiers meanwhile. If the core has deleted it again by the time it is
 * made (bus 0 went away meanwhile), there is nothing to drive.
 */
static struct i2c_client *tallis_create_client(struct i2c_adapter *adap,
					       const struct i2c_board_info *info)
{
	struct i2c_client *client;

	mutex_lock(&tallis_client_lock);
	tallis_creator = current;
	mutex_unlock(&tallis_client_lock);
	client = tallis_new_client(adap, info);
	mutex_lock(&tallis_client_lock);
	tallis_creator = NULL;
	if (IS_ERR(client))
		tallis_client = NULL;
	else if (!tallis_client)
		client = ERR_PTR(-ENODEV);
	mutex_unlock(&tallis_client_lock);
	return client;
}

static int __init tallis_init(void)
{
	struct i2c_board_info info;
	struct i2c_adapter *adap;
	struct i2c_client *client;
	int alt_addr, ret;

	if (iacp_addr != IACP_ADDR_NRESET_LOW &&
	    iacp_addr != IACP_ADDR_NRESET_HIGH) {
		pr_warn("Invalid iacp_addr: 0x%02x, Change to default 0x22\n",
			iacp_addr);
		iacp_addr = IACP_ADDR_NRESET_HIGH;
	}
	alt_addr = iacp_addr == IACP_ADDR_NRESET_HIGH ?
		   IACP_ADDR_NRESET_LOW : IACP_ADDR_NRESET_HIGH;

	memset(&info, 0, sizeof(info));
	strscpy(info.type, "iacp", sizeof(info.type));
	info.addr = iacp_addr >> 1;

	/*
	 * Without the bus or the device the driver would have nothing to
	 * drive. The adapter is held only while the device is made.
	 */
	adap = i2c_get_adapter(IACP_BUS_NR);
	if (!adap) {
		printk(KERN_DEFAULT "get adapter err!!\n");
		return -ENODEV;
	}
	pr_alert("Succedded to get adapter 1\n");
	ret = bus_register_notifier(&i2c_bus_type, &tallis_i2c_nb);
	if (ret) {
		i2c_put_adapter(adap);
		return ret;
	}
	client = tallis_create_client(adap, &info);
	i2c_put_adapter(adap);
	if (IS_ERR(client)) {
		ret = PTR_ERR(client);
		pr_err("Failed to create the iacp device at 0x%02x on I2C bus %d: %d\n",
		       info.addr, IACP_BUS_NR, ret);
		bus_unregister_notifier(&i2c_bus_type, &tallis_i2c_nb);
		return ret;
	}
	tallis_bus_setup(info.addr, iacp_addr, alt_addr);

	ret = i2c_add_driver(&tallis_driver);
	if (ret)
		tallis_release_client();
	return ret;
}

static void __exit tallis_exit(void)
{
	i2c_del_driver(&tallis_driver);
	tallis_release_client();
}

module_init(tallis_init);
module_exit(tallis_exit);
MODULE_DESCRIPTION("iacp");
MODULE_LICENSE("GPL");
