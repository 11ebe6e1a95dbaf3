/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The chip registers the charging-mode switch uses: the reset-control word
 * and words of each port's USB PHY block, all 32-bit.
 *
 * On the unit they sit in the kernel's fixed mapping of the chip's register
 * space. A build with CHGMODE_REG_WINDOW defined (make CHGMODE_STANDIN=y)
 * uses the window exported by the USB host driver stand-in instead.
 */
#ifndef CHGMODE_REGS_H
#define CHGMODE_REGS_H

#include <linux/io.h>

#ifdef CHGMODE_REG_WINDOW
extern void __iomem *kx_reg_window;
#define KX_REG_BASE		kx_reg_window
#else
#define KX_REG_BASE		((void __iomem *)0xf0800000)
#endif

#define KX_RESET_CTRL		(KX_REG_BASE + 0x0c)
#define KX_UPHY_WORD(p, word)	(KX_REG_BASE + 0x4a80 + 0x80 * (p) + 4 * (word))

/* PHY words this module writes; cfg16 and cfg17 of the parameter names. */
#define UPHY_W3			3
#define UPHY_CFG16		16
#define UPHY_CFG17		17
#define UPHY_W24		24

#endif /* CHGMODE_REGS_H */
