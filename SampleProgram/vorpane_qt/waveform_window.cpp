#include "waveform_window.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace vorpane {
namespace {

// The panel's form ends at this height; the button sits below it.
constexpr int kButtonGap = 4;
constexpr int kButtonHeight = 24;

// ~/.config/vorpane/vorpane.conf, whatever names the application was given.
QSettings settings() {
  return QSettings("vorpane", "vorpane");
}

}  // namespace

WaveformWindow::WaveformWindow(const PelmorApi& api, DevForm& form, QDialog& panel)
    // No parent: a window with a parent is transient for it, and Qt blocks it with every
    // dialog that is modal to that parent.
    : QWidget(nullptr, Qt::Window),
      api_(api),
      form_(form),
      plot_(new WaveformPlot(recording_, this)),
      scrollBar_(new QScrollBar(Qt::Horizontal, this)),
      readout_(new QLabel(this)),
      liveCheck_(new QCheckBox(tr("ライブ (単発変換)"), this)),
      liveTimer_(new QTimer(this)) {
  setObjectName("waveformWindow");
  resize(900, 420);

  auto* whole = new QPushButton(tr("全体"), this);
  whole->setObjectName("waveformWholeButton");
  whole->setToolTip(tr("Whole recording (the last seconds while recording)"));
  whole->setAutoDefault(false);
  liveCheck_->setObjectName("waveformLiveCheck");
  liveCheck_->setToolTip(
      tr("Live view from single conversions, about 4 points/s, while no recording runs; "
         "not recorded"));
  scrollBar_->setObjectName("waveformScrollBar");
  readout_->setObjectName("waveformReadout");
  readout_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  auto* tools = new QHBoxLayout;
  tools->addWidget(whole);
  tools->addWidget(liveCheck_);
  tools->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addLayout(tools);
  layout->addWidget(plot_, 1);
  layout->addWidget(scrollBar_);
  layout->addWidget(readout_);

  recording_.setChangeHandler([this] { recordingChanged(); });
  form_.setRecordingListener(&recording_);
  connect(whole, &QPushButton::clicked, plot_, &WaveformPlot::showWhole);
  connect(plot_, &WaveformPlot::readoutChanged, readout_, &QLabel::setText);
  connect(plot_, &WaveformPlot::viewChanged, this, &WaveformWindow::syncScrollBar);
  // syncScrollBar blocks the bar's signals: only the user's moves reach here.
  connect(scrollBar_, &QScrollBar::valueChanged, this,
          [this](int value) { plot_->showPairs(value, plot_->visiblePairs()); });
  connect(liveCheck_, &QCheckBox::toggled, this, &WaveformWindow::setLive);
  connect(liveTimer_, &QTimer::timeout, this, &WaveformWindow::takeLivePoint);

  // Opened from the panel: a button below its controls, and its context menu.
  auto* button = new QPushButton(tr("波形"), &panel);
  button->setObjectName("waveformButton");
  button->setToolTip("Waveform");
  button->setAutoDefault(false);
  const int top = panel.height() + kButtonGap - 6;
  button->setGeometry(18, top, 81, kButtonHeight);
  panel.setFixedSize(panel.width(), top + kButtonHeight + 6);
  connect(button, &QPushButton::clicked, this, &WaveformWindow::showAndRaise);
  auto* action = new QAction(tr("波形を表示"), &panel);
  action->setToolTip("Show the waveform");
  connect(action, &QAction::triggered, this, &WaveformWindow::showAndRaise);
  panel.addAction(action);
  panel.setContextMenuPolicy(Qt::ActionsContextMenu);
}

WaveformWindow::~WaveformWindow() {
  if (isVisible()) settings().setValue(settingsKey(), saveGeometry());
  form_.setRecordingListener(nullptr);
}

QString WaveformWindow::settingsKey() const {
  return QString("waveform/%1/geometry").arg(form_.deviceId());
}

