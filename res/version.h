// The program's version: the one place it is kept. Read by quorvel.rc (version record), by
// CMake (project version) and by scripts/package.sh (the bundle's name).
#ifndef QUORVEL_RES_VERSION_H
#define QUORVEL_RES_VERSION_H

#define QUORVEL_VERSION_MAJOR 1
#define QUORVEL_VERSION_MINOR 0
#define QUORVEL_VERSION_PATCH 0
#define QUORVEL_VERSION_BUILD 1

#define QUORVEL_VERSION_STR2(n) #n
#define QUORVEL_VERSION_STR(n) QUORVEL_VERSION_STR2(n)
// "1.0.0.1": windres joins the adjacent literals.
#define QUORVEL_VERSION_TEXT                                                                \
  QUORVEL_VERSION_STR(QUORVEL_VERSION_MAJOR) "." QUORVEL_VERSION_STR(QUORVEL_VERSION_MINOR) "." \
  QUORVEL_VERSION_STR(QUORVEL_VERSION_PATCH) "." QUORVEL_VERSION_STR(QUORVEL_VERSION_BUILD)

#endif
