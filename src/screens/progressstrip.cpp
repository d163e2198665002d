#include "screens/progressstrip.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include <cmath>

#include "screens/screenutil.h"

namespace velmo::screens {

namespace {
// Steps of the bar: a tenth of a percent.
constexpr int kSteps = 1000;
}  // namespace

ProgressStrip::ProgressStrip(QWidget* parent) : QWidget(parent) {
  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  bar = new QProgressBar(this);
  bar->setObjectName("barProgress");
  bar->setMinimumWidth(120);
  bar->setTextVisible(true);
  // A bar hidden at the end keeps its room: the texts around it do not move.
  QSizePolicy keep = bar->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  bar->setSizePolicy(keep);
  lay->addWidget(bar, 1);
  lblRemaining = new QLabel(this);
  lblRemaining->setObjectName("lblRemaining");
  // Room for the longest time usually shown, so that the bar does not jump.
  lblRemaining->setMinimumWidth(QFontMetrics(lblRemaining->font()).horizontalAdvance("残り約9999分") + 4);
  lay->addWidget(lblRemaining);
  showUnknown();
}

void ProgressStrip::showReport(const ProgressReport& r) {
  const std::optional<double> f = r.fraction();
  if (!f) {
    showUnknown();
    return;
  }
  bar->setVisible(true);
  bar->setRange(0, kSteps);
  const bool all = r.total && r.done >= *r.total;
  // Rounded down and short of the end until the last unit is done.
  int steps = static_cast<int>(std::floor(*f * kSteps));
  if (!all && steps >= kSteps) steps = kSteps - 1;
  if (all) steps = kSteps;
  bar->setValue(steps);
  bar->setFormat(QString::number(steps / 10) + "%");
  bar->setTextVisible(true);
  lblRemaining->setText(all ? QString() : Q(RemainingText(r.etaSeconds)));
}

void ProgressStrip::showUnknown() {
  bar->setVisible(true);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  lblRemaining->clear();
}

void ProgressStrip::stop() {
  if (busy()) bar->setVisible(false);
  lblRemaining->clear();
}

bool ProgressStrip::busy() const { return bar->maximum() == 0; }

QString ProgressStrip::figure() const { return busy() || !bar->isVisibleTo(this) ? QString() : bar->format(); }

QString ProgressStrip::remaining() const { return lblRemaining->text(); }

}  // namespace velmo::screens
