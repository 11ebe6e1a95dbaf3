/* SPDX-License-Identifier: GPL-2.0 */
#ifndef CHGMODE_H
#define CHGMODE_H

#include <linux/module.h>

/* PHY values per port type, module parameters of chgmode_main.c */
extern unsigned int sdp_cfg16_value, sdp_cfg17_value;
extern unsigned int dcp_cfg16_value, dcp_cfg17_value;
extern unsigned int cdp_cfg16_value, cdp_cfg17_value;

extern struct module_attribute bc_switch_attr;

#endif /* CHGMODE_H */
