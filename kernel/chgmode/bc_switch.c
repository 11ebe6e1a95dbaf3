// SPDX-License-Identifier: GPL-2.0
/*
 * The bc_switch attribute: writing a number puts one host port into a
 * battery-charging port type.
 *
 * Bits 0-1 of the value are the port, bits 8-15 the mode: 0 CDP (charging
 * downstream port), 1 DCP (dedicated charging port), 2 SDP (standard
 * downstream port). Other modes only pass the port through reset control.
 */
#include <linux/kernel.h>
#include "chgmode.h"
#include "chgmode_regs.h"
#include "kx_usb_host.h"

enum bc_mode { BC_MODE_CDP = 0, BC_MODE_DCP = 1, BC_MODE_SDP = 2 };

#define UPHY_W24_CDP		0x80

unsigned int bc_switch;
EXPORT_SYMBOL_GPL(bc_switch);

static void bc_write_reset_ctrl(unsigned int port)
{
	/* the same two bits in both half-words */
	u32 bits = (1u << (port + 8)) | (1u << (port + 6));

	writel(bits * 0x10001, KX_RESET_CTRL);
}

static void bc_set_mode(unsigned int port, unsigned int mode)
{
	switch (mode) {
	case BC_MODE_DCP:
		pr_notice("Enable port %d DCP\n", port);
		writel(dcp_cfg16_value, KX_UPHY_WORD(port, UPHY_CFG16));
		writel(dcp_cfg17_value, KX_UPHY_WORD(port, UPHY_CFG17));
		break;
	case BC_MODE_CDP:
		pr_notice("Enable port %d CDP\n", port);
		writel(cdp_cfg16_value, KX_UPHY_WORD(port, UPHY_CFG16));
		writel(readl(KX_UPHY_WORD(port, UPHY_W24)) | UPHY_W24_CDP,
		       KX_UPHY_WORD(port, UPHY_W24));
		writel(cdp_cfg17_value, KX_UPHY_WORD(port, UPHY_CFG17));
		break;
	case BC_MODE_SDP:
		pr_notice("Enable port %d SDP\n", port);
		writel(sdp_cfg16_value, KX_UPHY_WORD(port, UPHY_CFG16));
		writel(sdp_cfg17_value, KX_UPHY_WORD(port, UPHY_CFG17));
		break;
	}
}

static ssize_t store_bc_switch(struct module_attribute *attr,
			       struct module_kobject *mk, const char *buf,
			       size_t n)
{
	unsigned int value, port, mode;
	int ret;

	ret = kstrtouint(buf, 0, &value);
	if (ret)
		return ret;
	/* work on our own copy: another writer may change bc_switch meanwhile */
	bc_switch = value;
	port = value & 0x3;
	mode = (value >> 8) & 0xff;
	if (!(kx_port_enabled & (1u << port))) {
		pr_notice("%s,port %d not support\n", __func__, port);
		return n;
	}

	down(&usb_ic_reset_sem[port]);
	bc_write_reset_ctrl(port);
	pr_notice("BC switch %x %x\n", value, mode);
	bc_set_mode(port, mode);
	up(&usb_ic_reset_sem[port]);
	return n;
}

/* Write-only in effect: reading yields no bytes. */
static ssize_t show_bc_switch(struct module_attribute *attr,
			      struct module_kobject *mk, char *buf)
{
	return 0;
}

struct module_attribute bc_switch_attr =
	__ATTR(bc_switch, 0644, show_bc_switch, store_bc_switch);
