// Wrapping a script text into the boot loader's legacy script image with
// mkimage, the one way every script image of an ISP image or update package
// is made.
#pragma once

// The two facts a caller checks, each in the order it has always checked
// them: what mkimage said, and what it left.
struct wrapped_script_image {
    int status = -1;           // mkimage's exit status, as host_system gives it
    bool well_formed = false;  // the file it left is a whole script image:
                               // magic, header CRC, type, its size as the header says
};

// Runs mkimage on the text file `text_name`, writing `image_name` with the
// header's name `title`; its output is not shown.
wrapped_script_image wrap_script_text(const char *title, const char *text_name,
                                      const char *image_name);
