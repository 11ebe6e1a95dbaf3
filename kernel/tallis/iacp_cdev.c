// SPDX-License-Identifier: GPL-2.0
/*
 * Character device "iacp": register reads and writes from user space.
 *
 * read(), write() and ioctl() all take a struct iacp_xfer; the byte count of
 * read() and write() and the file position play no part. A 32-bit process
 * on a 64-bit kernel passes the record with 32-bit pointers (struct
 * iacp_xfer32): read and write tell it by in_compat_syscall(), and its
 * ioctls come through .compat_ioctl.
 *
 * The driver's messages keep the alert level and the texts that the unit's
 * log readers know them by.
 */
#include <linux/cdev.h>
#include <linux/compat.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include "iacp_cdev.h"
#include "iacp_uapi.h"
#include "tallis_bus.h"
#include "tallis_compat.h"

#define IACP_NAME	"iacp"
#define IACP_BUF_SIZE	1024

enum iacp_op { IACP_OP_NONE, IACP_OP_READ, IACP_OP_WRITE };

struct iacp_request {
	u8 reg;
	u8 len;
	u8 __user *data;
};

static dev_t iacp_devt;
static struct class *iacp_class;
/*
 * Freed with its last reference rather than at remove: a file opened before
 * the driver was unbound still holds it.
 */
static struct cdev *iacp_cdev;

#ifdef CONFIG_COMPAT
struct iacp_xfer32 {
	compat_uptr_t reg;
	compat_uptr_t len;
	compat_uptr_t data;
};
#endif

/* Copies the transfer record in the layout of the calling process. */
static int iacp_copy_record(const void __user *urec, struct iacp_xfer *rec)
{
#ifdef CONFIG_COMPAT
	if (in_compat_syscall()) {
		struct iacp_xfer32 rec32;

		if (copy_from_user(&rec32, urec, sizeof(rec32)))
			return -EFAULT;
		rec->reg = compat_ptr(rec32.reg);
		rec->len = compat_ptr(rec32.len);
		rec->data = compat_ptr(rec32.data);
		return 0;
	}
#endif
	return copy_from_user(rec, urec, sizeof(*rec)) ? -EFAULT : 0;
}

/* Copies the transfer record and the register and length it points to. */
static int iacp_fetch_request(const void __user *urec, struct iacp_request *req)
{
	struct iacp_xfer rec;

	if (!urec || iacp_copy_record(urec, &rec) ||
	    get_user(req->reg, rec.reg) || get_user(req->len, rec.len)) {
		printk(KERN_DEFAULT "user space data error!!\n");
		return TALLIS_FAILED;
	}
	req->data = rec.data;
	return 0;
}

static void iacp_log_data(const u8 *buf, u8 len)
{
	int i;

	for (i = 0; i < len; i++)
		printk(KERN_DEFAULT " data:0x%3x\n", buf[i]);
}

static int iacp_do_write(const struct iacp_request *req, u8 *buf, bool verbose)
{
	if (copy_from_user(buf, req->data, req->len)) {
		printk(KERN_DEFAULT "user space data error!!\n");
		return TALLIS_FAILED;
	}
	if (verbose)
		iacp_log_data(buf, req->len);
	return tallis_write(req->reg, buf, req->len);
}

static int iacp_do_read(const struct iacp_request *req, u8 *buf, bool verbose)
{
	int ret = tallis_read(req->reg, buf, req->len);

	if (ret)
		return ret;
	if (copy_to_user(req->data, buf, req->len)) {
		printk(KERN_DEFAULT "user space data error!!\n");
		return TALLIS_FAILED;
	}
	if (verbose)
		iacp_log_data(buf, req->len);
	return 0;
}

/*
 * One call from user space. read() and write() log what they carry;
 * an ioctl with an unknown command checks the record and does nothing.
 */
