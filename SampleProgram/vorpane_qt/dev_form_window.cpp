#include "dev_form_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "ui_dev_form_window.h"
#include "waveform_window.h"

namespace vorpane {
namespace {

// Swallows wheel events: a list under the pointer is not changed by scrolling past it.
class WheelBlocker final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Wheel) return true;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

DevFormWindow::DevFormWindow(const PelmorApi& api, DialogService& dialogs)
    // A window of its own, transient for no other: the window manager places, stacks and
    // minimises it independently of the main window.
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::DevFormWindow>()),
      dialogs_(dialogs) {
  ui_->setupUi(this);
  setFixedSize(size());
  view_ = std::make_unique<QtPanelView>(*this, dialogs);
  form_ = std::make_unique<DevForm>(api, *view_, QCoreApplication::applicationName().toStdString());
  view_->setTimerHandler([this](int number) { form_->OnTimer(number); });
  form_->OnCreate();
  connectControls();
  ignoreWheelOnLists();
  makeValuesSelectable();
  waveform_ = std::make_unique<WaveformWindow>(api, *form_, *this);
  putFormInScrollArea();
}

DevFormWindow::~DevFormWindow() = default;

// Only what the user does reaches the handlers: activated and textEdited are not sent for
// changes the program makes, so writing the controls runs no handler.
void DevFormWindow::connectControls() {
  DevForm* form = form_.get();
  connect(ui_->clockOutRequest, &QLineEdit::textEdited, this,
          [form] { form->UpdateClockOutActual(); });
  connect(ui_->sampleClockRequest, &QLineEdit::textEdited, this,
          [form] { form->UpdateSampleClockActual(); });
  // The other number fields and the channels: refused values are marked as they are typed.
  for (QLineEdit* edit : {ui_->triggerLevel, ui_->hysteresis, ui_->preTrigger}) {
    connect(edit, &QLineEdit::textEdited, this, [form] { form->OnFieldEdited(); });
  }
  for (QCheckBox* box : {ui_->useCh1, ui_->useCh2}) {
    connect(box, &QCheckBox::clicked, this, [form] { form->OnFieldEdited(); });
  }
  connect(ui_->d0Mode, &QComboBox::activated, this, [form] { form->OnD0ModeChange(); });
  connect(ui_->d1Mode, &QComboBox::activated, this, [form] { form->OnD1ModeChange(); });
  connect(ui_->clockOutButton, &QPushButton::clicked, this, [form] { form->OnClockOut(); });
  connect(ui_->convertButton, &QPushButton::clicked, this, [form] { form->OnConvert(); });
  connect(ui_->startButton, &QPushButton::clicked, this, [form] { form->OnStart(); });
  connect(ui_->triggerType, &QComboBox::activated, this, [form] { form->UpdateTriggerControls(); });
  connect(ui_->clockExternal, &QRadioButton::clicked, this, [form] { form->OnClockExternal(); });
  connect(ui_->clockInternal, &QRadioButton::clicked, this, [form] { form->OnClockInternal(); });
  connect(ui_->stopButton, &QPushButton::clicked, this, [form] { form->OnStop(); });
  connect(ui_->softTriggerButton, &QPushButton::clicked, this, [form] { form->OnSoftTrigger(); });
}

void DevFormWindow::ignoreWheelOnLists() {
  auto* blocker = new WheelBlocker(this);
  for (QComboBox* list : findChildren<QComboBox*>()) {
    // The wheel neither focuses a list nor, through the filter, changes it.
    list->setFocusPolicy(Qt::StrongFocus);
    list->installEventFilter(blocker);
  }
}

void DevFormWindow::makeValuesSelectable() {
  for (QLabel* value : {ui_->d0Level, ui_->d1Level, ui_->clockOutActual, ui_->ch1Volts,
                        ui_->ch2Volts, ui_->sampleClockActual, ui_->status}) {
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
}

void DevFormWindow::putFormInScrollArea() {
  const QSize formSize = size();
  content_ = new QWidget;
  content_->setObjectName("panelForm");
  content_->setFixedSize(formSize);
  for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const bool shown = !control->isHidden();
    control->setParent(content_);  // keeps its geometry, relative to the same corner
    if (shown) control->show();
  }
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("panelScrollArea");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(false);
  scroll->setWidget(content_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  setFixedSize(formSize);
}

QSize DevFormWindow::sizeFor(const QRect& room, QSize frame) const {
  const QSize form = content_->size();
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const int roomWidth = std::max(1, room.width() - frame.width());
  const int roomHeight = std::max(1, room.height() - frame.height());
  bool tooTall = form.height() > roomHeight;
  bool tooWide = form.width() + (tooTall ? bar : 0) > roomWidth;
  tooTall = form.height() + (tooWide ? bar : 0) > roomHeight;
  return {std::min(form.width() + (tooTall ? bar : 0), roomWidth),
          std::min(form.height() + (tooWide ? bar : 0), roomHeight)};
}

QSize DevFormWindow::expectedFrameSize() const {
  const QSize frame = frameGeometry().size() - geometry().size();
  // Before its first showing the window has no frame yet: room for a title bar and borders.
  return size() + (frame.isEmpty() ? QSize(8, 32) : frame);
}

void DevFormWindow::fitScreen() {
  const QScreen* screen = this->screen();
  if (screen == nullptr) return;
  const QSize fitted = sizeFor(screen->availableGeometry(), expectedFrameSize() - size());
  if (fitted != size()) setFixedSize(fitted);
}

void DevFormWindow::placeAt(QPoint topLeft) {
  place_ = topLeft;
  placed_ = true;
  move(topLeft);
}

void DevFormWindow::showEvent(QShowEvent* event) {
  // Moved explicitly, the window is put where it was instead of where the window manager
  // would place a new one.
  fitScreen();
  if (placed_ && pos() != place_) move(place_);
  QDialog::showEvent(event);
}

void DevFormWindow::hideEvent(QHideEvent* event) {
  if (placed_ && !event->spontaneous()) place_ = pos();
  QDialog::hideEvent(event);
}

QPoint DevFormWindow::place() const {
  return isVisible() ? pos() : place_;
}

void DevFormWindow::reject() {
  close();
}

void DevFormWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (asking_) return;  // a second request while the question is open
  if (form_->IsRecording()) {
    asking_ = true;
    const bool yes = dialogs_.question(
        this,
        tr("%1 は記録中です。\n記録を終了してパネルを閉じますか?").arg(windowTitle()).toStdString(),
        QCoreApplication::applicationName().toStdString());
    asking_ = false;
    if (!yes) return;
  }
  const bool wasVisible = isVisible();
  form_->OnClose();
  event->accept();
  if (wasVisible) emit closedByUser();
}

}  // namespace vorpane
