/*
 * Builds the busy window shown during a long command and pages through the topics of topics.txt.
 * The constructor lays out the status text, the blinking arrow, the cancel button, the progress
 * strip and the topic panel. It then shows the topic whose number is held in the file's 16-byte
 * header, or in that header's copy in the user's state folder. Paging and cancelling move that
 * number with moveTopic and rewrite the header, so the next window starts where this one stopped.
 * cancelClicked sets mstrCancel for the command to poll, syoriEnd turns the cancel button into a
 * close button, and ended() reads that button text back.
 */
#include "screens/frmbusy.h"

#include <QCloseEvent>
#include <QDate>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <fstream>

#include "common/func.h"
#include "common/globals.h"
#include "common/text.h"
#include "screens/progressstrip.h"
#include "screens/screenutil.h"

namespace velmo::screens {

namespace {
// A function-local static, so a month set through SetMonthForTests holds for every later window
// until it is set again; an empty value means the real month.
std::string& monthOverride() {
  static std::string m;
  return m;
}
std::string currentMonth() {
  if (!monthOverride().empty()) return monthOverride();
  return S(QDate::currentDate().toString("MM"));
}
std::string topicsPath() { return ProgramDir() + "topics.txt"; }
// The topic counter lives in the header of topics.txt; where the program folder
// cannot be written, a copy of that 16-byte header in the user's state folder
// holds it.
std::string counterPath() {
  return ProgramDirWritable() ? topicsPath() : UserFolderPath(UserFolder::State) + "topics.next";
}
// Any text stoi cannot read, including an empty field, counts as 0.
int number(const std::string& s) {
  try {
    return std::stoi(s);
  } catch (...) {
    return 0;
  }
}
// The text between marker and the next "]" (or the next two characters for seasons).
std::string after(const std::string& line, const std::string& marker, size_t n) {
  size_t p = line.find(marker);
  if (p == std::string::npos) return "";
  // substr stops at the end of the line, so a marker near the end yields fewer than n characters.
  return line.substr(p + marker.size(), n);
}

const char* const kIntro =
    "処理が終わるまで、ＫＯＶＡのデータにまつわるトピックスをお楽しみください。\n"
    "「前のトピック」「次のトピック」でトピックをめくれます。\n"
    "「キャンセル」で処理を切りのいいところで中断します。";
}  // namespace

// Two-digit months compare as text in calendar order. When from <= to the range is plain, so "04"
// to "06" holds for "05". Otherwise it wraps the year end: "11" to "02" holds for "12" and "01"
// but not for "05". An empty `to` falls into the wrap branch and holds from `from` through "12".
bool isInSeason(const std::string& m, const std::string& f, const std::string& t) {
  if (f <= t) return f <= m && m <= t;
  return (f <= m && m <= "12") || ("01" <= m && m <= t);
}

void frmBusy::SetMonthForTests(const std::string& month) { monthOverride() = month; }

frmBusy::frmBusy(QWidget* parent) : QDialog(parent) {
  setObjectName("frmBusy");
  setWindowTitle("只今処理中です。しばらくお待ちください。");
  auto* lay = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  lblSyori = new QLabel("只今処理中です。", this);
  lblSyori->setObjectName("lblSyori");
  lblSyori->setWordWrap(true);
  QFont big = lblSyori->font();
  big.setPointSizeF(big.pointSizeF() * 1.25);
  big.setBold(true);
  lblSyori->setFont(big);
  // Room for two lines: the cancel notice is the longest text it shows.
  lblSyori->setMinimumHeight(2 * QFontMetrics(big).lineSpacing() + 6);
  // Hiding the blinking text must not move the others.
  QSizePolicy keep = lblSyori->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  lblSyori->setSizePolicy(keep);
  top->addWidget(lblSyori, 1);
  lblYajirusi = new QLabel("⇒", this);
  lblYajirusi->setObjectName("lblYajirusi");
  lblYajirusi->setFont(big);
  // The arrow takes the same keep-size policy because syoriEnd makes it the blinking label.
  lblYajirusi->setSizePolicy(keep);
  lblYajirusi->hide();
  top->addWidget(lblYajirusi);
  cmdCancel = new QPushButton("キャンセル", this);
  cmdCancel->setObjectName("cmdCancel");
  cmdCancel->setMinimumWidth(110);
  top->addWidget(cmdCancel);
  lay->addLayout(top);
  progress = new ProgressStrip(this);
  progress->setObjectName("progress");
  lay->addWidget(progress);

  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::StyledPanel);
  auto* grid = new QGridLayout(frame);
  lblDaimei = new QLabel("ＫＯＶＡ競馬トピックス", frame);
  lblDaimei->setObjectName("lblDaimei");
  QFont title = lblDaimei->font();
  title.setBold(true);
  lblDaimei->setFont(title);
  lblDaimei->setWordWrap(true);
  grid->addWidget(lblDaimei, 0, 0, 1, 2);
  img1 = new QLabel(frame);
  img1->setObjectName("img1");
  img1->setFixedSize(200, 150);
  img1->setAlignment(Qt::AlignCenter);
  grid->addWidget(img1, 1, 0, Qt::AlignTop);
  txtHonbun = new QTextEdit(frame);
  txtHonbun->setObjectName("txtHonbun");
  txtHonbun->setReadOnly(true);
  // The intro stays in the panel when topics.txt is missing or has no topic at the stored number,
  // because showTopic then changes nothing.
  txtHonbun->setPlainText(kIntro);
  txtHonbun->setMinimumSize(340, 150);
  grid->addWidget(txtHonbun, 1, 1);
  auto* pages = new QHBoxLayout;
  pages->addStretch();
  cmdPre = new QPushButton("前のトピック", frame);
  cmdPre->setObjectName("cmdPre");
  cmdNext = new QPushButton("次のトピック", frame);
  cmdNext->setObjectName("cmdNext");
  pages->addWidget(cmdPre);
  pages->addWidget(cmdNext);
  grid->addLayout(pages, 2, 0, 1, 2);
  lay->addWidget(frame, 1);

