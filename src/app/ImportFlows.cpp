/*
 * Moves sessions between files and the store. An import gets its paths from a panel or its caller,
 * reads them, sets invalid sessions aside, asks about risky options, fills the store and reports.
 * The three foreign formats meet in finishImport; an archive takes its own route, because it is
 * first compared with the store's content and can still be cancelled after reading. Two readers
 * work on the thread pool and return through continueOn, and the RDP one also uses rdpStop_ and
 * rdpGeneration_ to drop reads that a newer call has overtaken.
 */
#include "app/ImportFlows.h"

#include "import/ImportFile.h"
#include "import/MobaXtermImporter.h"
#include "import/RDPFileImporter.h"
#include "import/TermiusImporter.h"
#include "model/SessionSafety.h"
#include "model/SessionStore.h"
#include "model/Text.h"
#include "platform/Cancelled.h"
#include "platform/Continuation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace kol {

namespace {

// Serves the free functions of this namespace, such as describe. Inside members of ImportFlows,
// the name tr finds the one Q_OBJECT gives the class first.
QString tr(const char* text) { return QCoreApplication::translate("ImportFlows", text); }

// Lower case and without a dot: isArchivePath compares it with a lower-cased suffix, and
// exportSessions adds the dot itself.
const QString kArchiveExtension = QStringLiteral("kolvenmark");

bool isSSHFamily(SessionType type)
{
    return type == SessionType::ssh || type == SessionType::sftp || type == SessionType::mosh;
}

// Only switches forwarding on, in place; sessions of other types keep their value, and nothing is
// ever switched off here.
void setForwardingOnSSHFamily(QList<Session>& sessions)
{
    for (Session& s : sessions)
        if (isSSHFamily(s.type))
            s.ssh.agentForwarding = true;
}

// The text of any failure a reader or writer can throw, in French.
QString describe(const std::exception& error)
{
    // An Error carries a message meant for the user; any other exception gets the fixed sentence
    // below and its what() is not shown. The pool lambdas call this too, so it must not depend on
    // the flows object.
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return tr("Le fichier n'a pas pu être lu.");
}

} // namespace

// The store and the prompts are held by reference and must outlive this object.
// defaultAgentForwarding may be empty; importMobaXterm checks it before calling.
ImportFlows::ImportFlows(SessionStore& store, ImportPrompts& prompts, CredentialLookup credential,
                         std::function<bool()> defaultAgentForwarding, QObject* parent)
    : QObject(parent), store_(store), prompts_(prompts), credential_(std::move(credential)),
      defaultAgentForwarding_(std::move(defaultAgentForwarding))
{
}

ImportFlows::~ImportFlows()
{
    // Asks a running RDP read to stop but does not wait for it: the read holds copies of all it
    // needs. This works without a read too, since a default-made stop_source already has a state.
    rdpStop_.request_stop();
}

// Splits the sessions and keeps their order; one refusal does not stop the others. Only
// SessionSafetyError counts as a refusal, any other exception goes to the caller.
ImportFlows::Validated ImportFlows::validated(const QList<Session>& sessions)
{
    Validated out;
    for (const Session& s : sessions) {
        try {
            SessionSafety::validate(s);
            out.kept.append(s);
        } catch (const SessionSafetyError& refusal) {
            out.refused.append(refusalLine(s, refusal.message()));
        }
    }
    return out;
}

// ---- export

