// Fixtures of the tests that drive the program's main dialog in-process (DialogDriver.h): the
// dialog opened on the test thread, and the boxes it would show recorded instead (BoxRecorder.h)
// with the check that none came up unexpectedly. A fixture closes its dialog in its own
// TearDown, before what the dialog used (a module, a port) goes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoxRecorder.h"
#include "DialogDriver.h"

namespace quorvel::winsupport {

class CDialogFixture : public testing::Test, public CDialogDriver {
 protected:
  // Creates the dialog modelessly on this thread; a fatal failure when that fails.
  void OpenDialog() {
    m_dlg.emplace();
    ASSERT_TRUE(m_dlg->Create());
  }
};

// The recorder as a fixture's first base: it is in place before the dialog is made and after
// it is gone, so that no box of the dialog's reaches the screen, where nobody would close it.
class CBoxRecording {
 protected:
  CBoxRecorder m_boxes;
};

class CRecordedDialogFixture : public CBoxRecording, public CDialogFixture {
 protected:
  // No failure box came up, save those the test expected and cleared. Checked after the dialog
  // is closed: a fault in its closing shows one too.
  void ExpectNoFailureBox() const {
    const std::vector<std::string> failures = m_boxes.Failures();
    EXPECT_TRUE(failures.empty()) << failures.front();
  }
  // No message box of the application came up.
  void ExpectNoMessageBox() const {
    const std::vector<std::string> boxes = m_boxes.Boxes();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
  }
};

}  // namespace quorvel::winsupport
