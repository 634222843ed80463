// Resource and control ids of the program, shared by quorvel.rc and the C++ sources.
#ifndef QUORVEL_RES_RESOURCE_H
#define QUORVEL_RES_RESOURCE_H

#define IDD_MAIN 102
#define IDI_APP 128
#define IDB_BANNER 130

#define IDC_CONNECT 1000
#define IDC_PORTS 1001
#define IDC_START 1002
#define IDC_STOP 1003
#define IDC_SLEEP 1004
#define IDC_WAKE 1005
#define IDC_SCREEN_FRAME 1009
// The pressure screen window created over IDC_SCREEN_FRAME at run time; not in the template.
#define IDC_SCREEN 1102

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#endif