void ImportFlows::exportSessions(const QList<Session>& sessions, const QString& suggestedName)
{
    // Tested before the panel opens, so nobody picks a file name for an export that cannot happen.
    if (sessions.isEmpty()) {
        prompts_.alert(AlertKind::nothingToExport, tr("Rien à exporter"), tr("Il n'y a aucune session à exporter."));
        return;
    }
    const std::optional<QString> path = prompts_.chooseSave(
        {tr("Exporter les sessions"),
         tr("Les mots de passe ne sont jamais exportés : ils restent dans le trousseau de cet ordinateur."),
         suggestedName + QLatin1Char('.') + kArchiveExtension, kArchiveExtension});
    if (!path || path->isEmpty())
        return;

    QStringList folders(store_.folders().begin(), store_.folders().end());
    // Sorted so that the order handed to the archive does not depend on the order in which the
    // store lists its folders.
    std::sort(folders.begin(), folders.end());
    const QByteArray bytes = SessionArchive::make(sessions, folders, credential_).encode();

    try {
        ImportFile::writeDocument(*path, bytes);
    } catch (const Error& error) {
        prompts_.alert(AlertKind::exportFailed, tr("Export impossible"), error.message());
        // Without this return the success alert would follow the failure alert.
        return;
    }
    prompts_.alert(AlertKind::exportDone, tr("Export terminé"),
                   QString::number(sessions.size()) + tr(" session(s) enregistrée(s) dans « ") + QFileInfo(*path).fileName()
                       + tr(" ».\n\nLes mots de passe ne sont pas inclus."));
}

void ImportFlows::exportAllSessions()
{
    // With an empty store this ends in the nothing-to-export alert.
    exportSessions(store_.sessions(), tr("Sessions Kolvenmark"));
}

// ---- archive import

bool ImportFlows::isArchivePath(const QString& path)
{
    // Judges by name alone and does not open the file. suffix() is what follows the last dot, so
    // team.v2.KOLVENMARK gives kolvenmark and matches.
    const QString ext = QFileInfo(path).suffix().toLower();
    return ext == kArchiveExtension || ext == QLatin1String("ostrandine");
}

void ImportFlows::importArchive()
{
    OpenPanel panel;
    panel.title = tr("Importer des sessions");
    panel.message = tr("Choisissez un fichier .kolvenmark");
    panel.extensions = {kArchiveExtension};
    const std::optional<OpenChoice> choice = prompts_.chooseOpen(panel);
    // The emptiness test protects first(), which must not be called on an empty list.
    if (!choice || choice->paths.isEmpty())
        return;
    // No forced confirmation: the user has just picked this file. The question still appears if a
    // session has risky options.
    importArchive(choice->paths.first(), false);
}

// Until store_.add, this works on copies, so a failed read or a cancelled question leaves the
// store as it was.
void ImportFlows::importArchive(const QString& path, bool confirm)
{
    SessionArchive archive;
    try {
        archive = SessionArchive::readFile(path);
    } catch (const std::exception& error) {
        prompts_.alert(AlertKind::importFailed, tr("Import impossible"), describe(error));
        return;
    }
    const SessionArchive::NewSessions fresh = archive.newSessions(store_.sessions(), credential_);
    // Only the sessions that newSessions retained are validated, so the skipped ones are not
    // counted as refused as well.
    Validated checked = validated(fresh.add);

    // Copies used for the question and its summary; the switching-off below works on checked.kept.
    QList<Session> risky;
    for (const Session& s : checked.kept)
        if (!SessionSafety::riskyOptions(s).isEmpty())
            risky.append(s);

    // Stays false when no question is asked or when the box was not offered.
    bool trusted = false;
    if (confirm || !risky.isEmpty()) {
        Question question;
        question.message = tr("Importer les sessions de « %1 » ?").arg(QFileInfo(path).fileName());
        // The first number counts the whole file, the second what would be added. With 12 sessions
        // in the file, 3 skipped and 1 of the other 9 refused, it reads 12 and 8.
        question.informative = QString::number(archive.sessions.size()) + tr(" session(s), ") + QString::number(checked.kept.size())
                                + tr(" nouvelle(s). Les mots de passe ne sont pas inclus dans ce type de fichier.");
        if (!risky.isEmpty()) {
            question.informative += tr("\n\nCertaines sessions demandent plus qu'une simple connexion : ")
                                    + SessionSafety::riskSummary(risky) + QStringLiteral(". ")
                                    + tr("Par défaut, ces options sont désactivées à l'import.");
            question.checkbox = tr("Je fais confiance à ce fichier : garder ces options");
        }
        question.buttons = {tr("Importer"), tr("Annuler")};
        const Answer answer = prompts_.ask(question);
        // Button 0 is the import button. Both the cancel button (1) and a dismissed question (-1)
        // leave here with nothing added.
        if (answer.button != 0)
            return;
        // The box exists only when there is a risk, so its state is ignored otherwise. Importing
        // without ticking it still adds the sessions, neutralized.
        trusted = !risky.isEmpty() && answer.checked;
    }
    if (!trusted)
        for (Session& s : checked.kept)
            s = SessionSafety::neutralized(s);

    // Called even when no session is left, because the file's folders are passed along too. The
    // return value is the number of folders set aside.
    const int leftOutFolders = store_.add(checked.kept, archive.folders);

    QString report = QString::number(checked.kept.size()) + tr(" session(s) importée(s).");
    if (fresh.skipped > 0)
        report += QLatin1Char('\n') + QString::number(fresh.skipped) + tr(" déjà présente(s), ignorée(s).");
    if (!checked.refused.isEmpty())
        report += QLatin1Char('\n') + QString::number(checked.refused.size()) + tr(" écartée(s) : adresse ou nom d'utilisateur invalide.");
    report += leftOutFoldersLine(leftOutFolders);
    if (!risky.isEmpty() && !trusted)
        report += tr("\nTransfert d'agent, X11 et options avancées désactivés ; à réactiver session par session si besoin.");
    prompts_.alert(AlertKind::importDone, tr("Import terminé"), report);
}

