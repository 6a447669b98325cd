#include "dev_form_window.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include "ui_dev_form_window.h"
#include "waveform_window.h"

namespace vorpane {

DevFormWindow::DevFormWindow(const PelmorApi& api, DialogService& dialogs)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui_(std::make_unique<Ui::DevFormWindow>()) {
  ui_->setupUi(this);
  setFixedSize(size());
  view_ = std::make_unique<QtPanelView>(*this, dialogs);
  form_ = std::make_unique<DevForm>(api, *view_, QCoreApplication::applicationName().toStdString());
  view_->setTimerHandler([this](int number) { form_->OnTimer(number); });
  form_->OnCreate();
  connectControls();
  waveform_ = new WaveformWindow(api, *form_, *this);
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

void DevFormWindow::closeEvent(QCloseEvent* event) {
  form_->OnClose();
  event->accept();
}

}  // namespace vorpane
