// SPDX-License-Identifier: GPL-2.0
/*
 * tallis: driver of the I2C coprocessor on bus 0.
 *
 * Load creates the coprocessor's I2C device on bus 0 and registers the
 * driver; binding to that device creates the character device "iacp".
 */
#include <linux/i2c.h>
#include <linux/module.h>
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

static struct i2c_adapter *tallis_adapter;
static struct i2c_client *tallis_client;

/*
 * The driver state and /dev/iacp exist once: bind only to the device made
 * at load, not to another "iacp" device someone adds to a bus.
 */
static int tallis_probe(TALLIS_PROBE_ARGS)
{
	if (client != tallis_client)
		return -ENODEV;
	return iacp_cdev_create();
}

static TALLIS_REMOVE_RET tallis_remove(struct i2c_client *client)
{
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

static void tallis_release_bus(void)
{
	i2c_unregister_device(tallis_client);
	i2c_put_adapter(tallis_adapter);
}

static int __init tallis_init(void)
{
	struct i2c_board_info info;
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

	/* Without the bus or the device the driver would have nothing to drive. */
	tallis_adapter = i2c_get_adapter(IACP_BUS_NR);
	if (!tallis_adapter) {
		printk(KERN_DEFAULT "get adapter err!!\n");
		return -ENODEV;
	}
	pr_alert("Succedded to get adapter 1\n");
	tallis_client = tallis_new_client(tallis_adapter, &info);
	if (IS_ERR(tallis_client)) {
		ret = PTR_ERR(tallis_client);
		pr_err("Failed to create the iacp device at 0x%02x on I2C bus %d: %d\n",
		       info.addr, IACP_BUS_NR, ret);
		i2c_put_adapter(tallis_adapter);
		return ret;
	}
	tallis_bus_setup(tallis_client, iacp_addr, alt_addr);

	ret = i2c_add_driver(&tallis_driver);
	if (ret)
		tallis_release_bus();
	return ret;
}

static void __exit tallis_exit(void)
{
	i2c_del_driver(&tallis_driver);
	tallis_release_bus();
}

module_init(tallis_init);
module_exit(tallis_exit);
MODULE_DESCRIPTION("iacp");
MODULE_LICENSE("GPL");