// ---- foreign formats

void ImportFlows::importMobaXterm()
{
    const QString source = QStringLiteral("MobaXterm");
    const QString root = QStringLiteral("Import MobaXterm");
    OpenPanel panel;
    panel.title = tr("Importer des sessions ") + source;
    panel.message = tr("Choisissez MobaXterm.ini ou un export .mxtsessions");
    panel.extensions = {QStringLiteral("ini"), QStringLiteral("mxtsessions")};
    panel.plainText = true;
    panel.checkbox = tr("Activer l'agent forwarding sur les sessions SSH importées");
    // Testing the std::function first matters: calling an empty one throws. Without a callback the
    // default is off.
    const bool forwardingDefault = defaultAgentForwarding_ && defaultAgentForwarding_();
    panel.checkboxInitial = forwardingDefault;
    const std::optional<OpenChoice> choice = prompts_.chooseOpen(panel);
    if (!choice || choice->paths.isEmpty())
        return;
    SessionImportResult result;
    try {
        result = MobaXtermImporter::read(choice->paths.first(), forwardingDefault, root);
    } catch (const std::exception& error) {
        prompts_.alert(AlertKind::importFailed, tr("Import impossible"), describe(error));
        return;
    }
    finishImport(std::move(result), source, root, choice->checked);
}

void ImportFlows::importTermius()
{
    const QString source = QStringLiteral("Termius");
    const QString root = QStringLiteral("Import Termius");
    OpenPanel panel;
    panel.title = tr("Importer des sessions ") + source;
    panel.message = tr("Choisissez un fichier CSV (modèle d'import de Termius) ou une configuration OpenSSH ")
                    + tr("(« termius export-ssh-config », ou ~/.ssh/config). Les mots de passe ne sont pas repris.");
    panel.extensions = {QStringLiteral("csv"), QStringLiteral("tsv"), QStringLiteral("txt"), QStringLiteral("conf"), QStringLiteral("config")};
    panel.plainText = true;
    const std::optional<OpenChoice> choice = prompts_.chooseOpen(panel);
    if (!choice || choice->paths.isEmpty())
        return;
    // Holds either a result or a failure text, so one value brings both endings back from the
    // pool.
    struct Outcome {
        std::optional<SessionImportResult> result;
        QString failure;
    };
    // The read touches nothing of this object: it may outlive it.
    const auto read = QtConcurrent::run([path = choice->paths.first(), root]() -> Outcome {
        // Exceptions are turned into text on the worker, so the continuation below only has an
        // Outcome to handle.
        try {
            return {TermiusImporter::read(path, root), {}};
        } catch (const std::exception& error) {
            return {std::nullopt, describe(error)};
        }
    });
    // Source and root are captured by value: this function has returned long before the
    // continuation runs.
    continueOn(this, read, [this, source, root](Outcome outcome) {
        if (outcome.result)
            finishImport(std::move(*outcome.result), source, root, false);
        else
            prompts_.alert(AlertKind::importFailed, tr("Import impossible"), outcome.failure);
        // Emitted after success and failure alike, so a listener is not left waiting. A cancelled
        // panel returned earlier and emits nothing.
        Q_EMIT termiusImportSettled();
    });
}

