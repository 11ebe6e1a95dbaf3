// SPDX-License-Identifier: GPL-2.0
/*
 * Test stand-in for the chip's USB host driver.
 *
 * Exports what the charging-mode module expects of the host driver:
 * kx_port_enabled (bit p set when host port p is in use; module parameter),
 * usb_ic_reset_sem (one semaphore per port, taken around a port's reset) and
 * uphy_init_sem (guards the PHY set-up). Instead of the chip's register space
 * it exports kx_reg_window, a memory window laid out like that space, whose
 * words all start as KX_WINDOW_FILL.
 *
 * debugfs (kx_usb_host/):
 *   registers  the reset-control word and words 3, 16, 17, 24 of each PHY
 *   semaphores the counts of uphy_init_sem and of each reset semaphore
 *   waiters    the number of tasks sleeping on each of them, same lines
 *   reset_sem  write "<port> 1" to take a port's reset semaphore, as the
 *              host driver does around a reset, and "<port> 0" to give it
 */
#include <linux/module.h>
#include <linux/semaphore.h>
#include <linux/slab.h>
#include <linux/debugfs.h>
#include <linux/seq_file.h>
#include <linux/uaccess.h>

#define KX_USB_PORTS		4
#define KX_WINDOW_SIZE		0x5000	/* covers the PHY blocks of all ports */
#define KX_WINDOW_FILL		0x5a5a5a01
#define KX_RESET_CTRL		0x0c
#define KX_PHY(p, word)		(0x4a80 + 0x80 * (p) + 4 * (word))

u8 kx_port_enabled;
module_param(kx_port_enabled, byte, 0644);
MODULE_PARM_DESC(kx_port_enabled, "bit p set: host port p is in use");
EXPORT_SYMBOL_GPL(kx_port_enabled);

struct semaphore usb_ic_reset_sem[KX_USB_PORTS];
EXPORT_SYMBOL_GPL(usb_ic_reset_sem);

struct semaphore uphy_init_sem;
EXPORT_SYMBOL_GPL(uphy_init_sem);

void __iomem *kx_reg_window;
EXPORT_SYMBOL_GPL(kx_reg_window);

#define KX_PHY_REGS(p) \
	{ "port" #p "_w3", KX_PHY(p, 3) }, \
	{ "port" #p "_w16", KX_PHY(p, 16) }, \
	{ "port" #p "_w17", KX_PHY(p, 17) }, \
	{ "port" #p "_w24", KX_PHY(p, 24) }

static const struct debugfs_reg32 kx_regs[] = {
	{ "reset_ctrl", KX_RESET_CTRL },
	KX_PHY_REGS(0), KX_PHY_REGS(1), KX_PHY_REGS(2), KX_PHY_REGS(3),
};

static struct debugfs_regset32 kx_regset = {
	.regs = kx_regs,
	.nregs = ARRAY_SIZE(kx_regs),
};

static struct dentry *kx_debugfs;

#ifndef DEFINE_SHOW_ATTRIBUTE
/*
 * Arrived in 4.16 (a vendor tree may have it earlier): the read-only
 * seq_file of one show function.
 */
#define DEFINE_SHOW_ATTRIBUTE(__name)					\
static int __name##_open(struct inode *inode, struct file *file)	\
{									\
	return single_open(file, __name##_show, inode->i_private);	\
}									\
									\
static const struct file_operations __name##_fops = {			\
	.owner = THIS_MODULE,						\
	.open = __name##_open,						\
	.read = seq_read,						\
	.llseek = seq_lseek,						\
	.release = single_release,					\
}
#endif

static int semaphores_show(struct seq_file *s, void *unused)
{
	int p;

	seq_printf(s, "uphy_init %u\n", READ_ONCE(uphy_init_sem.count));
	for (p = 0; p < KX_USB_PORTS; p++)
		seq_printf(s, "reset%d %u\n", p,
			   READ_ONCE(usb_ic_reset_sem[p].count));
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(semaphores);

static unsigned int sem_waiters(struct semaphore *sem)
{
	struct list_head *pos;
	unsigned long flags;
	unsigned int n = 0;

	raw_spin_lock_irqsave(&sem->lock, flags);
	list_for_each(pos, &sem->wait_list)
		n++;
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return n;
}

static int waiters_show(struct seq_file *s, void *unused)
{
	int p;

	seq_printf(s, "uphy_init %u\n", sem_waiters(&uphy_init_sem));
	for (p = 0; p < KX_USB_PORTS; p++)
		seq_printf(s, "reset%d %u\n", p,
			   sem_waiters(&usb_ic_reset_sem[p]));
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(waiters);

static ssize_t reset_sem_write(struct file *file, const char __user *ubuf,
			       size_t count, loff_t *ppos)
{
	char buf[16];
	unsigned int port, take;

	if (count >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, count))
		return -EFAULT;
	buf[count] = '\0';
	if (sscanf(buf, "%u %u", &port, &take) != 2 || port >= KX_USB_PORTS)
		return -EINVAL;
	if (take)
		down(&usb_ic_reset_sem[port]);
	else
		up(&usb_ic_reset_sem[port]);
	return count;
}

static const struct file_operations reset_sem_fops = {
	.owner = THIS_MODULE,
	.write = reset_sem_write,
};

static int __init kx_usb_host_init(void)
{
	u32 *words;
	int i;

	words = kmalloc(KX_WINDOW_SIZE, GFP_KERNEL);
	if (!words)
		return -ENOMEM;
	for (i = 0; i < KX_WINDOW_SIZE / 4; i++)
		words[i] = KX_WINDOW_FILL;
	kx_reg_window = (void __force __iomem *)words;

	sema_init(&uphy_init_sem, 1);
	for (i = 0; i < KX_USB_PORTS; i++)
		sema_init(&usb_ic_reset_sem[i], 1);

	kx_regset.base = kx_reg_window;
	kx_debugfs = debugfs_create_dir("kx_usb_host", NULL);
	debugfs_create_regset32("registers", 0444, kx_debugfs, &kx_regset);
	debugfs_create_file("semaphores", 0444, kx_debugfs, NULL,
			    &semaphores_fops);
	debugfs_create_file("waiters", 0444, kx_debugfs, NULL, &waiters_fops);
	debugfs_create_file("reset_sem", 0200, kx_debugfs, NULL,
			    &reset_sem_fops);
	return 0;
}

static void __exit kx_usb_host_exit(void)
{
	debugfs_remove_recursive(kx_debugfs);
	kfree((void __force *)kx_reg_window);
}

module_init(kx_usb_host_init);
module_exit(kx_usb_host_exit);
MODULE_DESCRIPTION("USB host driver stand-in with a register window (test)");
MODULE_LICENSE("GPL");
