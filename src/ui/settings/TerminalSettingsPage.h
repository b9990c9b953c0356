#pragma once
// The "Terminal" tab: the default look of terminal tabs (theme, font, size) and the command
// suggestions, with the count of remembered commands and a confirmed way to forget them all.

#include "ui/settings/SettingsPage.h"

#include <QMessageBox>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace kol {

class AppSettings;
class CommandHistory;
class Stepper;

class TerminalSettingsPage : public SettingsPage {
    Q_OBJECT
public:
    static constexpr double minimumSize = 8;
    static constexpr double maximumSize = 32;

    TerminalSettingsPage(AppSettings& settings, CommandHistory& history, QWidget* parent = nullptr);

    // "0 commande", "1 commande", "2 commandes".
    static QString historyCaption(qint64 count);
    // The clear-history confirmation while it is up.
    QMessageBox* confirmation() const { return confirmation_; }
    // Asks before clearing ("Effacer l'historique…").
    void askToClear();

protected:
    void endTransient() override;

private:
    void refresh();

    AppSettings& settings_;
    CommandHistory& history_;
    QComboBox* theme_ = nullptr;
    QComboBox* font_ = nullptr;
    Stepper* size_ = nullptr;
    QCheckBox* autocomplete_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPointer<QMessageBox> confirmation_;
};

} // namespace kol
