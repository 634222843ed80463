// Ids of the small dialog the framework tests run.
#pragma once
#define IDD_FW_TEST 200
#define IDD_FW_LACKING 201  // the test dialog without its combo box
#define IDC_FW_BUTTON 300
#define IDC_FW_COMBO 301
#define IDC_FW_OTHER_BUTTON 302
