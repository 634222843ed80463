// Resource and control ids of the program, shared by quorvel.rc and the C++ sources.
#ifndef QUORVEL_RES_RESOURCE_H
#define QUORVEL_RES_RESOURCE_H

#define IDD_MAIN 102
#define IDI_APP 128
#define IDB_BANNER 130
// The banner drawn at twice its size, scaled down to the banner control at larger display
// scalings.
#define IDB_BANNER_LARGE 131

#define IDC_CONNECT 1000
#define IDC_PORTS 1001
#define IDC_START 1002
#define IDC_STOP 1003
#define IDC_SLEEP 1004
#define IDC_WAKE 1005
#define IDC_SCREEN_FRAME 1009
// The pressure screen window created over IDC_SCREEN_FRAME at run time; not in the template.
#define IDC_SCREEN 1102
// The status bar the dialog makes at run time, not in the template either. Its id is one that
// framework::RepositionBars places (0xE800 to 0xE8FF); the driver finds the bar by it.
#define IDC_STATUS_BAR 0xE801
// The status bar's panes, by index: "ready", and the report pane that tells the operator
// what happened last.
#define STATUS_PANE_READY 0
#define STATUS_PANE_REPORT 1

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#endif
