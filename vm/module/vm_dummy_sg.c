// SPDX-License-Identifier: GPL-2.0
/*
 * Loaded by the test machine (vm/guest-setup) right after dummy_hcd.
 *
 * usbcore refuses a bulk URB whose scatter-gather pieces, but for the last,
 * are not whole packets, unless the host controller declares that it takes
 * any shape (usb_bus.no_sg_constraint). xHCI declares it; dummy_hcd, which
 * copies each packet across pieces anyway, does not. At SuperSpeed (1024-byte
 * packets) a read whose first piece is 3584 bytes (a page cache page partly
 * up to date, a direct read into a buffer 512 bytes into a page) then fails
 * with -EINVAL before it reaches the bus, usb-storage resets the device and
 * the command ends in DID_ERROR. A user's drive sits behind xHCI: so the
 * test machine's controller says what xHCI says.
 */
#include <linux/module.h>
#include <linux/string.h>
#include <linux/usb.h>

static int take_any_shape(struct usb_device* udev, void* unused) {
    struct usb_bus* bus = udev->bus;

    if (!udev->parent && !strcmp(dev_driver_string(bus->controller), "dummy_hcd")) {
        bus->no_sg_constraint = 1;
        dev_info(&udev->dev, "takes scatter-gather pieces of any length\n");
    }
    return 0;
}

static int __init vm_dummy_sg_init(void) {
    return usb_for_each_dev(NULL, take_any_shape);
}

static void __exit vm_dummy_sg_exit(void) {}

module_init(vm_dummy_sg_init);
module_exit(vm_dummy_sg_exit);
MODULE_DESCRIPTION("dummy_hcd takes scatter-gather lists as xHCI does");
MODULE_LICENSE("GPL");
