#pragma once
// The session editor: a 760 × 700 dialog over a private copy of one session of any type. The type
// bar on top, then the connection, "Session", options and start-up macro sections of the type, then
// the buttons. Nothing reaches the store before "OK" / "Enregistrer"; a store that cannot write its
// file is told to the user and the editor stays open.

#include "model/SessionEditing.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class QVBoxLayout;

namespace kol {

class MacroStore;
class SessionIconPicker;
class SessionStore;

class SessionEditorDialog : public QDialog {
    Q_OBJECT
public:
    struct Services {
        SessionStore* store = nullptr;                  // where a save goes; required
        const CredentialChoices* credentials = nullptr; // none: no stored credential is offered
        KeyChoices* keys = nullptr;                     // none: "Mes clés" offers only a file
        const MacroStore* macros = nullptr;             // none: no macro is offered
        QString home;                                   // empty: the account's home folder
        // Serial devices to offer; empty function: SerialPorts::detected().
        std::function<QStringList()> serialPorts;
        // The key file the user picks, none when cancelled; empty function: a file dialog.
        std::function<std::optional<QString>(const QString& startFolder)> chooseKeyFile;
        // The folders the user picks to share, empty when cancelled; empty function: a file dialog.
        std::function<QStringList()> chooseFolders;
        // Stores whose changed() signal shows the editor's lists again (credentials, keys).
        QList<QObject*> refreshOn;
        // A session of a shared folder: saving hands the edited copy here instead of the store
        // (the place in the folder is the caller's, so the folder row is hidden); `done(true)`
        // once it was written closes the editor, `done(false)` keeps it open with the edits.
        std::function<void(const Session& session, std::function<void(bool written)> done)> saveInTeam;
    };

    SessionEditorDialog(Services services, const Session& session, bool isNew, QWidget* parent = nullptr);
    ~SessionEditorDialog() override;

    const SessionEditing& editing() const { return editing_; }

public Q_SLOTS:
    // Shows every value of the edited copy again (also after the credentials changed).
    void refresh();

public:
Q_SIGNALS:
    // Asks for a tab on the session: after "OK" on a new session (persist true), or from "Ouvrir
    // sans enregistrer" (persist false).
    void openRequested(const Session& session, bool persist);
    // "Gérer…" beside a credential picker: the credentials window is wanted over the editor.
    void manageCredentialsRequested();

private:
    void buildTypeBar(QVBoxLayout* layout);
    QGroupBox* buildConnection();
    QGroupBox* buildS3Rows(QFormLayout* form);
    QGroupBox* buildSessionSection();
    QGroupBox* buildSSHOptions();
    QList<QGroupBox*> buildRDPSections();
    QWidget* buildEnterprise();
    QGroupBox* buildStartup();
    void buildButtons(QVBoxLayout* layout);

    // One control of the form: a line edit bound to a text of the copy.
    QLineEdit* lineEdit(const char* name, const QString& accessible, const QString& placeholder,
                        std::function<QString&(Session&)> field);
    QCheckBox* checkBox(const char* name, const QString& text, const QString& help,
                        std::function<bool&(Session&)> field);
    QLineEdit* portEdit(const char* name);
    QWidget* credentialRow(const char* name, QComboBox** picker);

    void changeType(SessionType type);
    void edited(); // a control changed the copy
    void scanSerialPorts();
    // Asks the key store for a scan when it lists no key and `rescanWhenEmpty`.
    void fillKeyMenu(bool rescanWhenEmpty);
    void pickKey();
    void addSharedFolders();
    void refreshSharedFolders();
    void refreshCredentialPicker(QComboBox* picker);
    void refreshMacros();
    void save();

    Services services_;
    SessionEditing editing_;
    bool refreshing_ = false;
    bool overwriteConfirmed_ = false; // the user chose to replace a change made underneath
    QStringList serialPorts_;

    QButtonGroup* typeButtons_;
    QPushButton* primary_;
    // Under each field the gate can refuse, the reason it gives (hidden while the value passes);
    // the bar's note for a refused field that is not shown.
    QHash<QWidget*, QLabel*> problemNotes_;
    QLabel* barProblem_ = nullptr;
    void addProblemNotes();
    QWidget* problemField(const QString& field) const;
    void showProblem(const std::optional<SessionEditing::Problem>& problem);
    SessionIconPicker* iconPicker_;

    // Sections and the forms whose rows come and go.
    QGroupBox* connection_;
    QFormLayout* connectionForm_;
    QGroupBox* sshOptions_;
    QFormLayout* sshForm_;
    QList<QGroupBox*> rdpSections_;
    QGroupBox* vncOptions_;
    QGroupBox* ftpOptions_;
    QGroupBox* startup_;
    QFormLayout* startupForm_;

    // Connection.
    QLineEdit* host_;
    QLineEdit* port_;
    QLineEdit* user_;
    QWidget* credentialRow_;
    QComboBox* credential_;
    QWidget* serialRow_;
    QLineEdit* serialDevice_;
    QToolButton* serialMenu_;
    QComboBox* speed_;
    QLineEdit* shellCommand_;
    QLineEdit* address_;
    QList<QWidget*> s3Rows_;
    QLineEdit* s3Host_;
    QLineEdit* s3Port_;
    QCheckBox* https_;
    QLineEdit* region_;
    QComboBox* addressing_;
    QLineEdit* bucket_;
    QLineEdit* accessKey_;
    QComboBox* s3Credential_;
    QLabel* httpWarning_;

    // Session.
    QLineEdit* name_;
    QWidget* folderRow_;
    QLineEdit* folder_;
    QToolButton* folderMenu_;

    // SSH options.
    QCheckBox* agent_;
    QCheckBox* x11_;
    QLineEdit* key_;
    QToolButton* keyMenu_ = nullptr;
    QLineEdit* jump_;
    QLineEdit* remoteCommand_;
    QToolButton* advancedToggle_;
    QWidget* advanced_;
    QCheckBox* compression_;
    QSpinBox* keepAlive_;
    QLabel* keepAliveLabel_;
    QLineEdit* extraArguments_;

    // RDP.
    QComboBox* resolution_;
    QCheckBox* drives_;
    QWidget* sharedFolders_;
    QVBoxLayout* sharedFolderRows_;
    QComboBox* audio_;
    QFormLayout* rdpConnectionForm_;
    QLineEdit* domain_;
    QLineEdit* rdpGateway_;
    QCheckBox* antiIdle_;
    QToolButton* enterpriseToggle_;
    QWidget* enterprise_;
    QFormLayout* enterpriseForm_;
    QLineEdit* rdGateway_;
    QComboBox* gatewayMode_;
    QComboBox* gatewayCredentials_;
    QLineEdit* gatewayUser_;
    QLineEdit* gatewayDomain_;
    QLabel* gatewayNote_;
    QLineEdit* startProgram_;
    QLineEdit* startDirectory_;

    // VNC and FTP.
    QLineEdit* vncGateway_;
    QCheckBox* ftps_;

    // Start-up macro.
    QComboBox* macro_;
    QWidget* delayRow_;
    QDoubleSpinBox* delay_;
    QLabel* delayLabel_;
    QLabel* delayNote_;
    QLabel* noMacroNote_;

    // Widgets written by refresh(): each with the function that shows its value.
    QList<std::function<void()>> refreshers_;
};

} // namespace kol
