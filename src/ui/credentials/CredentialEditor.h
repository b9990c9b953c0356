#pragma once
// The sheet in which a credential is created or changed. The stored password is not read when it
// opens; it is read to be shown only after the owner check, and saved only when new or changed.

#include "credentials/CredentialEditing.h"

#include <QDialog>
#include <QUuid>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace kol {

class CredentialAccess;
class CredentialStore;

// What the credentials window opens the editor with; every request has a fresh id.
struct CredentialEditRequest {
    QUuid id = QUuid::createUuid();
    Credential credential;
    bool isNew = false;

    static CredentialEditRequest add();
    static CredentialEditRequest edit(const Credential& credential);
};

class CredentialEditor : public QDialog {
    Q_OBJECT
public:
    CredentialEditor(CredentialStore& store, CredentialAccess& access, const CredentialEditRequest& request,
                     QWidget* parent = nullptr);
    ~CredentialEditor() override;

    const CredentialEditRequest& request() const { return request_; }
    const CredentialEditing& editing() const { return editing_; }

    void toggleReveal();
    void generate();
    void save();

private:
    void refresh();
    void fitNotes();

    CredentialStore& store_;
    CredentialAccess& access_;
    CredentialEditRequest request_;
    CredentialEditing editing_;
    QLineEdit* name_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* domain_ = nullptr;
    QLineEdit* password_ = nullptr;
    QToolButton* reveal_ = nullptr;
    QToolButton* generate_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

} // namespace kol
