/*
 * Line settings through the termios2 requests (TCGETS2, TCSETS2, TCSETSW2, TCSETSF2) where the
 * system answers them with ENOTTY: qemu's user-mode emulation, which runs Wine's 32-bit half on
 * machines whose kernel runs no 32-bit code, passes on no termios2 request ("Unsupported ioctl").
 * Wine reads and writes every serial setting that way (for baud rates off the standard list), so
 * there GetCommState and SetCommState fail on every line.
 *
 * The kernel's struct termios is the head of struct termios2; only the two speeds follow it. So a
 * refused request is answered through the plain one (TCGETS, TCSETS, TCSETSW, TCSETSF), which
 * the emulation does pass on, with the speeds carried as the standard speed codes in c_cflag: a
 * read gives the speeds of the codes, a write of a speed with no code fails with EINVAL, as the
 * kernel does for a speed a line cannot take. A system that answers termios2 never gets here.
 *
 * Only the kernel's own headers here: they and the C library's <termios.h> define the same names.
 */
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include "ptyfix.h"

/* The standard speed codes and their baud rates. */
static const struct {
  unsigned code;
  speed_t baud;
} kSpeeds[] = {{B0, 0},           {B50, 50},           {B75, 75},           {B110, 110},
               {B134, 134},       {B150, 150},         {B200, 200},         {B300, 300},
               {B600, 600},       {B1200, 1200},       {B1800, 1800},       {B2400, 2400},
               {B4800, 4800},     {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
               {B57600, 57600},   {B115200, 115200},   {B230400, 230400},   {B460800, 460800},
               {B500000, 500000}, {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000},
               {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000},
               {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000}};
enum { SPEED_COUNT = sizeof kSpeeds / sizeof kSpeeds[0] };

/* The baud rate of a speed code; 0 for a code not on the list (B0 among them). */
static speed_t BaudOfCode(unsigned code) {
  for (size_t i = 0; i < SPEED_COUNT; ++i) {
    if (kSpeeds[i].code == code) return kSpeeds[i].baud;
  }
  return 0;
}

/* The speed code of a baud rate in `code`: 0, or 1 when the rate has none. */
static int CodeOfBaud(speed_t baud, unsigned* code) {
  for (size_t i = 0; i < SPEED_COUNT; ++i) {
    if (kSpeeds[i].baud == baud) {
      *code = kSpeeds[i].code;
      return 0;
    }
  }
  return 1;
}

/* The plain request of a termios2 one; 0 for any other request. */
static unsigned long PlainRequest(unsigned long request) {
  switch (request) {
    case TCGETS2: return TCGETS;
    case TCSETS2: return TCSETS;
    case TCSETSW2: return TCSETSW;
    case TCSETSF2: return TCSETSF;
    default: return 0;
  }
}

static int ReadSettings(IoctlFunction real, int fd, struct termios2* settings) {
  struct termios plain;
  if (real(fd, TCGETS, &plain) != 0) return -1;
  memset(settings, 0, sizeof *settings);
  memcpy(settings, &plain, sizeof plain);
  const unsigned inputCode = (plain.c_cflag >> IBSHIFT) & CBAUD;
  settings->c_ospeed = BaudOfCode(plain.c_cflag & CBAUD);
  settings->c_ispeed = inputCode != 0 ? BaudOfCode(inputCode) : settings->c_ospeed;
  return 0;
}

/* The code c_cflag gives a speed (output at shift 0, input at IBSHIFT): BOTHER means the baud
 * rate given beside it. 1 when that rate has no code. */
static int SpeedCode(tcflag_t flags, unsigned shift, speed_t baud, unsigned* code) {
  *code = (flags >> shift) & CBAUD;
  if (*code != BOTHER) return 0;
  return CodeOfBaud(baud, code);
}

static int WriteSettings(IoctlFunction real, int fd, unsigned long plainRequest, const struct termios2* settings) {
  unsigned outputCode = 0;
  unsigned inputCode = 0;
  if (SpeedCode(settings->c_cflag, 0, settings->c_ospeed, &outputCode) != 0 ||
      SpeedCode(settings->c_cflag, IBSHIFT, settings->c_ispeed, &inputCode) != 0) {
    errno = EINVAL;
    return -1;
  }
  struct termios plain;
  memcpy(&plain, settings, sizeof plain);
  plain.c_cflag &= ~(tcflag_t)(CBAUD | (CBAUD << IBSHIFT));
  plain.c_cflag |= (tcflag_t)(outputCode | (inputCode << IBSHIFT));
  return real(fd, plainRequest, &plain);
}

int quorvel_ptyfix_is_termios2_request(unsigned long request) { return PlainRequest(request) != 0; }

int quorvel_ptyfix_termios2_after_refusal(IoctlFunction real, int fd, unsigned long request, void* argument) {
  const int failure = errno;
  const unsigned long plainRequest = PlainRequest(request);
  if (plainRequest == 0 || failure != ENOTTY || !isatty(fd)) {
    errno = failure;
    return -1;
  }
  if (argument == NULL) {
    errno = EFAULT;
    return -1;
  }
  if (request == TCGETS2) return ReadSettings(real, fd, argument);
  return WriteSettings(real, fd, plainRequest, argument);
}
