// The boot loader's legacy script images in the tests: decoded by the
// tool's own reader (one decoder for the whole program), whose every field
// the examine tests pin on images that mkimage made.
#pragma once

#include "format/script_image.h"

#include <string>

// Decodes the image at the start of `bytes`; false when it is no script
// image or its first part, the script text, is not whole.  Its CRC32s are
// not looked at.
bool decode_script_image(const std::string &bytes, script_image *image);

// The NAND (0) or eMMC (1) script image of a packed image, found through the
// init script's fatload lines; the init script itself with medium -1.
script_image image_script(const std::string &image, int medium);