void ImportFlows::importRDPFiles()
{
    OpenPanel panel;
    panel.title = tr("Importer des sessions RDP");
    panel.message = tr("Choisissez des fichiers .rdp, un dossier (tous les .rdp qu'il contient sont importés, sous-dossiers compris) ou une archive .zip.");
    panel.prompt = tr("Importer");
    panel.extensions = {QStringLiteral("rdp"), QStringLiteral("zip")};
    panel.folders = true;
    panel.multiple = true;
    const std::optional<OpenChoice> choice = prompts_.chooseOpen(panel);
    if (!choice || choice->paths.isEmpty())
        return;
    // All chosen paths go into one read and one report, unlike the other flows, which take the
    // first path only.
    importRDPFiles(choice->paths);
}

void ImportFlows::importRDPFiles(const QStringList& paths)
{
    // The running read, if any, stops at its next folder or archive and its result is dropped.
    rdpStop_.request_stop();
    // A stop request cannot be undone, so the new read needs a fresh source; its token must be
    // taken after this line. The older read keeps its token on the old, stopped state.
    rdpStop_ = std::stop_source();
    // Numbers each read. If a second call raises the counter to 2 while read 1 is running, the
    // outcome of read 1 arrives with 1, differs from 2 and is dropped.
    const quint64 generation = ++rdpGeneration_;
    const std::stop_token stop = rdpStop_.get_token();
    const QString root = QStringLiteral("Import RDP");

    struct Outcome {
        std::optional<SessionImportResult> result;
        QString failure;
        bool cancelled = false;
    };
    // The read touches nothing of this object: it may outlive it.
    const auto read = QtConcurrent::run([paths, root, stop]() -> Outcome {
        try {
            return {RDPFileImporter::read(paths, root, stop), {}, false};
        } catch (const Cancelled&) {
            // Kept apart from failures, so that an overtaken read ends without an alert.
            return {std::nullopt, {}, true};
        } catch (const std::exception& error) {
            return {std::nullopt, describe(error), false};
        }
    });
    continueOn(this, read, [this, root, stop, generation](Outcome outcome) {
        // The outcome alone is not enough: a read may finish normally just before it would have
        // noticed the stop. Leaving here also skips the signal.
        if (outcome.cancelled || stop.stop_requested() || generation != rdpGeneration_)
            return;
        if (outcome.result)
            finishImport(std::move(*outcome.result), QStringLiteral("RDP"), root, false);
        else
            prompts_.alert(AlertKind::importFailed, tr("Import impossible"), outcome.failure);
        Q_EMIT rdpImportSettled();
    });
}

