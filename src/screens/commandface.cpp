#include "screens/commandface.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "common/func.h"
#include "common/globals.h"
#include "screens/progressstrip.h"
#include "screens/screenutil.h"

namespace velmo::screens {

namespace {
void (*gWatcher)(frmBusy*) = nullptr;
}

void SetBusyWindowWatcher(void (*watcher)(frmBusy*)) { gWatcher = watcher; }

ScreenCommandUi::ScreenCommandUi(QWidget* owner, StatusSink* status) : owner_(owner), status_(status) {}

// The busy window stays open after the command, until the member closes it:
// closing it then must not reach this face any more. The status bar's
// progress goes with the command.
ScreenCommandUi::~ScreenCommandUi() {
  QObject::disconnect(closedEarlyWatch_);
  if (ProgressStrip* bar = last_ ? statusBar() : nullptr) {
    bar->hide();
    bar->showUnknown();
  }
}

void ScreenCommandUi::setStatus(const std::string& text) {
  if (status_) {
    status_->setStatusText(text);
    status_->refresh();
  }
}

void ScreenCommandUi::showBusy(const std::string& caption) {
  if (!busy_) {
    busy_ = new frmBusy(owner_);
    busy_->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the window through its frame while the work runs asks for a cancel too.
    closedEarlyWatch_ = QObject::connect(busy_, &QDialog::finished, busy_, [this]() {
      if (busy_ && busy_->cmdCancel->text() == "キャンセル") closedEarly_ = true;
    });
  }
  // The window keeps its own caption unless the caller names one.
  if (!caption.empty()) busy_->setWindowTitle(Q(caption));
  if (last_) busy_->progress->showReport(*last_);
  busy_->show();
  busy_->raise();
  if (gWatcher) gWatcher(busy_);
  DoEvents();
}

void ScreenCommandUi::setBusyText(const std::string& text) {
  // Once a cancel is accepted its notice stays until the work has ended; the
  // caller's closing words ("キャンセルしました") then show.
  if (busy_ && (busy_->mstrCancel != "1" || busy_->ended())) busy_->lblSyori->setText(Q(text));
  DoEvents();
}

void ScreenCommandUi::setBusyCaption(const std::string& caption) {
  if (busy_) busy_->setWindowTitle(Q(caption));
}

void ScreenCommandUi::endBusy() {
  if (busy_) busy_->syoriEnd();
}

void ScreenCommandUi::closeBusy() {
  if (busy_) busy_->close();
}

bool ScreenCommandUi::cancelRequested() {
  DoEvents();
  return closedEarly_ || (busy_ && busy_->mstrCancel == "1");
}

void ScreenCommandUi::setWaitCursor(bool on) {
  if (on && !wait_) wait_ = std::make_unique<CHourglass>();
  if (!on) wait_.reset();
}

void ScreenCommandUi::progress(const ProgressReport& report) {
  last_ = report;
  if (busy_ && !busy_->ended()) busy_->progress->showReport(report);
  if (ProgressStrip* bar = statusBar()) {
    bar->showReport(report);
    bar->show();
    if (status_) status_->refresh();
  }
  DoEvents();
}

ProgressStrip* ScreenCommandUi::statusBar() {
  if (!status_ || !owner_) return nullptr;
  return owner_->findChild<ProgressStrip*>("StatusBar1Progress");
}

void ScreenCommandUi::refillMasterGrid() {
  if (refillMasters_) refillMasters_();
}

}  // namespace velmo::screens
