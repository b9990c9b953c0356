#pragma once
// Every way sessions come into the application from a file or leave it for one: export to a
// session archive, import of an archive behind a trust question, and imports from MobaXterm,
// Termius (CSV or OpenSSH configuration) and RDP files. The readers never touch the store: here
// the user is asked, sessions are validated, risky options switched off unless kept, the store
// is filled and a report is shown.

#include "app/ImportPrompts.h"
#include "import/SessionArchive.h"
#include "import/SessionImportResult.h"

#include <QObject>
#include <functional>
#include <stop_token>

namespace kol {

class SessionStore;

class ImportFlows : public QObject {
    Q_OBJECT
public:
    // `defaultAgentForwarding` reads the user's setting when a flow needs it.
    ImportFlows(SessionStore& store, ImportPrompts& prompts, CredentialLookup credential,
                std::function<bool()> defaultAgentForwarding, QObject* parent = nullptr);
    ~ImportFlows() override;

    void exportSessions(const QList<Session>& sessions, const QString& suggestedName);
    void exportAllSessions();

    void importArchive();
    // `confirm`: always ask before adding (files opened with the application).
    void importArchive(const QString& path, bool confirm);
    // Whether a file opened with the application goes to importArchive(path, true).
    static bool isArchivePath(const QString& path);

    void importMobaXterm();
    // Reads on the thread pool (a big file takes a while): the report comes when it is read.
    void importTermius();
    void importRDPFiles();
    // Reads in the background; a newer call cancels an older one, whose result is dropped.
    void importRDPFiles(const QStringList& paths);

    // The common end of the three foreign-format imports.
    void finishImport(SessionImportResult result, const QString& source, const QString& rootFolder, bool chosenForwarding);

    // The report of an import whose `sessions` are the ones added. `refused`: one line per entry
    // the safety gate set aside, naming it and saying why (see refusalLine).
    // `leftOutFolders`: folders of the file longer or deeper than a session folder may be.
    static QString importReport(const SessionImportResult& result, const QString& source, const QString& rootFolder,
                                const QStringList& refused, int leftOutFolders = 0);
    // "« <name> » : <the gate's reason>", the name being the session's, else its host.
    static QString refusalLine(const Session& session, const QString& reason);
    static QString leftOutFoldersLine(int count);

Q_SIGNALS:
    // An RDP read ended and its report or failure has been shown (not after a cancellation).
    void rdpImportSettled();
    // A Termius read ended and its report or failure has been shown.
    void termiusImportSettled();

private:
    struct Validated {
        QList<Session> kept;
        QStringList refused; // refusalLine of each session set aside

    };
    static Validated validated(const QList<Session>& sessions);

    SessionStore& store_;
    ImportPrompts& prompts_;
    CredentialLookup credential_;
    std::function<bool()> defaultAgentForwarding_;

    quint64 rdpGeneration_ = 0;
    std::stop_source rdpStop_;
};

} // namespace kol
