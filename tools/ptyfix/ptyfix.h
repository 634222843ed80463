/* What the preload library's wrappers share (ptyfix.c, ptyfix_time64.c). */
#ifndef QUORVEL_PTYFIX_H
#define QUORVEL_PTYFIX_H

/* The real ioctl's result, with a terminal's failed modem-line request answered as hardware. */
int quorvel_ptyfix_after_ioctl(int fd, unsigned long request, void* argument, int result);

/* 1 when a failed stat() of path may be a COM port's link that leads nowhere: the caller then
 * reports the link itself (lstat), so that Wine opens the path and fails. */
int quorvel_ptyfix_may_be_dangling_com_link(const char* path, int result);

#endif