static long iacp_transfer(const void __user *urec, enum iacp_op op,
			  bool verbose)
{
	struct iacp_request req;
	long ret;
	u8 *buf;

	buf = kmalloc(IACP_BUF_SIZE, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	if (verbose && op == IACP_OP_WRITE)
		pr_alert(" write .................. \n");
	else if (verbose)
		pr_alert(" read .................. \n");
	ret = iacp_fetch_request(urec, &req);
	if (ret)
		goto out;
	if (verbose) {
		printk(KERN_DEFAULT " reg:%d\n", req.reg);
		printk(KERN_DEFAULT " len:%d\n", req.len);
	}
	switch (op) {
	case IACP_OP_WRITE:
		ret = iacp_do_write(&req, buf, verbose);
		break;
	case IACP_OP_READ:
		ret = iacp_do_read(&req, buf, verbose);
		break;
	case IACP_OP_NONE:
		ret = 0;
		break;
	}
out:
	kfree(buf);
	return ret;
}

static int iacp_open(struct inode *inode, struct file *file)
{
	pr_alert(" open iacp \n");
	return 0;
}

static int iacp_release(struct inode *inode, struct file *file)
{
	pr_alert(" release iacp \n");
	return 0;
}

static ssize_t iacp_nor_read(struct file *file, char __user *urec, size_t n,
			     loff_t *pos)
{
	return iacp_transfer(urec, IACP_OP_READ, true);
}

static ssize_t iacp_nor_write(struct file *file, const char __user *urec,
			      size_t n, loff_t *pos)
{
	return iacp_transfer(urec, IACP_OP_WRITE, true);
}

/*
 * A register write needs a descriptor open for writing, as write() does: a
 * read-only open of the node does not change the chip.
 */
static long iacp_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	enum iacp_op op = IACP_OP_NONE;

	if (cmd == IACP_IOC_WRITE) {
		if (!(file->f_mode & FMODE_WRITE))
			return -EBADF;
		op = IACP_OP_WRITE;
	} else if (cmd == IACP_IOC_READ) {
		op = IACP_OP_READ;
	}
	return iacp_transfer((const void __user *)arg, op, false);
}

#ifdef CONFIG_COMPAT
/* The command numbers are the same; the record is read as iacp_xfer32. */
static long iacp_compat_ioctl(struct file *file, unsigned int cmd,
			      unsigned long arg)
{
	return iacp_ioctl(file, cmd, (unsigned long)compat_ptr(arg));
}
#endif

static const struct file_operations iacp_fops = {
	.owner = THIS_MODULE,
	.open = iacp_open,
	.release = iacp_release,
	.read = iacp_nor_read,
	.write = iacp_nor_write,
	.unlocked_ioctl = iacp_ioctl,
#ifdef CONFIG_COMPAT
	.compat_ioctl = iacp_compat_ioctl,
#endif
};

int iacp_cdev_create(void)
{
	struct device *dev;
	int ret;

	ret = alloc_chrdev_region(&iacp_devt, 0, 1, IACP_NAME);
	if (ret) {
		pr_alert("Failed to alloc char dev region.\n");
		return ret;
	}
	iacp_cdev = cdev_alloc();
	if (!iacp_cdev) {
		pr_alert("Failed to alloc iacp device.\n");
		ret = -ENOMEM;
		goto err_region;
	}
	iacp_cdev->ops = &iacp_fops;
	iacp_cdev->owner = THIS_MODULE;
	ret = cdev_add(iacp_cdev, iacp_devt, 1);
	if (ret) {
		pr_alert("Failed to setup iacp device: %d.\n", ret);
		kobject_put(&iacp_cdev->kobj);
		goto err_region;
	}
	iacp_class = tallis_class_create(IACP_NAME);
	if (IS_ERR(iacp_class)) {
		pr_alert("Failed to create iacp device class.\n");
		ret = PTR_ERR(iacp_class);
		goto err_cdev;
	}
	dev = device_create(iacp_class, NULL, iacp_devt, NULL, "%s", IACP_NAME);
	if (IS_ERR(dev)) {
		pr_alert("Failed to create iacp device.\n");
		ret = PTR_ERR(dev);
		goto err_class;
	}
	pr_alert("Succedded to initialize iacp device.\n");
	return 0;

err_class:
	class_destroy(iacp_class);
err_cdev:
	cdev_del(iacp_cdev);
err_region:
	unregister_chrdev_region(iacp_devt, 1);
	return ret;
}

/* The node goes before its class, so nothing is left behind in sysfs. */
void iacp_cdev_destroy(void)
{
	device_destroy(iacp_class, iacp_devt);
	class_destroy(iacp_class);
	cdev_del(iacp_cdev);
	unregister_chrdev_region(iacp_devt, 1);
}
