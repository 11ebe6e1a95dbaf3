// SPDX-License-Identifier: GPL-2.0
/*
 * chgmode: USB battery-charging port type of the chip's USB host ports.
 *
 * Load prepares the PHYs of host ports 0 and 1 where they are in use and
 * adds the attribute bc_switch to the module's sysfs node; unload turns the
 * function off again on those ports.
 */
#include <linux/module.h>
#include <linux/sysfs.h>
#include "chgmode.h"
#include "chgmode_regs.h"
#include "kx_usb_host.h"

#define CHGMODE_SETUP_PORTS	2	/* load and unload look after ports 0, 1 */
#define UPHY_CFG16_BC_ON	0x01
#define UPHY_CFG16_BC_INIT	0x18
#define UPHY_CFG17_BC_INIT	0x92
#define UPHY_W3_BC_INIT		0x17

#define CHGMODE_PARAM(name, value)				\
	unsigned int name = value;				\
	module_param(name, uint, 0644);				\
	EXPORT_SYMBOL_GPL(name)

CHGMODE_PARAM(sdp_cfg16_value, 0);
CHGMODE_PARAM(sdp_cfg17_value, 0);
CHGMODE_PARAM(dcp_cfg16_value, 0);
CHGMODE_PARAM(dcp_cfg17_value, 0x93);
CHGMODE_PARAM(cdp_cfg16_value, 0x19);
CHGMODE_PARAM(cdp_cfg17_value, 0x92);

static void uphy_prepare(unsigned int port)
{
	u32 cfg16 = readl(KX_UPHY_WORD(port, UPHY_CFG16));

	pr_notice("port %d bc init\n", port);
	cfg16 = (cfg16 & ~UPHY_CFG16_BC_ON) | UPHY_CFG16_BC_INIT;
	writel(cfg16, KX_UPHY_WORD(port, UPHY_CFG16));
	writel(UPHY_CFG17_BC_INIT, KX_UPHY_WORD(port, UPHY_CFG17));
	writel(UPHY_W3_BC_INIT, KX_UPHY_WORD(port, UPHY_W3));
}

static void uphy_turn_off(unsigned int port)
{
	u32 cfg16 = readl(KX_UPHY_WORD(port, UPHY_CFG16));

	writel(cfg16 & ~UPHY_CFG16_BC_ON, KX_UPHY_WORD(port, UPHY_CFG16));
}

/*
 * Runs fn on the ports load and unload look after, under uphy_init_sem so
 * that the host driver's own PHY set-up does not run in between.
 */
static void for_each_setup_port(void (*fn)(unsigned int port))
{
	unsigned int port;

	down(&uphy_init_sem);
	for (port = 0; port < CHGMODE_SETUP_PORTS; port++)
		if (kx_port_enabled & (1u << port))
			fn(port);
	up(&uphy_init_sem);
}

static int __init chgmode_init(void)
{
	int ret;

	for_each_setup_port(uphy_prepare);
	ret = sysfs_create_file(&THIS_MODULE->mkobj.kobj, &bc_switch_attr.attr);
	if (ret)
		pr_notice("warn, create bc_switch sysfs file fail(%d)\n", ret);
	return 0;
}

static void __exit chgmode_exit(void)
{
	sysfs_remove_file(&THIS_MODULE->mkobj.kobj, &bc_switch_attr.attr);
	for_each_setup_port(uphy_turn_off);
}

module_init(chgmode_init);
module_exit(chgmode_exit);
MODULE_LICENSE("GPL");
MODULE_AUTHOR("Kestrane");
MODULE_DESCRIPTION("Kestrane USB Battery Charging");