void ImportFlows::finishImport(SessionImportResult result, const QString& source, const QString& rootFolder, bool chosenForwarding)
{
    // Done before validation, so that the copies in checked.kept carry the choice.
    if (chosenForwarding)
        setForwardingOnSSHFamily(result.sessions);
    Validated checked = validated(result.sessions);

    // Forwarding the user asked for in the panel is no risk to ask about.
    QList<Session> risky;
    // Taken by value on purpose: forwarding is cleared in the copy for the risk test only. A
    // session whose sole risk is the chosen forwarding raises no question; one with another risky
    // option still does.
    for (Session copy : checked.kept) {
        if (chosenForwarding)
            copy.ssh.agentForwarding = false;
        if (!SessionSafety::riskyOptions(copy).isEmpty())
            risky.append(copy);
    }
    if (!risky.isEmpty()) {
        Question question;
        question.message = tr("Garder les options avancées de ces sessions ?");
        question.informative = SessionSafety::riskSummary(risky) + tr(". Elles agissent sans autre question à l'ouverture de la session : ")
                               + tr("gardez-les seulement si ces fichiers viennent de votre propre ") + source + QLatin1Char('.');
        question.buttons = {tr("Les désactiver"), tr("Les garder")};
        const Answer answer = prompts_.ask(question);
        // Only an explicit click on the second button keeps the options. The default button (0)
        // and a dismissal (-1) both switch them off, and the import goes on either way.
        if (answer.button != 1) {
            for (Session& s : checked.kept)
                s = SessionSafety::neutralized(s);
            // The forwarding ticked in the panel is a separate choice, so it is put back after
            // neutralized.
            if (chosenForwarding)
                setForwardingOnSSHFamily(checked.kept);
        }
    }

    const int leftOutFolders = store_.add(checked.kept, result.folders);
    // importReport takes result.sessions as the sessions added. With 10 read and 2 refused, the
    // report would otherwise announce 10 instead of 8.
    result.sessions = checked.kept;
    prompts_.alert(AlertKind::importDone, tr("Import terminé"), importReport(result, source, rootFolder, checked.refused, leftOutFolders));
}

QString ImportFlows::leftOutFoldersLine(int count)
{
    // An empty string for zero lets callers append the line without a test; otherwise it brings
    // its own leading newline.
    if (count <= 0)
        return {};
    return QLatin1Char('\n') + QString::number(count) + tr(" dossier(s) écarté(s) : plus de ")
           + QString::number(SessionSafety::maxFolderDepth) + tr(" niveaux ou de ")
           + QLocale(QLocale::French).toString(SessionSafety::maxFolderLength) + tr(" caractères.");
}

QString ImportFlows::refusalLine(const Session& session, const QString& reason)
{
    const QString name = Text::trimmedWhitespace(session.name);
    // The 60-character cut applies to the name and to the host alike, so one long entry cannot
    // swamp the report.
    return QStringLiteral("« ") + (name.isEmpty() ? Text::trimmedWhitespace(session.host) : name).left(60)
           + QStringLiteral(" » : ") + reason;
}

QString ImportFlows::importReport(const SessionImportResult& result, const QString& source, const QString& rootFolder,
                                  const QStringList& refused, int leftOutFolders)
{
    QString text = QString::number(result.sessions.size()) + tr(" session(s) importée(s) dans le dossier « ") + rootFolder + tr(" ».");
    // Each set-aside entry by name with the gate's own reason: a port out of range, a host or a
    // user that could become an option, a folder too deep. Five at most, then a count.
    if (!refused.isEmpty()) {
        text += QLatin1Char('\n') + QString::number(refused.size()) + tr(" écartée(s) :");
        // mid copes with shorter lists. Seven refusals give five lines, then a line counting the
        // other 2.
        for (const QString& line : refused.mid(0, 5))
            text += QLatin1Char('\n') + line;
        if (refused.size() > 5)
            text += tr("\n… et ") + QString::number(refused.size() - 5) + tr(" autre(s).");
    }
    text += leftOutFoldersLine(leftOutFolders);
    if (!result.skipped.isEmpty()) {
        text += tr("\n\nNon prises en charge (") + QString::number(result.skipped.size()) + QStringLiteral(") : ")
                + result.skipped.mid(0, 10).join(QStringLiteral(", "));
        // No remainder is given here because the total already stands in the parentheses: 12
        // entries show (12), ten names and the ellipsis.
        if (result.skipped.size() > 10)
            text += QStringLiteral("…");
    }
    for (const QString& warning : result.warnings.mid(0, 5))
        text += QLatin1Char('\n') + warning;
    if (result.warnings.size() > 5)
        text += tr("\n… et ") + QString::number(result.warnings.size() - 5) + tr(" autre(s) remarque(s).");
    // Must match the literal that importTermius passes as source; changing only one of them would
    // silently lose this line.
    if (source == QLatin1String("Termius") && result.sessions.isEmpty() && result.skipped.isEmpty() && result.warnings.isEmpty())
        text += tr("\nAucun hôte trouvé dans ce fichier.");
    return text;
}

} // namespace kol
