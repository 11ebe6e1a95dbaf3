// `isp --version`.
#ifndef ISP_VERSION_H
#define ISP_VERSION_H

// Prints "isp <project version>" and returns the exit status 0.
int print_version(void);

#endif