  timBlink = new QTimer(this);
  timBlink->setObjectName("timBlink");
  // Every 200 ms, blink toggles whichever label blinkTarget_ names: the status text while the work
  // runs, the arrow after syoriEnd.
  timBlink->setInterval(200);
  connect(timBlink, &QTimer::timeout, this, &frmBusy::blink);
  connect(cmdCancel, &QPushButton::clicked, this, &frmBusy::cancelClicked);
  // Paging moves the stored number first, then rereads the file from the top to show that topic.
  connect(cmdNext, &QPushButton::clicked, this, [this]() {
    moveTopic(+1);
    showTopic();
  });
  connect(cmdPre, &QPushButton::clicked, this, [this]() {
    moveTopic(-1);
    showTopic();
  });

  loadPicture("velmo_Rogo.jpg");
  SetOpeningSize(this, 600);
  RestorePosition(this, "frmBusy");
  mstrCancel = "0";
  blinkTarget_ = lblSyori;
  timBlink->start();
  showTopic();
}

frmBusy::~frmBusy() = default;

void frmBusy::blink() {
  if (blinkTarget_) blinkTarget_->setVisible(!blinkTarget_->isVisible());
}

void frmBusy::loadPicture(const std::string& name) {
  std::string path = ProgramDir() + "pic/" + name;
  // A missing picture falls back to the logo; if that cannot load either, the null pixmap clears
  // the image.
  if (!FileExists(path)) path = ProgramDir() + "pic/velmo_Rogo.jpg";
  QPixmap p(Q(path));
  if (!p.isNull()) p = p.scaled(img1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  img1->setPixmap(p);
}

void frmBusy::showTopic() {
  // The file is read afresh on each call. Its first line is the header, and each topic begins with
  // a line starting with ■, followed by a title line and body lines.
  std::ifstream in(topicsPath(), std::ios::binary);
  if (!in) return;
  std::string raw;
  if (!std::getline(in, raw)) return;
  // Each line loses a trailing carriage return and is decoded from CP932 before any search.
  auto clean = [](std::string s) {
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return text::decodeCp932(s);
  };
  std::string header = clean(raw);
  // h_ is kept for the wrap-around in moveTopic; n is the stored number of the topic to show.
  h_ = number(text::midChars(header, 4, 4));
  int n = number(text::midChars(header, 12, 4));
  // When the counter lives in the state folder, its 16 bytes supply the number instead. moveTopic
  // writes the four digits at byte 11, after seven header bytes and "NEXT".
  if (counterPath() != topicsPath()) {
    char kept[16] = {};
    std::ifstream k(counterPath(), std::ios::binary);
    k.read(kept, 16);
    if (k.gcount() == 16) n = number(std::string(kept + 11, 4));
  }
  int count = 0;
  std::string line;
  bool have = false;
  while (true) {
    if (!have) {
      if (!std::getline(in, raw)) return;  // the file ended before a topic was shown
      line = clean(raw);
    }
    have = false;
    // Only heading lines are counted; the title and body lines between headings are passed over
    // here.
    if (!text::startsWith(line, "■")) continue;
    ++count;
    if (count < n) continue;
    if (line.find("時期=[") != std::string::npos) {
      // A season such as "04-06" splits into from "04" and to "06"; a shorter value leaves `to`
      // empty.
      const std::string season = after(line, "時期=[", 5);  // "04-06"
      const std::string from = season.substr(0, 2);
      const std::string to = season.size() >= 5 ? season.substr(3, 2) : std::string();
      // When isInSeason accepts the current month, n rises together with count, so the next
      // heading is tested; n_ then records the number actually shown.
      if (isInSeason(currentMonth(), from, to)) {
        n = n + 1;
        continue;
      }
    }
    n_ = n;
    // pic=[name] names the picture; when there is no closing bracket, the rest of the line is
    // taken.
    if (size_t p = line.find("pic=["); p != std::string::npos) {
      size_t e = line.find(']', p);
      loadPicture(line.substr(p + 5, e == std::string::npos ? std::string::npos : e - p - 5));
    }
    std::string title;
    if (std::getline(in, raw)) title = clean(raw);
    lblDaimei->setText(Q(title));
    std::string body;
    // The body runs to the next heading or to the end of the file; the heading line that stops it
    // is not added.
    while (std::getline(in, raw)) {
      line = clean(raw);
      if (text::startsWith(line, "■")) break;
      body += line + "\n";
    }
    txtHonbun->setPlainText(Q(body));
    return;
  }
}

void frmBusy::moveTopic(int step) {
  // The number wraps at both ends using h_ from the header. With h_ = 10, +1 from 9 gives 10,
  // which becomes 1, and -1 from 1 gives 0, which becomes 10.
  n_ += step;
  if (n_ == h_) n_ = 1;
  if (n_ == 0) n_ = h_;
  char head[16] = {};
  {
    std::ifstream in(topicsPath(), std::ios::binary);
    in.read(head, 16);
    // Without a full 16-byte header nothing is written, so a short or missing file leaves the
    // counter as it was.
    if (in.gcount() < 16) return;
  }
  char num[8];
  // A negative number is written as 0, and a larger one keeps its last four digits; n_ = 7 gives
  // "0007".
  std::snprintf(num, sizeof num, "%04d", n_ < 0 ? 0 : n_ % 10000);
  // Seven header bytes, "NEXT", four digits and one space make exactly 16 bytes; resize holds the
  // length at 16.
  std::string out = std::string(head, 7) + "NEXT" + num + "                ";
  out.resize(16);
  const std::string path = counterPath();
  if (path != topicsPath()) {
    MakeDirAll(UserFolderPath(UserFolder::State));
    // The state copy is rewritten whole, after its folder is created.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(out.data(), 16);
    return;
  }
  // The file is opened for reading and writing so that the write replaces only the first 16 bytes
  // in place and keeps the topics after them.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) return;
  f.write(out.data(), 16);
}

void frmBusy::cancelClicked() {
  // The caption tells the two stages apart: while the work runs the button requests a cancel, and
  // after syoriEnd it closes the window.
  if (cmdCancel->text() == "キャンセル") {
    mstrCancel = "1";
    lblSyori->setText("キャンセル処理を受け付けました。切りのいいところで処理を中断します。");
    // Blinking stops with the label forced visible, so the notice cannot stay hidden on an off
    // beat. setBusyText in the command face leaves the notice in place until the work has ended.
    timBlink->stop();
    lblSyori->setVisible(true);
  } else if (cmdCancel->text() == "閉じる") {
    close();
  }
  // Both branches advance the stored number without showing it here, so the next busy window opens
  // on the following topic.
  moveTopic(+1);
}

void frmBusy::syoriEnd() {
  progress->stop();
  lblSyori->setVisible(true);
  cmdCancel->setText("閉じる");
  lblYajirusi->setVisible(true);
  blinkTarget_ = lblYajirusi;
  // A cancel may have stopped the timer; it restarts so the arrow blinks.
  if (!timBlink->isActive()) timBlink->start();
}

// This reads the caption that syoriEnd sets, so the two captions must change together.
bool frmBusy::ended() const { return cmdCancel->text() == "閉じる"; }

void frmBusy::hideEvent(QHideEvent* e) {
  // Blinking stops once the window is out of sight, and the position is saved for the next
  // RestorePosition.
  timBlink->stop();
  SavePosition(this, "frmBusy", false);
  QDialog::hideEvent(e);
}

}  // namespace velmo::screens
