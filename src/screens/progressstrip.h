// A progress bar with the time still to go beside it ("残り約N分"), as the busy
// window and the main screen's status bar show a command's ProgressReport.
// While the total is not known the bar is busy and shows no figure.
#pragma once
#include <QWidget>

#include "common/progress.h"

class QLabel;
class QProgressBar;

namespace velmo::screens {

class ProgressStrip : public QWidget {
  Q_OBJECT
 public:
  explicit ProgressStrip(QWidget* parent = nullptr);

  // Shows how far the command is: the bar with its whole percentage (rounded
  // down: 100 % only once everything is done), or busy while the total is not
  // known; the time left when it is known.
  void showReport(const ProgressReport& report);
  // Busy, no figure, no time left: the command runs, how far is not known yet.
  void showUnknown();
  // The command has ended: a busy bar is hidden, a bar with a figure keeps it;
  // the time left goes.
  void stop();

  // The percentage shown ("" while busy or hidden); the text beside the bar.
  QString figure() const;
  QString remaining() const;
  bool busy() const;

  QProgressBar* bar = nullptr;
  QLabel* lblRemaining = nullptr;
};

}  // namespace velmo::screens
