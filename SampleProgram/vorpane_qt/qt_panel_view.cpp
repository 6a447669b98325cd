#include "qt_panel_view.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>

#include "app_language.h"

namespace vorpane {
namespace {

// Object names of the controls in dev_form_window.ui.
const std::pair<Control, const char*> kControlNames[] = {
    {Control::D0Level, "d0Level"},
    {Control::D0Mode, "d0Mode"},
    {Control::D1Level, "d1Level"},
    {Control::D1Mode, "d1Mode"},
    {Control::ClockOut, "clockOutButton"},
    {Control::ClockOutRequest, "clockOutRequest"},
    {Control::ClockOutActual, "clockOutActual"},
    {Control::Convert, "convertButton"},
    {Control::Ch1Volts, "ch1Volts"},
    {Control::Ch2Volts, "ch2Volts"},
    {Control::TriggerType, "triggerType"},
    {Control::TriggerChannel, "triggerChannel"},
    {Control::TriggerLevel, "triggerLevel"},
    {Control::Hysteresis, "hysteresis"},
    {Control::PreTrigger, "preTrigger"},
    {Control::UseCh1, "useCh1"},
    {Control::UseCh2, "useCh2"},
    {Control::ClockExternal, "clockExternal"},
    {Control::ClockInternal, "clockInternal"},
    {Control::SampleClockRequest, "sampleClockRequest"},
    {Control::Start, "startButton"},
    {Control::Stop, "stopButton"},
    {Control::SoftTrigger, "softTriggerButton"},
    {Control::SampleClockActual, "sampleClockActual"},
    {Control::Status, "status"},
};

}  // namespace

QtPanelView::QtPanelView(QDialog& window, DialogService& dialogs)
    : window_(window), dialogs_(dialogs) {
  for (const auto& [id, name] : kControlNames) {
    QWidget* control = window_.findChild<QWidget*>(name);
    Q_ASSERT_X(control != nullptr, "QtPanelView", name);
    controls_[id] = control;
  }
  for (int number : {kLevelsTimer, kDrainTimer}) {
    auto* timer = new QTimer(&window_);
    QObject::connect(timer, &QTimer::timeout, [this, number] {
      if (onTimer_) onTimer_(number);
    });
    timers_[number] = timer;
  }
}

QWidget* QtPanelView::widget(Control id) const {
  return controls_.at(id);
}

std::string QtPanelView::text(Control id) const {
  QWidget* w = widget(id);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toStdString();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
  return {};
}

void QtPanelView::setText(Control id, const std::string& text) {
  QWidget* w = widget(id);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(QString::fromStdString(text));
  // A label shows a text of the panel's (translated), an edit what the user typed.
  if (auto* label = qobject_cast<QLabel*>(w)) label->setText(panelText(text));
}

int QtPanelView::selectedIndex(Control id) const {
  auto* list = qobject_cast<QComboBox*>(widget(id));
  return list ? list->currentIndex() : -1;
}

void QtPanelView::select(Control id, int index) {
  if (auto* list = qobject_cast<QComboBox*>(widget(id)))
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

bool QtPanelView::isChecked(Control id) const {
  auto* button = qobject_cast<QAbstractButton*>(widget(id));
  return button && button->isChecked();
}

void QtPanelView::setChecked(Control id, bool checked) {
  auto* button = qobject_cast<QAbstractButton*>(widget(id));
  if (!button) return;
  // An exclusive radio cannot be unchecked by itself; a group may hold none.
  const bool exclusive = button->autoExclusive();
  if (!checked) button->setAutoExclusive(false);
  button->setChecked(checked);
  button->setAutoExclusive(exclusive);
}

bool QtPanelView::isEnabled(Control id) const {
  return widget(id)->isEnabled();
}

void QtPanelView::setEnabled(Control id, bool enabled) {
  widget(id)->setEnabled(enabled);
}

void QtPanelView::focusAndSelectAll(Control id) {
  QWidget* w = widget(id);
  w->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->selectAll();
}

void QtPanelView::markField(Control id, const std::string& problem) {
  QWidget* w = widget(id);
  // A pale red that keeps the text readable, in the window's own style otherwise.
  w->setStyleSheet(problem.empty() ? QString()
                                   : QStringLiteral("QLineEdit { background: #ffd2d2; }"));
  w->setToolTip(QString::fromStdString(problem));
}

void QtPanelView::setCaption(const std::string& caption) {
  window_.setWindowTitle(panelText(caption));
}

void QtPanelView::hide() {
  window_.hide();
}

bool QtPanelView::isVisible() const {
  return window_.isVisible();
}

void QtPanelView::startTimer(int number, int periodMs) {
  timers_.at(number)->start(periodMs);
}

void QtPanelView::stopTimer(int number) {
  timers_.at(number)->stop();
}

void QtPanelView::showMessage(const std::string& text, const std::string& caption,
                              MessageOwner owner, MessageIcon icon) {
  dialogs_.message(owner == MessageOwner::Panel ? &window_ : nullptr, text, caption, icon);
}

std::optional<std::string> QtPanelView::askSaveFileName() {
  return dialogs_.saveFileName(&window_);
}

}  // namespace vorpane