void WaveformWindow::showAndRaise() {
  setWindowTitle(tr("ID = %1  波形").arg(form_.deviceId()));
  if (!geometryRestored_) {
    geometryRestored_ = true;
    const QByteArray saved = settings().value(settingsKey()).toByteArray();
    if (!saved.isEmpty()) restoreGeometry(saved);
  }
  fitScreen();
  show();
  raise();
  activateWindow();
}

void WaveformWindow::fitScreen() {
  const QScreen* screen = this->screen();
  if (screen == nullptr) return;
  const QRect room = screen->availableGeometry();
  QSize frame = frameGeometry().size() - geometry().size();
  // Before its first showing the window has no frame yet: room for a title bar and borders.
  if (frame.isEmpty()) frame = QSize(8, 32);
  const QSize inside = room.size() - frame;
  // The plot stretches: the window shrinks to the screen (a large scale factor) and stays usable.
  if (width() > inside.width() || height() > inside.height()) {
    resize(std::min(width(), inside.width()), std::min(height(), inside.height()));
  }
  if (isVisible() || !testAttribute(Qt::WA_Moved)) return;
  // A place restored from another screen layout, its title bar off this screen, comes back
  // onto it; one the user chose partly off the screen stays.
  const QPoint at = pos();
  if (room.contains(at + QPoint(40, 8))) return;
  const QSize whole = size() + frame;
  move(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - whole.width())),
       std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - whole.height())));
}

void WaveformWindow::hideEvent(QHideEvent* event) {
  settings().setValue(settingsKey(), saveGeometry());
  liveCheck_->setChecked(false);  // the live view belongs to the open window
  QWidget::hideEvent(event);
}

void WaveformWindow::recordingChanged() {
  if (recording_.running() && recording_.pairs() == 0) {
    // A new recording: the live view stops, the time axis takes the actual sample period.
    liveCheck_->setChecked(false);
    const std::int32_t request = recording_.settings().samplePeriodNs;
    plot_->setSamplePeriodNs(request > 0 ? api_.IntClk(request) : 0.0);
  }
  liveCheck_->setEnabled(!recording_.running());
  plot_->recordingChanged();
}

bool WaveformWindow::liveRunning() const {
  return liveTimer_->isActive();
}

void WaveformWindow::setLive(bool on) {
  if (on && !form_.recording()) {
    livePoints_.clear();
    liveClock_.start();
    plot_->setLiveTrace(&livePoints_);
    takeLivePoint();
    if (liveCheck_->isChecked()) liveTimer_->start(kLivePeriodMs);
    return;
  }
  liveTimer_->stop();
  plot_->setLiveTrace(nullptr);
  if (liveCheck_->isChecked()) liveCheck_->setChecked(false);
}

// One single conversion of each channel, on the window thread like every library call.
void WaveformWindow::takeLivePoint() {
  if (form_.recording()) {
    setLive(false);
    return;
  }
  LivePoint point{liveClock_.elapsed() / 1000.0, {0, 0}};
  for (std::uint8_t channel = 0; channel < 2; ++channel) {
    const std::int16_t result = api_.Ad_Single(form_.deviceId(), channel, &point.code[channel]);
    if (result != 0) {
      setLive(false);
      readout_->setText(
          tr("単発変換が失敗しました (結果 %1)。ライブ表示を止めました。").arg(result));
      return;
    }
  }
  livePoints_.push_back(point);
  while (livePoints_.size() > kLivePoints) livePoints_.pop_front();
  plot_->update();
}

void WaveformWindow::syncScrollBar() {
  const double total = static_cast<double>(recording_.pairs());
  const double visible = plot_->visiblePairs();
  const QSignalBlocker block(scrollBar_);
  scrollBar_->setRange(0, static_cast<int>(std::max(0.0, std::ceil(total - visible))));
  scrollBar_->setPageStep(static_cast<int>(std::max(1.0, visible)));
  scrollBar_->setSingleStep(static_cast<int>(std::max(1.0, visible / 10)));
  scrollBar_->setValue(static_cast<int>(plot_->firstPair()));
}

}  // namespace vorpane
