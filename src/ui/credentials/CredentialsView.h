#pragma once
// The password manager: the named credentials of the store, searched, added, edited, deleted with
// their password, and copied (the user name at once; the password after the owner check, cleared
// from the clipboard 30 s later unless something else was copied meanwhile).

#include <QDialog>
#include <QPointer>
#include <QUuid>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace kol {

class CredentialAccess;
class CredentialEditor;
class CredentialStore;
class SecretClipboard;
struct Credential;
struct CredentialEditRequest;

class CredentialsView : public QDialog {
    Q_OBJECT
public:
    CredentialsView(CredentialStore& store, CredentialAccess& access, SecretClipboard& clipboard,
                    QWidget* parent = nullptr);

    std::optional<QUuid> selection() const { return selection_; }
    QString notice() const { return notice_; }
    CredentialEditor* editor() const { return editor_; }

    void add();
    void edit(const QUuid& id);
    void askDelete(const QUuid& id);
    void copyUsername(const QUuid& id);
    void copyPassword(const QUuid& id);

private:
    void rebuild();
    void updateButtons();
    void setNotice(const QString& notice);
    void showRowMenu(const QPoint& at);
    void openEditor(const CredentialEditRequest& request);
    QWidget* makeRow(const Credential& credential);

    CredentialStore& store_;
    CredentialAccess& access_;
    SecretClipboard& clipboard_;
    std::optional<QUuid> selection_;
    QString notice_;
    QPointer<CredentialEditor> editor_;
    bool deleting_ = false;
    bool rebuilding_ = false;

    QLineEdit* search_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLabel* notice_label_ = nullptr;
};

} // namespace kol
