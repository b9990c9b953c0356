#pragma once
// The "Général" tab: the look of the application, the update offer, keyword colouring, tab
// restoring, connection defaults with automatic reconnection and the X11 status, and what an SSH
// session opens beside its terminal. Every control writes its setting at once.

#include "platform/ServiceConfig.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/X11StatusRow.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLineEdit;

namespace kol {

class AppSettings;
class Stepper;

class GeneralSettingsPage : public SettingsPage {
    Q_OBJECT
public:
    static constexpr int minimumAttempts = 1;
    static constexpr int maximumAttempts = 20;

    // `hasService`: the build names a maker service; without one the update texts say that nothing
    // is read or sent.
    GeneralSettingsPage(AppSettings& settings, X11StatusRow::Probe x11 = X11StatusRow::Probe::system(),
                        QWidget* parent = nullptr, bool hasService = ServiceConfig::configuredAPIBaseURL().has_value());

    // "Essais avant d'abandonner : 5".
    static QString attemptsCaption(qint64 attempts);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    // The chosen Mode segment in the highlight colour of the current look, so that it can be told
    // from the others in light and dark alike.
    void markSegments();

    AppSettings& settings_;
    QButtonGroup* appearance_ = nullptr;
    QCheckBox *updates_ = nullptr, *keywords_ = nullptr, *restore_ = nullptr, *reconnect_ = nullptr,
              *sftp_ = nullptr, *follow_ = nullptr, *monitoring_ = nullptr, *confirmClose_ = nullptr;
    QLineEdit* username_ = nullptr;
    Stepper* attempts_ = nullptr;
};

} // namespace kol
