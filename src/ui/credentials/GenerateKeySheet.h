#pragma once
// The sheet in which a new key pair is created in the key folder: a passphrase key or a security
// key through a script in a terminal tab (the application never sees the passphrase or the PIN),
// or a key without passphrase made at once in the background.

#include "credentials/KeyGenerationForm.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace kol {

class KeyManagerHost;

class GenerateKeySheet : public QDialog {
    Q_OBJECT
public:
    // `onFinish` is told once, after the sheet closed on success: no path for a terminal road,
    // the new key's path (or none) for a background generation. It is kept alive by `context`.
    GenerateKeySheet(SSHKeyStore& store, KeyManagerHost& host, QObject* context,
                     std::function<void(std::optional<QString>)> onFinish, QWidget* parent = nullptr);

    // Run after the sheet closed and before a script is handed to a terminal tab: the window
    // that opened the sheet closes too, so that the tab is in front where the passphrase is typed.
    void setBeforeTerminal(std::function<void()> beforeTerminal) { beforeTerminal_ = std::move(beforeTerminal); }

    KeyGenerationForm& form() { return form_; }
    void create();

private:
    void refresh();

    SSHKeyStore& store_;
    KeyManagerHost& host_;
    QObject* context_;
    std::function<void(std::optional<QString>)> onFinish_;
    std::function<void()> beforeTerminal_;
    KeyGenerationForm form_;
    QFormLayout* formLayout_ = nullptr;
    QComboBox* type_ = nullptr;
    QLineEdit* fileName_ = nullptr;
    QLineEdit* comment_ = nullptr;
    QWidget* securityOptions_ = nullptr;
    QCheckBox* resident_ = nullptr;
    QCheckBox* requirePIN_ = nullptr;
    QWidget* protection_ = nullptr;
    QRadioButton* withPassphrase_ = nullptr;
    QRadioButton* withoutPassphrase_ = nullptr;
    QWidget* securityHelp_ = nullptr;
    QLabel* explanation_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* create_ = nullptr;
};

} // namespace kol
